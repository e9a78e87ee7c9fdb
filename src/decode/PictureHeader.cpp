/*
 * Turns the first 14 bytes of a stored picture into its kind, size and part offsets.
 * ReadPictureHeader fetches the bytes and ParsePictureHeader interprets them without touching the
 * image, so a caller can supply the bytes by another route. The kind is settled first, since it
 * decides where the remaining fields lie.
 */
#include "decode/PictureHeader.h"

#include "firmware/FirmwareImage.h"

namespace quill {

PictureKind KindOf(std::uint8_t k) {
  if (k == 0x00) return PictureKind::MonoBitmap;
  if (k == 0x0F) return PictureKind::TrueColour24;
  // The high nibble plays no part here: 0x0E and 0x4E are both run-length, with T = 0 and T = 4.
  if ((k & 0x0F) == 0x0E) return PictureKind::RlePalette;
  return PictureKind::PackedPalette;
}

const char* KindName(PictureKind kind) {
  switch (kind) {
    case PictureKind::MonoBitmap:
      return "MonoBitmap";
    case PictureKind::TrueColour24:
      return "TrueColour24";
    case PictureKind::RlePalette:
      return "RlePalette";
    case PictureKind::PackedPalette:
      return "PackedPalette";
  }
  return "";
}

PictureHeader ParsePictureHeader(const std::array<std::uint8_t, PictureHeader::Bytes>& b) {
  PictureHeader h;
  h.kindByte = b[HeaderOffset::Kind];
  h.kind = KindOf(h.kindByte);
  h.byte11 = b[11];
  h.byte12 = b[12];
  h.byte13 = b[13];
  if (h.kind == PictureKind::MonoBitmap) {
    h.width = b[HeaderOffset::MonoWidth];
    h.height = b[HeaderOffset::MonoHeight];
    return h;
  }
  // Low byte first: 0x40, 0x01 is 320.
  h.width = static_cast<std::uint32_t>(b[1] | (b[2] << 8));
  h.height = static_cast<std::uint32_t>(b[3] | (b[4] << 8));
  // The palette figures and all offsets stay 0 for this kind; its pixels start at the fixed
  // TrueColourPixels.
  if (h.kind == PictureKind::TrueColour24) return h;

  h.transparencyBits = h.kindByte >> 4;
  std::uint32_t countAt;
  if (h.kind == PictureKind::RlePalette) {
    h.paletteBits = h.byte11 & 0x0F;
    h.rleBlockSize = h.byte11 >> 4;
    countAt = 12;
  } else {
    h.paletteBits = h.kindByte & 0x0F;
    countAt = 11;
  }
  // B follows N; whether it is there at all depends on T alone.
  h.lastPaletteIndex = b[countAt];
  h.brightByte = b[countAt + 1];
  // Each offset builds on the one before. Packed with T = 4, N = 15 and B = 15: palette at 13,
  // BrightTable at 13 + 48 = 61, pixels at 61 + 16 = 77. With T = 0 there is neither B nor table,
  // so the palette starts at 12 and the pixels at 60.
  h.paletteOffset = countAt + 1 + (h.HasBrightTable() ? 1 : 0);
  h.brightTableOffset = h.paletteOffset + 3 * (h.lastPaletteIndex + 1);
  h.pixelDataOffset = h.brightTableOffset + (h.HasBrightTable() ? h.brightByte + 1 : 0);
  return h;
}

PictureHeader ReadPictureHeader(const FirmwareImage& image, std::uint32_t address) {
  std::array<std::uint8_t, PictureHeader::Bytes> bytes;
  // An address wholly outside the image yields 14 zeros, which parse as a mono bitmap of 0 x 0.
  image.ReadBytes(address, bytes.data(), bytes.size());
  return ParsePictureHeader(bytes);
}

std::optional<std::uint32_t> RleDataAddress(const FirmwareImage& image, std::uint32_t address) {
  const PictureHeader h = ReadPictureHeader(image, address);
  if (h.kind != PictureKind::RlePalette) return std::nullopt;
  return address + h.pixelDataOffset;
}

}  // namespace quill
