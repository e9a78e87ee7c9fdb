// Decoding the picture at a flash address into a picture with alpha, for all four storage
// kinds, with the report lines the log shows. Knows nothing of a window: what it needs to
// know of one comes in DecodeOptions, and the shared state of consecutive decodes (the
// palette, the pixel bit buffer) is handed in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/PictureHeader.h"

namespace quill {

class FirmwareImage;
class PngPicture;

// 256 colour values (red in bits 0-7) shared by consecutive decodes: a palette picture
// overwrites entries 0 to N and the others keep what earlier pictures left.
using Palette = std::array<std::uint32_t, 256>;

// The packed PixelValues of the picture being decoded: 131,072 bytes, kept between decodes.
class PixelBitBuffer {
 public:
  static constexpr std::size_t Size = 131072;
  // Bytes past Size that 64-bit loads near the end may touch; never part of a value.
  static constexpr std::size_t Padding = 16;
  PixelBitBuffer() : bytes_(new std::uint8_t[Size + Padding]()) {}
  std::uint8_t* Data() { return bytes_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Pictures larger than this are placed and sized but not decoded.
inline constexpr std::uint64_t MaxPicturePixels = 1ull << 22;

struct DecodeOptions {
  // The picture belongs to a pack whose name begins with "ICON": mono bits start at offset 7.
  bool iconPack = false;
};

// What made a decode fall short of a whole picture; each also stands as a report line.
enum DecodeLimit : unsigned {
  LimitNone = 0,
  LimitEmpty = 1u << 0,                  // width or height 0: nothing decoded
  LimitTooManyPixels = 1u << 1,          // over MaxPicturePixels: not decoded, picture 0 x 0
  LimitTransparencyBits = 1u << 2,       // T above 8: the index takes the low 8 bits
  LimitBlockSize = 1u << 3,              // run-length block size other than 1 or 2
  LimitPixelDataBeyondBuffer = 1u << 4,  // pixels past the buffer left transparent black
  LimitPaletteIndex = 1u << 5,           // an index of 256 or more, drawn black
};

struct DecodeResult {
  PictureHeader header;
  // The lines of the decoding report, in the order the log shows them.
  std::vector<std::string> report;
  // Run-length palette pictures: where their stream begins (it goes to the clipboard).
  std::optional<std::uint32_t> rleDataAddress;
  unsigned limits = LimitNone;

  PictureKind Kind() const { return header.kind; }
  std::uint32_t Width() const { return header.width; }
  std::uint32_t Height() const { return header.height; }
  // True when the picture holds width x height decoded pixels (it may still have met a
  // limit that left some of them transparent or black).
  bool Decoded() const { return (limits & (LimitEmpty | LimitTooManyPixels)) == 0; }
  // One line naming the first limit that left the picture empty, or "" when it is not empty.
  std::string EmptyReason() const;
};

// Decodes the picture whose header lies at address into picture: width x height pixels with
// alpha, or 0 x 0 when it is too large to decode. Reads nothing outside the image (bytes
// there count as 0), allocates nothing per pixel, and never fails: what lies beyond the data
// model's limits is noted in limits and the report.
DecodeResult DecodePicture(const FirmwareImage& image, std::uint32_t address,
                           const DecodeOptions& options, Palette& palette, PixelBitBuffer& bits,
                           PngPicture& picture);

// True when a pack name makes its mono bitmaps start one byte later.
bool IsIconPackName(const std::string& name);

}  // namespace quill
