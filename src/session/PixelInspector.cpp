/*
 * Tells the colour, alpha and palette index of one pixel of the current picture. Colours come from
 * the decoded picture, while the palette is read afresh from the image at the address in the
 * current grid row, so that row must be the picture shown.
 */
#include "session/PixelInspector.h"

#include <algorithm>

#include "base/Text.h"
#include "decode/PictureHeader.h"
#include "session/CurrentRow.h"
#include "session/Session.h"

namespace quill {

std::vector<std::uint32_t> CurrentPalette(const Session& s) {
  const int row = s.grid.CurrentRow();
  if (!IsListedRow(s, row) || s.currentPicture.Width() == 0) return {};
  const std::uint32_t address = CellToAddress(s.grid.Cell(GridColumn::Address, row));
  const PictureHeader h = ReadPictureHeader(s.image, address);
  if (h.kind != PictureKind::PackedPalette && h.kind != PictureKind::RlePalette) return {};
  // Read from the picture's own entries, as its decode reads them.
  const std::uint32_t n = std::min<std::uint32_t>(h.lastPaletteIndex + 1, 256);
  std::vector<std::uint32_t> palette(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    palette[k] = s.image.ReadU24BE(address + h.paletteOffset + 3 * k);
  }
  return palette;
}

std::optional<PixelInfo> InspectPixel(const Session& s, int x, int y) {
  const PngPicture& p = s.currentPicture;
  if (x < 0 || y < 0 || x >= p.Width() || y >= p.Height()) return std::nullopt;
  PixelInfo info;
  info.x = x;
  info.y = y;
  const std::uint32_t colour = p.PixelColour(x, y);
  // Red is the lowest byte: 0x332211 gives red 0x11, green 0x22 and blue 0x33.
  info.red = static_cast<std::uint8_t>(colour);
  info.green = static_cast<std::uint8_t>(colour >> 8);
  info.blue = static_cast<std::uint8_t>(colour >> 16);
  info.alpha = p.HasAlpha() ? p.AlphaRow(y)[x] : 255;
  const std::vector<std::uint32_t> palette = CurrentPalette(s);
  // When a colour occurs twice in the palette, the lowest index is given.
  const auto found = std::find(palette.begin(), palette.end(), colour & 0xFFFFFF);
  if (found != palette.end()) info.paletteIndex = static_cast<int>(found - palette.begin());
  return info;
}

}  // namespace quill
