// Encoding a picture with alpha into the run-length palette form the decoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/PictureHeader.h"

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
  int colours = 0;                       // palette entries (distinct colours of the other kinds)
  int alphas = 0;                        // BrightTable entries
  PictureKind kind = PictureKind::RlePalette;
};

// Encodes the picture: palette and alpha table in order of first appearance, the packed
// values, the run-length stream. A picture without alpha counts as opaque. Raises a message
// for a 257th colour, a picture over 65,535 pixels a side, or one too large for the
// encoder's buffers. Costs one allocation of BitBufferSize bytes, none per pixel.
EncodedPicture EncodeRlePicture(const PngPicture& picture);

// The other storage kinds, each exactly as its decoder reads it back. Header bytes the decoder
// does not read are written as the run-length form writes them (0, 0, width, height) or 0.
// Each raises a message for a picture its kind cannot hold.

// 24-bit colour: every pixel opaque; 11 + 3 x width x height bytes.
EncodedPicture EncodeTrueColourPicture(const PngPicture& picture);

// Black (1) and white (0) bits, least significant first; at most 255 pixels a side, every pixel
// opaque black or opaque white. In a pack whose name begins with "ICON" the bits start one byte
// later.
EncodedPicture EncodeMonoPicture(const PngPicture& picture, bool iconPack);
// True when every pixel is opaque black or opaque white.
bool IsBlackAndWhite(const PngPicture& picture);

// The packed palette form: palette and alpha table in order of first appearance, the values
// unpacked. paletteBits and transparencyBits, when given (as an old picture's header holds
// them), fix the layout; otherwise the fewest bits that hold the picture are taken (no
// transparency bits for an opaque picture). Raises a message when the bits cannot hold the
// picture's colours or alphas, or the values exceed the decoder's 131,072-byte buffer.
struct PackedBits {
  int palette = -1;       // -1: the fewest
  int transparency = -1;  // -1: the fewest
};
EncodedPicture EncodePackedPicture(const PngPicture& picture, PackedBits bits = {});

}  // namespace quill
