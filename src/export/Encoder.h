// Encoding a picture with alpha into the run-length palette form the decoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill {

class PngPicture;

// The encoder's working limits: the packed bits (and the bytes the run-length step may read
// past them) must fit in BitBufferSize, the encoded picture in EncodedPictureSize.
inline constexpr std::size_t BitBufferSize = 131073;
inline constexpr std::size_t EncodedPictureSize = 131072;
// The most pixels a picture may have to fit the bit buffer at the fewest bits a pixel takes
// (2: one palette bit and one transparency bit). PNG files for the encoder are refused above
// this before their pixels are decoded.
inline constexpr std::uint64_t EncoderMaxPixels = (BitBufferSize - 128) * 8 / 2;

struct EncodedPicture {
  std::vector<std::uint8_t> bytes;       // the encoded picture, n bytes
  std::vector<std::uint8_t> packedBits;  // the packed PixelValues and one or two zero bytes
  std::uint64_t bits = 0;                // K, the packed PixelValue bits
  std::size_t rleOffset = 0;             // where the RleStream begins in bytes
  int colours = 0;                       // palette entries
  int alphas = 0;                        // BrightTable entries
};

// Encodes the picture: palette and alpha table in order of first appearance, the packed
// values, the run-length stream. A picture without alpha counts as opaque. Raises a message
// for a 257th colour, a picture over 65,535 pixels a side, or one too large for the
// encoder's buffers. Costs one allocation of BitBufferSize bytes, none per pixel.
EncodedPicture EncodeRlePicture(const PngPicture& picture);

}  // namespace quill
