/*
 * Builds a map of a firmware image: where its picture packs, their tables and the menu data lie,
 * and how far decoding each picture reads. ReadImageLayout finds the pack table, lists the packs
 * in table order, derives the sorted starts and the top offset, and last gathers the structure
 * ranges. A pack that cannot be listed leaves an empty slot, so a pack's number stays its index.
 * RelistPack reads one pack again and derives starts and top anew, leaving the structures alone.
 * StructureOn and NextStartAbove depend on the sorting done here.
 */
#include "replace/ImageLayout.h"

#include <algorithm>
#include <set>

#include "base/Error.h"
#include "base/Text.h"
#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "menu/MenuTree.h"

namespace quill {

namespace {

std::optional<PackLayout> ReadPack(const FirmwareImage& image, const PackTableInfo& table,
                                   std::uint32_t j) {
  try {
    PackLayout p;
    p.index = j;
    p.name = table.packs[j].name;
    p.descriptor = ReadPackDescriptor(image, table.tableAddress, j);
    p.list = ListPackPictures(image, p.descriptor);
    p.lastStart = p.descriptor.dataBase + image.ReadU24(p.OffsetEntry(p.list.count - 1));
    const bool icon = IsIconPackName(p.name);
    p.lastExtent = PictureExtent(image, p.lastStart, icon);
    for (const PictureEntry& e : p.list.pictures) {
      const std::uint64_t extent = PictureExtent(image, e.start, icon);
      // Both ends are taken relative to the base, so an end that wrapped to 0 at 4 GiB still
      // compares above its start: with base 0xFF000000 it becomes offset 0x01000000. An end at or
      // below the start says nothing about the place, and then the extent alone counts.
      const bool placeKnown = e.end - image.BaseAddress() > e.start - image.BaseAddress();
      p.extents.push_back(extent);
      p.occupied.push_back(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(extent, placeKnown ? e.size : extent)));
    }
    return p;
  } catch (const QuillError&) {
    // A pack that cannot be listed cannot be changed either; its bytes are not known as
    // pictures, and erased-space rules keep placement off them.
    return std::nullopt;
  }
}

// Starts and top are rebuilt from nothing, so a picture that moved leaves no stale start behind
// and top can also sink.
void Summarise(ImageLayout& layout, const FirmwareImage& image) {
  layout.starts.clear();
  layout.top = 0;
  const std::uint32_t base = image.BaseAddress();
  auto at = [&](std::uint32_t address) { return address - base; };
  auto reach = [&](std::uint64_t end) { layout.top = std::max(layout.top, end); };
  for (auto& p : layout.packs) {
    if (!p) continue;
    const PackDescriptor& d = p->descriptor;
    layout.starts.push_back(at(d.descriptorAddress));
    layout.starts.push_back(at(d.idTableAddress));
    reach(static_cast<std::uint64_t>(at(d.offsetTableAddress)) + 3ull * p->list.count);
    for (std::size_t i = 0; i < p->list.pictures.size(); ++i) {
      const PictureEntry& e = p->list.pictures[i];
      layout.starts.push_back(at(e.start));
      if (at(e.end) > at(e.start)) reach(at(e.end));
      // Decoding can read past the picture's place or stop short of it, so top takes the farther
      // of the two. The extent is 64 bits wide, which keeps the sum from wrapping.
      reach(at(e.start) + p->extents[i]);
    }
    layout.starts.push_back(at(p->lastStart));
    reach(at(p->lastStart) + p->lastExtent);
  }
  std::sort(layout.starts.begin(), layout.starts.end());
  layout.starts.erase(std::unique(layout.starts.begin(), layout.starts.end()), layout.starts.end());
}

std::string PackNameText(const PackTableInfo& table, std::uint32_t j) {
  return "pack " + Dec(j) + " \"" + OneLine(table.packs[j].name) + "\"";
}

void AddStructure(ImageLayout& layout, const FirmwareImage& image, std::uint64_t address,
                  std::uint64_t n, std::string what, StructureKind kind) {
  const std::uint64_t base = image.BaseAddress();
  // An address below the base would wrap to a huge offset in the subtraction, so it is dropped, as
  // is an empty range.
  if (address < base || n == 0) return;
  layout.structures.push_back({address - base, address - base + n, std::move(what), kind});
}

// The item lists from the main menu's down, and their records, as the menu walk reads them
// (bounded like it: every list and record once, at most MaxVisits records).
void AddMenuStructures(ImageLayout& layout, const FirmwareImage& image) {
  std::vector<std::uint32_t> lists{MainMenuList};
  std::set<std::uint32_t> seenLists{MainMenuList}, seenRecords;
  while (!lists.empty() && seenRecords.size() < MenuTree::MaxVisits) {
    const std::uint32_t list = lists.back();
    lists.pop_back();
    // l runs on through the list and marks where it ended: after three records l - list is 12, and
    // with the ending word the structure takes 16 bytes.
    std::uint32_t l = list;
    for (; image.Contains(l, 4) && seenRecords.size() < MenuTree::MaxVisits; l += 4) {
      const std::uint32_t r = image.ReadU32(l);
      if (r == 0 || !image.Contains(r, MenuRecordSize)) break;
      // A record reached a second time adds no structure and is not followed again, which ends
      // cycles, but the list goes on with its next entry.
      if (!seenRecords.insert(r).second) continue;
      AddStructure(layout, image, r, MenuRecordSize, "a menu item record at " + Hex(r, 8),
                   StructureKind::MenuData);
      if (image.ReadU8(r) != 1) continue;
      std::uint32_t sub = 0;
      switch (image.ReadU8(r + 1)) {
        case 1:
          sub = image.ReadU32(r + 24);
          break;
        case 2:
          sub = image.ReadU32(r + 28);
          break;
        case 5:
          sub = image.ReadU32(r + 36);
          break;
        case 8:
          sub = image.ReadU32(r + 44);
          break;
        default:
          break;
      }
      if (sub != 0 && seenLists.insert(sub).second) lists.push_back(sub);
    }
    // The list with the word that ends it.
    AddStructure(layout, image, list, static_cast<std::uint64_t>(l - list) + 4,
                 "a menu item list at " + Hex(list, 8), StructureKind::MenuData);
  }
}

void AddStructures(ImageLayout& layout, const FirmwareImage& image) {
  const PackTableInfo& t = layout.table;
  AddStructure(layout, image, t.tableAddress,
               static_cast<std::uint64_t>(PackTableEntrySize) * (t.packCount + 1), "the pack table",
               StructureKind::PackTable);
  for (std::uint32_t j = 0; j < t.packCount; ++j) {
    const std::uint32_t r = t.packs[j].descriptor;
    const std::string what = "the descriptor and tables of " + PackNameText(t, j);
    if (j < layout.packs.size() && layout.packs[j]) {
      const PackLayout& p = *layout.packs[j];
      AddStructure(
          layout, image, r,
          static_cast<std::uint64_t>(p.descriptor.offsetTableAddress - r) + 3ull * p.list.count,
          what, StructureKind::PackTables);
    } else {
      // A pack that cannot be listed: at least its descriptor's start and name.
      AddStructure(layout, image, r,
                   DescriptorOffset::Name + std::min(t.packs[j].name.size(), MaxNameLength) + 1,
                   what, StructureKind::PackTables);
    }
  }
  AddMenuStructures(layout, image);
  // StructureOn stops at the first range that begins past its query, so the order by start must
  // hold with the menu data included.
  std::sort(layout.structures.begin(), layout.structures.end(),
            [](const StructureBytes& a, const StructureBytes& b) { return a.start < b.start; });
}

}  // namespace

