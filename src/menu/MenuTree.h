// The firmware's main-menu tree as the menu page shows it, and the walk that builds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill {

class FirmwareImage;
class LanguageTable;

inline constexpr std::uint32_t MainMenuList = 0x440FCA88u;
inline constexpr std::uint32_t NoTextId = 0x6FFFFFFFu;
inline constexpr std::uint32_t NoIconId = 0xFFFFu;
// The bytes of one menu item record.
inline constexpr std::uint32_t MenuRecordSize = 48;

struct MenuNode {
  std::string caption;
  std::uint32_t record = 0;  // flash address of the item's record; none for the root
  int parent = -1;
  std::vector<int> children;
};

class MenuTree {
 public:
  // Bounds of the walk over damaged data.
  static constexpr int MaxDepth = 64;
  static constexpr std::size_t MaxNodes = 100000;
  static constexpr std::size_t MaxVisits = 100000;  // records visited, named or not

  const std::vector<MenuNode>& Nodes() const { return nodes_; }
  bool Empty() const { return nodes_.empty(); }
  void Clear() { nodes_.clear(); }
  // Adds the root "MainMenu" as the only top-level node; returns its index.
  int AddRoot();
  int AddChild(int parent, std::string caption, std::uint32_t record);

 private:
  std::vector<MenuNode> nodes_;
};

// Adds the items of the menu item list at listAddress under node parent, depth first.
// A list or record outside the region ends the list; an item that leads back into an item
// being walked, or a walk deeper than MaxDepth or beyond MaxNodes nodes or MaxVisits visited
// records, stops there.
void BuildMenuTree(MenuTree& tree, const FirmwareImage& image, const LanguageTable& texts,
                   std::uint32_t listAddress, int parent);

// The detail lines of the item record at R, read from the data as it is now.
std::vector<std::string> ShowMenuItemDetails(const FirmwareImage& image, const LanguageTable& texts,
                                             std::uint32_t record);

}  // namespace quill
