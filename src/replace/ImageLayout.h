// Every pack of an image with its pictures, as placement must keep them clear and verification
// compares them: where each picture begins and how far its bytes reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/PackTable.h"

namespace quill {

class FirmwareImage;

struct PackLayout {
  std::uint32_t index = 0;
  std::string name;
  PackDescriptor descriptor;
  PictureList list;  // the listed pictures 0 to N - 2
  // The bytes each listed picture occupies from its start: as far as decoding reads, but not
  // past its place (a place can span other pictures once a neighbour's offset has moved).
  std::vector<std::uint32_t> occupied;
  std::vector<std::uint64_t> extents;  // how far decoding each listed picture reads
  std::uint32_t lastStart = 0;         // entry N - 1: a picture that is not listed
  std::uint64_t lastExtent = 0;        // how far decoding it reads
  std::uint32_t OffsetEntry(std::uint32_t i) const { return descriptor.offsetTableAddress + 3 * i; }
};

// What a structure the tool reads is.
enum class StructureKind { PackTable, PackTables, MenuData };

// Bytes of a structure the tool reads besides the pictures, as offsets from the image's base.
struct StructureBytes {
  std::uint64_t start = 0, end = 0;
  std::string what;  // "the pack table", "the descriptor and tables of pack 2 \"...\"", ...
  StructureKind kind = StructureKind::PackTable;
};

struct ImageLayout {
  PackTableInfo table;
  // By pack index; nothing for a pack whose descriptor or list cannot be read.
  std::vector<std::optional<PackLayout>> packs;
  // Positions are offsets from the image's base, so that nothing wraps at 4 GiB.
  // Where every picture and every pack's descriptor and tables begin, sorted.
  std::vector<std::uint32_t> starts;
  // The first offset above every picture (as far as decoding reads) and every pack's tables.
  std::uint64_t top = 0;
  // The pack table, every pack's descriptor (its name, the anchor's among them) with its ID
  // and offset tables, and the main menu's item lists and records: placement keeps off them.
  // Their places never change with a picture, so they are read once.
  std::vector<StructureBytes> structures;

  // The first structure that overlaps n bytes at offset, or nothing.
  const StructureBytes* StructureOn(std::uint64_t offset, std::uint64_t n) const;

  // The pack, or a message naming what is wrong with it.
  const PackLayout& Pack(std::uint32_t j) const;
  // The first start above offset, or nothing.
  std::optional<std::uint32_t> NextStartAbove(std::uint32_t offset) const;
};

// How a pack and a picture are named in messages: pack 1 "NAME", picture 1 (ID 0201) of
// pack 1 "NAME".
std::string PackText(const PackLayout& p);
std::string PictureText(const PackLayout& p, const PictureEntry& e);

// Reads the pack table and every pack. Raises the discovery message when there is no table.
ImageLayout ReadImageLayout(const FirmwareImage& image);
// Lists pack j again (after its offset table changed) and recomputes starts and top. The other
// packs are kept as they were read: a change of pack j never touches their bytes.
void RelistPack(ImageLayout& layout, const FirmwareImage& image, std::uint32_t j);

// How many bytes from start decoding the picture there reads: its header, palette, alpha table
// and pixel data (a run-length stream as far as its expansion goes). Capped at the image's end.
std::uint64_t PictureExtent(const FirmwareImage& image, std::uint32_t start, bool iconPack);

}  // namespace quill