std::string PackText(const PackLayout& p) {
  return "pack " + Dec(p.index) + " \"" + OneLine(p.name) + "\"";
}

std::string PictureText(const PackLayout& p, const PictureEntry& e) {
  return "picture " + Dec(e.index) + " (ID " + Hex(e.id, 4) + ") of " + PackText(p);
}

// The ranges are half-open: a structure of 100 to 120 is hit by 4 bytes at 118, but not by 4 bytes
// at 120 or at 96.
const StructureBytes* ImageLayout::StructureOn(std::uint64_t offset, std::uint64_t n) const {
  for (const StructureBytes& s : structures) {
    if (s.start >= offset + n) break;
    if (offset < s.end) return &s;
  }
  return nullptr;
}

const PackLayout& ImageLayout::Pack(std::uint32_t j) const {
  if (j >= table.packCount) {
    throw QuillError("The image has " + Dec(table.packCount) + " packs (0 to " +
                     Dec(table.packCount - 1) + "); there is no pack " + Dec(j));
  }
  if (j >= packs.size() || !packs[j]) {
    throw QuillError("Pack " + Dec(j) + " \"" + OneLine(table.packs[j].name) +
                     "\" cannot be listed, so none of its pictures can be changed");
  }
  return *packs[j];
}

std::optional<std::uint32_t> ImageLayout::NextStartAbove(std::uint32_t offset) const {
  // upper_bound passes over a start equal to offset: with starts 100 and 200, offset 99 gives 100,
  // offset 100 gives 200 and offset 200 gives nothing.
  auto it = std::upper_bound(starts.begin(), starts.end(), offset);
  if (it == starts.end()) return std::nullopt;
  return *it;
}

