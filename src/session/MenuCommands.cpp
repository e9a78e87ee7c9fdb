/*
 * Opens the menu tree from the firmware image and a language pack, and fills in the details of the
 * selected node from the same two sources.
 */
#include "session/MenuCommands.h"

#include "session/Session.h"

namespace quill {

bool MenuNeedsImage(const Session& s) {
  return s.image.BaseFromRegion() != s.image.BaseAddress();
}

void OpenMenuTree(Session& s, const std::optional<std::string>& rawPath,
                  const std::optional<std::string>& langPath) {
  if (MenuNeedsImage(s)) s.image.OpenFirmwareImage(rawPath);
  s.languageTable.LoadLanguagePack(langPath);
  s.menuTree.Clear();
  const int root = s.menuTree.AddRoot();
  BuildMenuTree(s.menuTree, s.image, s.languageTable, MainMenuList, root);
}

void ShowMenuItem(Session& s, int node) {
  // A node outside the tree, or 0 and below, leaves the details shown before.
  if (node <= 0 || node >= static_cast<int>(s.menuTree.Nodes().size())) return;
  s.menuDetails = ShowMenuItemDetails(s.image, s.languageTable, s.menuTree.Nodes()[node].record);
}

}  // namespace quill
