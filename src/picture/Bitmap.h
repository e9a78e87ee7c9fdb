// A 24-bit bitmap (the preview that Image1 shows): red, green, blue bytes per pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace quill {

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, rows from the top

  // Sets the size; the content is undefined until filled.
  void Resize(int w, int h);
  // Fills every pixel with a colour value (red in bits 0-7).
  void Fill(std::uint32_t colour);
  std::uint32_t Pixel(int x, int y) const;
};

}  // namespace quill
