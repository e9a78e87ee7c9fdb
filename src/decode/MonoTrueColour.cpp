// The two kinds without a palette: one bit per pixel, and three colour bytes per pixel.
#include <array>
#include <vector>

#include "decode/DecoderFrame.h"
#include "session/Session.h"

namespace quill {

namespace {
bool StartsWithIcon(const std::string& caption) {
  return caption.rfind("ICON", 0) == 0;
}
}  // namespace

void DecodeMonoBitmap(Session& s, std::uint32_t a) {
  const std::uint32_t w = s.image.ReadU8(a + 1);
  const std::uint32_t h = s.image.ReadU8(a + 2);
  const std::uint32_t start =
      a + 6 + (StartsWithIcon(s.tabCaptions[static_cast<std::size_t>(s.activeTab)]) ? 1 : 0);
  OpenDecoderFrame(s, w, h);
  if (w == 0 || h == 0) {
    ReportLimit(s, "width or height is 0");
    CloseDecoderFrame(s);
    return;
  }
  // At most 255 x 255 pixels: 8,129 bytes of bits.
  std::array<std::uint8_t, (255 * 255 + 7) / 8> bits;
  const std::uint32_t count = w * h;
  s.image.ReadBytes(start, bits.data(), (count + 7) / 8);
  PngPicture& pic = s.currentPicture;
  std::uint32_t n = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = pic.RgbRow(static_cast<int>(y));
    for (std::uint32_t x = 0; x < w; ++x, ++n) {
      const std::uint8_t v = ((bits[n >> 3] >> (n & 7)) & 1) ? 0x00 : 0xFF;
      row[3 * x] = v;
      row[3 * x + 1] = v;
      row[3 * x + 2] = v;
    }
  }
  CloseDecoderFrame(s);
}

void DecodeTrueColour24(Session& s, std::uint32_t a) {
  const std::uint32_t w = s.image.ReadU16(a + 1);
  const std::uint32_t h = s.image.ReadU16(a + 3);
  const bool decodable = OpenDecoderFrame(s, w, h);
  if (decodable && w > 0 && h > 0) {
    PngPicture& pic = s.currentPicture;
    const std::uint32_t rowBytes = 3 * w;
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t at = a + 11 + rowBytes * y;
      const std::uint8_t* src = s.image.Span(at, rowBytes);
      if (src == nullptr) {
        scratch.resize(rowBytes);
        s.image.ReadBytes(at, scratch.data(), rowBytes);
        src = scratch.data();
      }
      std::uint8_t* dst = pic.RgbRow(static_cast<int>(y));
      // Stored blue, green, red.
      for (std::uint32_t x = 0; x < w; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  ReportStatistics(s, 0, 0, 0);
  if (w == 0 || h == 0) ReportLimit(s, "width or height is 0");
  CloseDecoderFrame(s);
}

}  // namespace quill
