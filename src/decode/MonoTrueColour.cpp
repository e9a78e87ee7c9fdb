// The two kinds without a palette: one bit per pixel, and three colour bytes per pixel.
#include <array>
#include <vector>

#include "decode/DecodeSteps.h"

namespace quill::decode {

void DecodeMonoBitmap(Job& job) {
  const std::uint32_t w = job.result.header.width, h = job.result.header.height;
  const std::uint32_t start =
      job.address + HeaderOffset::MonoPixels + (job.options.iconPack ? 1 : 0);
  // The result can be ignored: one-byte sides give at most 65,025 pixels, well under
  // MaxPicturePixels.
  OpenFrame(job);
  if (w == 0 || h == 0) {
    ReportLimit(job, LimitEmpty, "width or height is 0");
    return;
  }
  // At most 255 x 255 pixels: 8,129 bytes of bits, least significant bit first.
  std::array<std::uint8_t, (255 * 255 + 7) / 8> bits;
  const std::uint32_t count = w * h;
  // Rounds up to whole bytes, so 10 pixels read 2. The array starts uninitialised, and the loop
  // below looks only at bits filled here.
  job.image.ReadBytes(start, bits.data(), (count + 7) / 8);
  PngPicture& pic = job.picture;
  // Runs on across rows, which are not padded to whole bytes: at width 10, the second row starts
  // at bit 2 of byte 1.
  std::uint32_t n = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = pic.RgbRow(static_cast<int>(y));
    for (std::uint32_t x = 0; x < w; ++x, ++n) {
      // A set bit is black, a clear one white.
      const std::uint8_t v = ((bits[n >> 3] >> (n & 7)) & 1) ? 0x00 : 0xFF;
      row[3 * x] = v;
      row[3 * x + 1] = v;
      row[3 * x + 2] = v;
    }
  }
}

void DecodeTrueColour24(Job& job) {
  const std::uint32_t w = job.result.header.width, h = job.result.header.height;
  const bool decodable = OpenFrame(job);
  if (decodable && w > 0 && h > 0) {
    PngPicture& pic = job.picture;
    const std::uint32_t rowBytes = 3 * w;
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t at = job.address + HeaderOffset::TrueColourPixels + rowBytes * y;
      // Span gives a row in place where it can; on null the row is copied through ReadBytes, which
      // supplies 0 for bytes outside the image. The scratch buffer is allocated only in that case
      // and keeps one size for the whole picture.
      const std::uint8_t* src = job.image.Span(at, rowBytes);
      if (src == nullptr) {
        scratch.resize(rowBytes);
        job.image.ReadBytes(at, scratch.data(), rowBytes);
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
  // Reported even when nothing was decoded; without a palette or alpha all three figures are 0.
  ReportStatistics(job, 0, 0, 0);
  if (w == 0 || h == 0) ReportLimit(job, LimitEmpty, "width or height is 0");
}

}  // namespace quill::decode
