// The menu browser's "Open" command and the tree's selection.
#pragma once

#include <optional>
#include <string>

namespace quill {

struct Session;

// True when "Open" must ask for a RAW file first: region offset 0x24 does not give the
// current base address (before any load, for instance).
bool MenuNeedsImage(const Session& s);
// "Open": rawPath is what the RAW dialog chose (used only when MenuNeedsImage), langPath what
// the language pack dialog chose; nothing for a cancelled dialog. An unreadable language pack
// ends the command before the tree is touched.
void OpenMenuTree(Session& s, const std::optional<std::string>& rawPath,
                  const std::optional<std::string>& langPath);
// The selection moved to node (-1 for none): shows the item's details.
void ShowMenuItem(Session& s, int node);

}  // namespace quill
