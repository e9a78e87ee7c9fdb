// How close a written picture comes to the one given, as a person sees it: one measure for the
// command line, the window's preview and the page, on the 0 to 100 scale of the quality floor.
#pragma once

#include <cstdint>

namespace quill {

class PngPicture;

// The error of a reduction. Each pixel is seen over black and over white, and the larger of
// the two differences counts for each of red, green and blue: colour under fully transparent
// pixels does not count, colour under faint ones counts as little as it shows, and a changed
// alpha counts as much as the colour it lets through.
struct PictureQuality {
  // 0 to 100: the quantiser's scale (libimagequant's curve of quality against mean squared
  // error); 100 only for pixels that look the same. Where each quality begins, in peak
  // signal-to-noise ratio: 99 at 53.2 dB, 95 at 46.5 dB, 90 at 43.5 dB, 80 (the default floor)
  // at 40.3 dB, 70 at 38.4 dB, 60 at 36.9 dB, 50 at 35.8 dB, 40 at 34.7 dB, 20 at 33.1 dB, 10
  // at 31.6 dB, 1 at 25 dB; below that it reads 0. 45 dB reads 92, 40 dB 78.
  int quality = 100;
  // The mean squared error per channel, in 8-bit steps squared (0: the same as seen).
  double mse = 0;
  // 10 log10(255^2 / mse) in decibels; for the same pixels as seen, Exact() and psnr 0.
  double psnr = 0;
  bool Exact() const { return mse == 0; }
};

// The quality of written against given (both with alpha or opaque, of one size); a picture of
// another size reads quality 0.
PictureQuality MeasureQuality(const PngPicture& given, const PngPicture& written);

// The scale itself: the quality that a mean squared error per channel reads as, and the error
// at which a quality begins.
int QualityOfMse(double mse);
double MseOfQuality(int quality);

// The peak signal-to-noise ratio of an error, in decibels (0 for no error).
double PsnrOfMse(double mse);

}  // namespace quill
