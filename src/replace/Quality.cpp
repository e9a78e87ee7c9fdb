#include "replace/Quality.h"

#include <algorithm>
#include <cmath>

#include "picture/PngPicture.h"

namespace quill {

namespace {

// The quantiser's curve gives the error at which each quality begins in its own units (colour
// from 0 to 1); one of those is 65536 / 6 of ours, as its command-line tool converts them.
constexpr double UnitsPerQuantiserUnit = 65536.0 / 6.0;

double QuantiserMse(int quality) {
  const double q = quality;
  const double extraLowQualityFudge = std::max(0.0, 0.016 / (0.001 + q) - 0.001);
  return extraLowQualityFudge + 2.5 / std::pow(210.0 + q, 1.2) * (100.1 - q) / 100.0;
}

}  // namespace

double MseOfQuality(int quality) {
  if (quality <= 0) return HUGE_VAL;
  if (quality >= 100) return 0;
  return QuantiserMse(quality) * UnitsPerQuantiserUnit;
}

int QualityOfMse(double mse) {
  // A little above each threshold counts as reaching it, so that the same error reads the
  // same quality on every system; the quantiser's own scale does the same. 100 takes what
  // the curve allows at 100 (a slight rounding of a few pixels), not only an error of 0.
  constexpr double Epsilon = 0.000001 * UnitsPerQuantiserUnit;
  if (mse <= QuantiserMse(100) * UnitsPerQuantiserUnit + Epsilon) return 100;
  for (int q = 99; q > 0; --q) {
    if (mse <= MseOfQuality(q) + Epsilon) return q;
  }
  return 0;
}

double PsnrOfMse(double mse) {
  return mse <= 0 ? 0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

PictureQuality MeasureQuality(const PngPicture& given, const PngPicture& written) {
  PictureQuality r;
  if (given.Width() != written.Width() || given.Height() != written.Height()) {
    r.quality = 0;
    r.mse = 255.0 * 255.0;
    r.psnr = PsnrOfMse(r.mse);
    return r;
  }
  const int w = given.Width(), h = given.Height();
  // Sums of whole numbers: the same on every system, whatever the order of additions.
  std::uint64_t sum = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* a = given.RgbRow(y);
    const std::uint8_t* b = written.RgbRow(y);
    const std::uint8_t* aa = given.HasAlpha() ? given.AlphaRow(y) : nullptr;
    const std::uint8_t* ba = written.HasAlpha() ? written.AlphaRow(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      const int alphaA = aa != nullptr ? aa[x] : 255, alphaB = ba != nullptr ? ba[x] : 255;
      for (int c = 0; c < 3; ++c) {
        // Over black: colour times alpha; over white, 255 - alpha more. In 255ths of a step.
        const std::int64_t black = static_cast<std::int64_t>(a[3 * x + c]) * alphaA -
                                   static_cast<std::int64_t>(b[3 * x + c]) * alphaB;
        const std::int64_t white = black + 255 * static_cast<std::int64_t>(alphaB - alphaA);
        sum += static_cast<std::uint64_t>(std::max(black * black, white * white));
      }
    }
  }
  const double pixels = static_cast<double>(w) * static_cast<double>(h);
  r.mse = pixels > 0 ? static_cast<double>(sum) / (255.0 * 255.0) / (3.0 * pixels) : 0;
  r.psnr = PsnrOfMse(r.mse);
  r.quality = QualityOfMse(r.mse);
  return r;
}

}  // namespace quill
