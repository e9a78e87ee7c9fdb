// The window-level commands that belong to no other group: clipboard copies, the hidden
// "Replace", and the patch page's "Convert".
#pragma once

#include <optional>
#include <string>

namespace quill {

struct Session;

void Label3DblClick(Session& s);
void Label1DblClick(Session& s);
void CopyIMGadr1Click(Session& s);
// path is what the picture dialog chose; converts columns 9 and 8 of the current row and
// changes nothing.
void Replace1Click(Session& s, const std::optional<std::string>& path);
// "Convert": rewrites the lines of Memo1.
void Button1Click(Session& s);

}  // namespace quill
