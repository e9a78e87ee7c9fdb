#include "session/Session.h"

namespace quill {

Session::Session(std::uint32_t regionSize) : image(regionSize) {
  image.SetBaseAddress(DefaultBaseAddress);
  static const char* const Titles[] = {"Xsz", "Ysz", "Type", "RLE", "PALsz", "IMG_adr", "IMG_sz"};
  for (int c = 1; c <= 7; ++c) grid.SetCell(c, 0, Titles[c - 1]);
  previewBitmap.Resize(176, 220);
  previewBitmap.Fill(panel3Colour);
}

}  // namespace quill
