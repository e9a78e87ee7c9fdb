// The layout of an image as the replace layer's space model sees it: every known structure,
// each pack's pictures, erased space and the bytes nothing known claims, in address order, with
// totals per kind.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quill {

class FirmwareImage;

enum class MapKind {
  Pictures,    // the pictures of a pack (the last, unlisted one too)
  PackTable,   // the pack table
  PackTables,  // a pack's descriptor with its ID and offset tables
  MenuData,    // menu item lists and records
  Erased,      // free space: erased runs that placement may use
  Other,       // bytes no known structure claims (code and data)
  Unloaded,    // past the part of the file that loading reads
};
inline constexpr std::size_t MapKindCount = 7;
// "pictures", "pack table", "pack tables", "menu data", "erased", "other", "not loaded".
const char* MapKindName(MapKind k);

struct MapRegion {
  std::uint64_t start = 0, end = 0;  // offsets from the base, end exclusive
  MapKind kind = MapKind::Other;
  std::uint32_t pack = 0;      // Pictures, PackTables: the pack
  std::uint32_t pictures = 0;  // Pictures: how many pictures begin in it
  std::string what;            // the pack's name, the structure's description, or ""
  std::uint64_t Size() const { return end - start; }
};

struct FlashMap {
  std::uint32_t base = 0;
  std::uint64_t size = 0;          // of the file
  std::uint64_t loaded = 0;        // bytes that loading reads
  std::vector<MapRegion> regions;  // in address order, covering the whole file
  std::array<std::uint64_t, MapKindCount> totals{};
  // The largest runs of free space, largest first (at most ten).
  std::vector<MapRegion> largestErased;
};

// Raises the discovery message of an image whose pack table is not found.
FlashMap MapImage(const FirmwareImage& image, std::span<const std::uint8_t> file);

}  // namespace quill
