// The window-level commands that belong to no other part: clipboard copies, the preview's
// background, and the hidden "Replace".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quill {

struct Session;

void Label3DblClick(Session& s);
void Label1DblClick(Session& s);
void CopyIMGadr1Click(Session& s);
// path is what the picture dialog chose; converts columns 9 and 8 of the current row.
void Replace1Click(Session& s, const std::optional<std::string>& path);
// Inverts the background colour and shows the current row's picture again.
void Panel3DblClick(Session& s);
// colour is what the colour chooser confirmed (nothing when cancelled); shows the current
// row's picture again either way.
void BackGroundColor1Click(Session& s, std::optional<std::uint32_t> colour);

}  // namespace quill
