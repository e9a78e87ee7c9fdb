// What differs between two images of one firmware: the pictures (by pack and ID) whose pixels,
// kind, size or place changed, those added or gone, and the bytes that changed outside every
// picture, by the structure they lie in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/PictureHeader.h"
#include "picture/PngPicture.h"

namespace quill {

class FirmwareImage;

// One side of a picture that differs.
struct PictureSide {
  std::uint32_t pack = 0, index = 0;
  std::uint32_t address = 0;
  std::uint64_t bytes = 0;  // as far as its decoding reads
  int width = 0, height = 0;
  PictureKind kind = PictureKind::MonoBitmap;
};

struct PictureDifference {
  enum class Change { Changed, Added, Gone };
  Change change = Change::Changed;
  std::string pack;  // the pack's name
  std::uint16_t id = 0;
  // Its place among the pictures of its pack with this ID (0 for the first): IDs may repeat.
  std::uint32_t occurrence = 0;
  std::optional<PictureSide> a, b;  // Gone: a alone; Added: b alone
  std::uint64_t pixels = 0;         // pixels that differ (all of the larger size when sizes do)
  bool bytesChanged = false;        // its encoded bytes differ
  bool moved = false;               // it starts at another address (its offset entry changed)
  // The decoded pictures, kept when asked for (a sheet of the changes).
  PngPicture before, after;
};

// Changed bytes outside every picture: a run of the file, and the structure it lies in.
struct ByteDifference {
  std::uint64_t start = 0, end = 0;  // offsets from the base, end exclusive
  std::uint64_t bytes = 0;           // bytes that differ in it
  std::string what;                  // "the pack table", "the menu data", "other bytes", ...
};

struct ImageDiff {
  std::uint32_t base = 0;
  std::uint64_t sizeA = 0, sizeB = 0;
  bool sameBase = true;
  // The pack tables agree (the same packs by name in the same order).
  bool sameTable = true;
  std::vector<std::string> packsOnlyInA, packsOnlyInB;
  std::vector<PictureDifference> pictures;
  std::vector<ByteDifference> other;
  std::uint64_t differingBytes = 0;  // over the whole files (the longer one's tail counts)
  std::uint64_t otherBytes = 0;      // of those, outside every picture and moved offset entry
  bool Equal() const { return differingBytes == 0 && sizeA == sizeB && pictures.empty(); }
};

struct DiffOptions {
  bool keepPictures = false;  // decode and keep before and after of every changed picture
};

struct DiffSide;

// Decodes the pictures of one side of a diff one at a time, as the listing decodes them (with
// the palette the decoder carries into each from every picture before): for a view that shows
// a few of many differences without keeping them all. The image and file must outlive it.
class DiffPictureDecoder {
 public:
  DiffPictureDecoder(const FirmwareImage& image, std::span<const std::uint8_t> file);
  ~DiffPictureDecoder();
  DiffPictureDecoder(DiffPictureDecoder&&) noexcept;
  // Empty when the side names no picture the image lists.
  PngPicture Decode(const PictureSide& side) const;

 private:
  std::unique_ptr<DiffSide> side_;
};

// Compares b with a (each loaded as the window loads it, with its whole file's bytes). Raises
// the discovery message of an image whose pack table is not found.
ImageDiff DiffImages(const FirmwareImage& a, std::span<const std::uint8_t> fileA,
                     const FirmwareImage& b, std::span<const std::uint8_t> fileB,
                     const DiffOptions& options = {});

}  // namespace quill
