// Quality of colour reduction: for each PNG named on standard input (one a line, "ORIGINAL
// OTHER", OTHER being another quantiser's result for the same count), the PSNR of our
// reduction to K colours and of OTHER against ORIGINAL, and the medians of both. Pictures
// with no more than K colour-and-alpha pairs are left out: every quantiser gives them back
// exactly.
//
// PSNR is taken over red, green and blue weighted by alpha, and alpha itself, so that colours
// under transparent pixels count for nothing, as on the screen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/Error.h"
#include "picture/PngPicture.h"
#include "replace/Quantise.h"

using namespace quill;

namespace {

double Psnr(const PngPicture& a, const PngPicture& b) {
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const double aa = a.AlphaRow(y)[x], ba = b.AlphaRow(y)[x];
      for (int c = 0; c < 3; ++c) {
        const double d = a.RgbRow(y)[3 * x + c] * aa / 255 - b.RgbRow(y)[3 * x + c] * ba / 255;
        sum += d * d;
      }
      sum += (aa - ba) * (aa - ba);
    }
  }
  const double mse = sum / (4.0 * a.Width() * a.Height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s K < pairs\n", argv[0]);
    return 2;
  }
  const int k = std::stoi(argv[1]);
  std::vector<double> ours, theirs;
  std::string original, other;
  int worse = 0;
  while (std::cin >> original >> other) {
    try {
      PngPicture in, them;
      in.LoadPngFile(original);
      in.AddAlpha();
      them.LoadPngFile(other);
      them.AddAlpha();
      Quantiser q(in);
      if (q.RgbaCount() <= k) continue;
      const PngPicture mine = q.Reduce(k);
      ours.push_back(Psnr(in, mine));
      theirs.push_back(Psnr(in, them));
      if (ours.back() < theirs.back() - 1) ++worse;
    } catch (const QuillError& e) {
      std::fprintf(stderr, "%s: %s\n", original.c_str(), e.what());
    }
  }
  std::printf("K=%d pictures=%zu ours=%.2f dB other=%.2f dB gap=%.2f dB worse_by_1dB=%d\n", k,
              ours.size(), Median(ours), Median(theirs), Median(theirs) - Median(ours), worse);
  return 0;
}