ImageLayout ReadImageLayout(const FirmwareImage& image) {
  ImageLayout layout;
  layout.table = FindPackTable(image);
  for (std::uint32_t j = 0; j < layout.table.packCount; ++j) {
    layout.packs.push_back(ReadPack(image, layout.table, j));
  }
  Summarise(layout, image);
  AddStructures(layout, image);
  return layout;
}

void RelistPack(ImageLayout& layout, const FirmwareImage& image, std::uint32_t j) {
  // The slot is overwritten, and emptied if the pack can no longer be listed, so pointers into its
  // old pictures must not be kept across this call.
  if (j < layout.packs.size()) layout.packs[j] = ReadPack(image, layout.table, j);
  Summarise(layout, image);
}

std::uint64_t PictureExtent(const FirmwareImage& image, std::uint32_t start, bool iconPack) {
  const PictureHeader h = ReadPictureHeader(image, start);
  const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * h.height;
  const std::uint64_t room =
      image.Contains(start, 1)
          ? image.Size() - static_cast<std::uint64_t>(start - image.BaseAddress())
          : 0;
  std::uint64_t extent = 0;
  switch (h.kind) {
    case PictureKind::MonoBitmap:
      // One bit a pixel with no padding between rows: 10 by 3 pixels are 30 bits, so 4 bytes, and
      // an icon pack adds one byte more.
      extent = HeaderOffset::MonoPixels + (iconPack ? 1 : 0) + (pixels + 7) / 8;
      break;
    case PictureKind::TrueColour24:
      extent = HeaderOffset::TrueColourPixels + 3 * pixels;
      break;
    case PictureKind::PackedPalette:
      extent = h.pixelDataOffset + (pixels * h.BitsPerPixel() + 7) / 8 + 2;
      break;
    case PictureKind::RlePalette: {
      // Walk the groups as the decoder's expansion does, counting instead of writing.
      extent = h.pixelDataOffset;
      const std::uint32_t s = h.rleBlockSize;
      // The walk goes on until byte number last has been produced: 100 pixels of 8 bits give 101,
      // so it wants at least 102 bytes.
      const std::uint64_t last = pixels * h.BitsPerPixel() / 8 + 1;
      if (s == 0 || room == 0) break;
      const std::uint8_t* bytes = image.Span(start, room);  // every byte the walk may read
      std::uint64_t produced = 0;
      while (produced <= last && produced < PixelBitBuffer::Size && extent < room) {
        const std::uint8_t c = bytes[extent];
        extent += 1;
        // Below 0x80 the group holds c + 1 blocks as they are; from 0x80 on, one block stands for
        // 257 - c copies. With s = 1, c = 2 takes 4 bytes for 3 produced, and c = 0xFE takes 2
        // bytes for 3 produced.
        if (c < 0x80) {
          extent += static_cast<std::uint64_t>(c + 1) * s;
          produced += static_cast<std::uint64_t>(c + 1) * s;
        } else {
          extent += s;
          produced += static_cast<std::uint64_t>(257 - c) * s;
        }
      }
      break;
    }
  }
  return std::min(extent, room);
}

}  // namespace quill
