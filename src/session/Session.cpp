#include "session/Session.h"

namespace quill {

namespace {
constexpr std::size_t ReadPadding = 16;
}

Session::Session(std::uint32_t regionSize)
    : image(regionSize),
      pixelBitBuffer(new std::uint8_t[PixelBitBufferSize + ReadPadding]()),
      bitBuffer(new std::uint8_t[BitBufferSize + ReadPadding]()),
      encodedPicture(new std::uint8_t[EncodedPictureSize]()) {
  image.SetBaseAddress(DefaultBaseAddress);
  static const char* const Titles[] = {"Xsz", "Ysz", "Type", "RLE", "PALsz", "IMG_adr", "IMG_sz"};
  for (int c = 1; c <= 7; ++c) grid.SetCell(c, 0, Titles[c - 1]);
  previewBitmap.Resize(176, 220);
  previewBitmap.Fill(panel3Colour);
}

}  // namespace quill
