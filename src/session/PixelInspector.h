// What the pixel inspector shows of the picture in the preview: a pixel's colour and alpha,
// its palette index, and the palette of a palette picture.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quill {

struct Session;

// The palette of the current row's picture as its last decode read it (colour values, red in
// bits 0-7), entries 0 to N; empty for a mono or true-colour picture, or when none is shown.
std::vector<std::uint32_t> CurrentPalette(const Session& s);

struct PixelInfo {
  int x = 0, y = 0;
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  // The first palette entry of the pixel's colour (palette pictures only).
  std::optional<int> paletteIndex;
};

// The pixel at x, y of the picture shown; nothing outside it or when none is shown.
std::optional<PixelInfo> InspectPixel(const Session& s, int x, int y);

}  // namespace quill
