// Encoding a picture with alpha into the run-length palette form, and placing it in the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quill {

struct Session;
class PngPicture;

inline constexpr std::uint32_t EncoderTarget = 0x45700000u;

struct EncodedSizes {
  std::size_t bytes = 0;      // n, the encoded picture's length
  std::uint64_t bits = 0;     // K, the packed PixelValue bits
  std::size_t rleOffset = 0;  // where the RleStream begins
};

// Builds the encoded picture into encoded (EncodedPictureSize bytes) with the packed bits in
// bitBuffer (BitBufferSize bytes plus padding). Raises a message, before anything outside the
// two buffers changes, for a 257th colour or a picture too large for either buffer.
EncodedSizes EncodeRlePicture(const PngPicture& picture, std::uint8_t* bitBuffer,
                              std::uint8_t* encoded);

// Encodes, writes folder + "tst1.obj" and "tst.obj", places the bytes at EncoderTarget,
// points column 8 of the current row at it and shows it. Every limit is checked before
// anything is written. Returns n.
std::size_t EncodePicture(Session& s, const PngPicture& picture, const std::string& folder);

// "load pic": path is what the picture dialog chose (nothing when cancelled).
void loadpic1Click(Session& s, const std::optional<std::string>& path, const std::string& folder);

}  // namespace quill
