/*
 * Classifies a stored picture by its first byte and sends it to the decoder for that kind. The
 * click handler takes the address from the grid's current row and computes where the run-length
 * stream starts from header bytes alone, without decoding.
 */
#include "decode/ShowPicture.h"

#include "decode/DecoderFrame.h"
#include "session/Errors.h"
#include "session/Session.h"
#include "session/Text.h"

namespace quill {

PictureKind KindOf(std::uint8_t k) {
  if (k == 0x00) return PictureKind::MonoBitmap;
  if (k == 0x0F) return PictureKind::TrueColour24;
  // Only the low four bits count here, so 0x0E and 0x1E both match; 0x1F falls through to
  // PackedPalette, as does every other unmatched value.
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

void ShowPicture(Session& s, std::uint32_t address) {
  s.memo6.clear();
  switch (KindOf(s.image.ReadU8(address))) {
    case PictureKind::MonoBitmap:
      DecodeMonoBitmap(s, address);
      break;
    case PictureKind::TrueColour24:
      DecodeTrueColour24(s, address);
      break;
    case PictureKind::RlePalette:
      DecodeRlePalette(s, address);
      break;
    case PictureKind::PackedPalette:
      DecodePackedPalette(s, address);
      break;
  }
}

std::optional<std::uint32_t> RleDataAddress(const Session& s, std::uint32_t a) {
  const std::uint8_t k = s.image.ReadU8(a);
  if ((k & 0x0F) != 0x0E) return std::nullopt;
  // Byte 12 holds the palette entry count less one, at three bytes an entry.
  std::uint32_t r = a + 13 + 3 * (s.image.ReadU8(a + 12) + 1u);
  // A nonzero high nibble means an alpha table: its count byte, then count plus one entries. With
  // bytes 12 and 13 holding 3 and 1, the stream starts at a + 25 + 3 = a + 28.
  if ((k & 0xF0) != 0) r += s.image.ReadU8(a + 13) + 2u;
  return r;
}

void calcRLEDATAADR1Click(Session& s) {
  const std::uint32_t address = CellToAddress(s.grid.Cell(8, s.grid.CurrentRow()));
  const auto r = RleDataAddress(s, address);
  if (!r) {
    throw QuillError("The picture at " + Hex(address, 8) +
                     " is not a run-length palette picture; it has no RLE data address");
  }
  s.SetClipboardText(Hex(*r, 8));
  s.SetClipboardText(Hex(*r, 8));
}

}  // namespace quill
