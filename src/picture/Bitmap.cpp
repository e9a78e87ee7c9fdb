/*
 * Sizes, fills and reads a picture of packed three-byte pixels.
 */
#include "picture/Bitmap.h"

#include <algorithm>

namespace quill {

void Bitmap::Resize(int w, int h) {
  width = w;
  height = h;
  rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
}

void Bitmap::Fill(std::uint32_t colour) {
  const std::uint8_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  // Equal channels make every byte the same, so a grey such as 0x808080 needs no pixel loop.
  if (r == g && g == b) {
    std::fill(rgb.begin(), rgb.end(), r);
    return;
  }
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
}

std::uint32_t Bitmap::Pixel(int x, int y) const {
  // Outside the bitmap the result is 0, which black gives too.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return rgb[i] | (rgb[i + 1] << 8) | (static_cast<std::uint32_t>(rgb[i + 2]) << 16);
}

}  // namespace quill
