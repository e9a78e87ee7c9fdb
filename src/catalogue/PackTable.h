// Finding the firmware's table of picture packs by the name of its anchor pack, and reading
// the pack descriptors and picture entries it leads to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/PictureHeader.h"

namespace quill {

class FirmwareImage;

inline constexpr const char* AnchorPackName = "ICON_16BIT_V2";
// The most packs a table may hold: one tab each.
inline constexpr std::uint32_t MaxPackCount = 23;
inline constexpr std::uint32_t PackTableEntrySize = 12;
inline constexpr std::uint32_t PackTableEndMark = 6;
inline constexpr std::uint32_t DescriptorMarker = 72;
// Names read from the firmware stop here: real ones are a few dozen bytes, while a table
// entry pointing into erased flash would give megabytes.
inline constexpr std::size_t MaxNameLength = 255;
// Picture IDs are 16-bit, so no pack holds more pictures than this; a larger count is damage.
inline constexpr std::uint32_t MaxPictureCount = 65536;

// Offsets of the fields around a pack descriptor: from its start R, and from its marker M.
namespace DescriptorOffset {
inline constexpr std::uint32_t Name = 12;        // from R
inline constexpr std::uint32_t Count = 4;        // from M
inline constexpr std::uint32_t DataOffset = 20;  // from M: the data base, counted from R
inline constexpr std::uint32_t IdTable = 24;     // from M: N 16-bit IDs, then N 24-bit offsets
}  // namespace DescriptorOffset

struct PackEntry {
  std::uint32_t descriptor = 0;  // flash address of the pack's descriptor
  std::string name;  // the text at descriptor + 12, up to its first zero byte (MaxNameLength)
};

struct PackTableInfo {
  std::uint32_t tableAddress = 0;  // "PIT"
  std::uint32_t packCount = 0;     // 1 to MaxPackCount
  std::vector<PackEntry> packs;    // packCount entries
  std::string firmwareName;        // the text after the first string holding "prg"; may be ""
};

// Discovery over the image as it is: the anchor pack's name, the table entry pointing at it,
// the walk to the end mark, the count and the firmware name. Raises a message naming what is
// missing when it cannot go on.
PackTableInfo FindPackTable(const FirmwareImage& image);

// The addresses a pack's descriptor gives (CurrentPack).
struct PackDescriptor {
  std::uint32_t descriptorAddress = 0;   // R
  std::uint32_t countAddress = 0;        // M + 4
  std::uint32_t idTableAddress = 0;      // M + 24
  std::uint32_t offsetTableAddress = 0;  // M + 24 + 2N, N as read now
  std::uint32_t dataBase = 0;            // R + the data offset
};

// Reads the descriptor of pack j of the table at tableAddress. Raises a message when the
// descriptor has no marker inside the image.
PackDescriptor ReadPackDescriptor(const FirmwareImage& image, std::uint32_t tableAddress,
                                  std::uint32_t j);

// One listed picture: entry i of a pack (0 to N - 2).
struct PictureEntry {
  std::uint32_t index = 0;
  std::uint16_t id = 0;
  std::uint32_t start = 0;  // flash address of the picture's header
  std::uint32_t end = 0;    // where the next picture begins
  std::uint32_t size = 0;   // end - start, wrapping
  std::array<std::uint8_t, PictureHeader::Bytes> headerBytes{};
  PictureHeader Header() const { return ParsePictureHeader(headerBytes); }
};

struct PictureList {
  std::uint32_t count = 0;             // N as the pack's count field holds it
  std::vector<PictureEntry> pictures;  // N - 1 entries: the last picture has no end
};

// The pictures of a pack. Raises a message, before anything is listed, when the count is
// below 2 or above MaxPictureCount, or the tables or any picture start lie outside the image.
PictureList ListPackPictures(const FirmwareImage& image, const PackDescriptor& pack);

// An image whose file ends before some of its pictures: where it ends, and how many of the
// pictures its packs list, and how many of its packs, lie beyond.
struct CutShort {
  std::uint32_t end = 0;  // the address just past the file's last byte
  std::size_t picturesBeyond = 0, pictures = 0;
  std::size_t packsBeyond = 0, packs = 0;
};
// Nothing when every pack's descriptor and every listed picture begins inside the file.
std::optional<CutShort> FindCutShort(const FirmwareImage& image, const PackTableInfo& table);
// "ends at 44020800, inside its pictures: 4 of 11 pictures and 3 of 5 packs lie beyond it".
std::string CutShortText(const CutShort& cut);

}  // namespace quill
