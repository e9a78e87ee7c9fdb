/*
 * Turns the menu records of a firmware image into a tree of captioned nodes, and describes a
 * single record as lines of text. BuildMenuTree follows lists of 32-bit record addresses through
 * WalkList, which calls itself for sub-items and takes captions from the language table. Nodes sit
 * in one vector and refer to each other by index, so the parent passed in must already exist, for
 * instance from AddRoot. The image may hold damaged pointers, so the walk is bounded in depth,
 * visits and nodes.
 */
#include "menu/MenuTree.h"

#include "base/Text.h"
#include "firmware/FirmwareImage.h"
#include "menu/LanguageTable.h"

namespace quill {

namespace {

constexpr std::uint32_t RecordSize = MenuRecordSize;

struct Walk {
  MenuTree& tree;
  const FirmwareImage& image;
  const LanguageTable& texts;
  std::vector<std::uint32_t> open;  // records whose sub-items are being walked
  std::size_t visited = 0;          // records visited, named or not
  // Once set, the callers' loops end too, at their next step.
  bool stopped = false;
};

// The sub-item list of a record with flag 1, or 0 when its type has none.
std::uint32_t SubItemList(const FirmwareImage& image, std::uint32_t r) {
  // Where the list address lies depends on the type. HasSubItemList must name the same types, as
  // WalkList asks it first.
  switch (image.ReadU8(r + 1)) {
    case 1:
      return image.ReadU32(r + 24);
    case 2:
      return image.ReadU32(r + 28);
    case 5:
      return image.ReadU32(r + 36);
    case 8:
      return image.ReadU32(r + 44);
    default:
      return 0;
  }
}

bool HasSubItemList(std::uint8_t type) {
  return type == 1 || type == 2 || type == 5 || type == 8;
}

// A list ends at a zero entry, or at an entry or record that is not wholly inside the image. Nodes
// added before that stay.
void WalkList(Walk& w, std::uint32_t list, int parent) {
  if (static_cast<int>(w.open.size()) >= MenuTree::MaxDepth) return;
  for (std::uint32_t l = list;; l += 4) {
    if (w.stopped || !w.image.Contains(l, 4)) return;
    std::uint32_t r = w.image.ReadU32(l);
    if (r == 0 || !w.image.Contains(r, RecordSize)) return;
    // Only the chain of open items is compared, so a record listed twice side by side still gives
    // two nodes. If A's list holds B and B's list holds A, the walk of B's list ends at A.
    for (std::uint32_t o : w.open) {
      if (o == r) return;  // leads back into an item being walked
    }
    // Every visit counts, named or not: nameless items add no node, so shared nameless
    // sub-lists would otherwise be walked exponentially without ever reaching a node bound.
    if (++w.visited > MenuTree::MaxVisits || w.tree.Nodes().size() >= MenuTree::MaxNodes) {
      w.stopped = true;
      return;
    }
    std::uint32_t nameId = w.image.ReadU32(r + 12);
    int node = -1;
    if (nameId != NoTextId) {
      node = w.tree.AddChild(parent, w.texts.LanguageText(nameId), r);
    }
    if (w.image.ReadU8(r) == 1 && HasSubItemList(w.image.ReadU8(r + 1))) {
      w.open.push_back(r);
      // A nameless item has no node of its own: its sub-items go under the list's parent.
      WalkList(w, SubItemList(w.image, r), node >= 0 ? node : parent);
      w.open.pop_back();
    }
  }
}

}  // namespace

// Drops the earlier tree, so indexes into it no longer hold.
int MenuTree::AddRoot() {
  nodes_.clear();
  nodes_.push_back(MenuNode{"MainMenu", 0, -1, {}});
  return 0;
}

int MenuTree::AddChild(int parent, std::string caption, std::uint32_t record) {
  int index = static_cast<int>(nodes_.size());
  nodes_.push_back(MenuNode{std::move(caption), record, parent, {}});
  // Looked up by index only after push_back, which may have moved the nodes.
  nodes_[parent].children.push_back(index);
  return index;
}

void BuildMenuTree(MenuTree& tree, const FirmwareImage& image, const LanguageTable& texts,
                   std::uint32_t listAddress, int parent) {
  // The visit count starts anew with each call, whereas the node limit covers the whole tree.
  Walk w{tree, image, texts, {}, 0, false};
  WalkList(w, listAddress, parent);
}

// The address r is not checked: reads outside the image give 0, and text IDs above the table's end
// give an empty text.
std::vector<std::string> ShowMenuItemDetails(const FirmwareImage& image, const LanguageTable& texts,
                                             std::uint32_t r) {
  std::vector<std::string> lines;
  auto text = [&](std::uint32_t id) -> const std::string& { return texts.LanguageText(id); };
  lines.push_back("Name :" + text(image.ReadU32(r + 12)));
  lines.push_back("Item type :0x" + Hex(image.ReadU8(r + 1), 2));
  lines.push_back("HotKeyID :0x" + Hex(image.ReadU32(r + 8), 4));
  lines.push_back("PROC :0x" + Hex(image.ReadU32(r + 20), 8));
  lines.push_back("Item Desc :0x" + HexBlankPadded(r, 8));
  if (std::uint32_t id = image.ReadU32(r + 16); id != NoTextId) {
    lines.push_back("Unknown : " + text(id));
  }
  // Any value but 0 counts here, whereas WalkList descends only for 1 and certain types.
  lines.push_back(image.ReadU8(r) == 0 ? "Has No SubItems" : "Have SubItems");

  auto icon = [&](const char* label, std::uint32_t offset) {
    std::uint16_t v = image.ReadU16(r + offset);
    if (v != NoIconId) lines.push_back(std::string(label) + HexBlankPadded(v, 4));
  };
  auto named = [&](const char* label, std::uint32_t offset) {
    std::uint32_t id = image.ReadU32(r + offset);
    if (id != NoTextId) lines.push_back(std::string(label) + text(id));
  };
  // The same offset differs in meaning by type: 36 holds a text ID for types 6 and 8, but the
  // sub-item list for type 5.
  switch (image.ReadU8(r + 1)) {
    case 2:
      named("Inform: ", 24);
      break;
    case 5:
      lines.push_back("unk :0x" + HexBlankPadded(image.ReadU16(r + 30), 4));
      icon("unSelected Icon   :0x", 28);
      icon("Selected Icon   :0x", 32);
      named("Inform: ", 24);
      break;
    case 6:
      icon("unSelected Icon   :0x", 28);
      icon("Selected Icon   :0x", 32);
      named("Inform: ", 24);
      named("UnAvailable: ", 36);
      break;
    case 8:
      icon("Selected Icon   :0x", 32);
      named("8_Unk: ", 36);
      break;
    default:
      break;
  }
  return lines;
}

}  // namespace quill
