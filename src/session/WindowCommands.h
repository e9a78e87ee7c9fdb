// The window-level commands that belong to no other group: clipboard copies, the hidden
// "Replace", and the patch page's "Convert".
#pragma once

#include <optional>
#include <string>

namespace quill {

struct Session;

void CopyBase(Session& s);
void CopyPit(Session& s);
void CopyImageAddress(Session& s);
// path is what the picture dialog chose; converts columns 9 and 8 of the current row and
// changes nothing.
void ReadRowForReplace(Session& s, const std::optional<std::string>& path);
// "Convert": rewrites the patch page's lines.
void ConvertPatchPage(Session& s);

}  // namespace quill
