// The header every stored picture begins with: its kind byte, size and palette figures, with
// the offsets of its parts. The listing, the decoders, the encoder and the grid read it here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quill {

class FirmwareImage;

enum class PictureKind { MonoBitmap, TrueColour24, RlePalette, PackedPalette };

// Offsets from a picture's first byte.
namespace HeaderOffset {
inline constexpr std::uint32_t Kind = 0;
inline constexpr std::uint32_t MonoWidth = 1;  // one byte each in a mono bitmap
inline constexpr std::uint32_t MonoHeight = 2;
inline constexpr std::uint32_t MonoPixels = 6;  // one byte later in an icon pack
inline constexpr std::uint32_t Width = 1;       // 16-bit in every other kind
inline constexpr std::uint32_t Height = 3;
inline constexpr std::uint32_t TrueColourPixels = 11;
inline constexpr std::uint32_t Byte11 = 11;  // run-length: block size and palette bits
inline constexpr std::uint32_t Byte12 = 12;  // run-length: N; packed: B (with alpha)
inline constexpr std::uint32_t Byte13 = 13;  // run-length: B (with alpha)
}  // namespace HeaderOffset

// The kind a KindByte selects: 0x00 mono, 0x0F true colour, low nibble 0xE run-length
// palette, every other value packed palette.
PictureKind KindOf(std::uint8_t kindByte);
const char* KindName(PictureKind kind);

struct PictureHeader {
  // Every field the header can hold lies in its first 14 bytes.
  static constexpr std::size_t Bytes = 14;

  std::uint8_t kindByte = 0;
  PictureKind kind = PictureKind::MonoBitmap;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The raw bytes 11, 12 and 13, as the grid shows them whatever the kind.
  std::uint8_t byte11 = 0, byte12 = 0, byte13 = 0;

  // Palette kinds only (0 otherwise).
  std::uint32_t paletteBits = 0;       // P: low nibble of byte 11 (run-length) or of the kind
  std::uint32_t transparencyBits = 0;  // T: high nibble of the kind byte
  std::uint32_t rleBlockSize = 0;      // S: high nibble of byte 11 (run-length only)
  std::uint32_t lastPaletteIndex = 0;  // N: entries 0 to N
  std::uint32_t brightByte = 0;     // the byte where B stands (the first palette byte when T = 0)
  std::uint32_t paletteOffset = 0;  // where the palette's 3-byte entries begin
  std::uint32_t brightTableOffset = 0;  // where the BrightTable is (when T > 0)
  std::uint32_t pixelDataOffset = 0;    // run-length stream or packed values

  bool HasBrightTable() const { return transparencyBits > 0; }
  std::uint32_t BitsPerPixel() const { return paletteBits + transparencyBits; }
};

// Reads the header fields from its first Bytes bytes.
PictureHeader ParsePictureHeader(const std::array<std::uint8_t, PictureHeader::Bytes>& bytes);
// Reads the header of the picture at a flash address (bytes outside the image read as 0).
PictureHeader ReadPictureHeader(const FirmwareImage& image, std::uint32_t address);

// The flash address of the run-length stream of the picture at address, or nothing when it
// is not a run-length palette picture.
std::optional<std::uint32_t> RleDataAddress(const FirmwareImage& image, std::uint32_t address);

}  // namespace quill
