// Reducing the colours of a picture for the palette form, with a perceptual quantiser
// (libimagequant) that treats colour and alpha together.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace quill {

class PngPicture;

// The most colours the run-length palette form holds, and the fewest a reduction gives.
inline constexpr int MaxPaletteColours = 256;
inline constexpr int MinReducedColours = 2;

// The distinct colour values of the picture (alpha aside), as the encoder counts them; counting
// stops at limit + 1. Costs one pass and no allocation per pixel.
int CountColours(const PngPicture& picture, int limit = MaxPaletteColours);

// One picture prepared for reductions to several colour counts: each count is chosen by the
// quantiser over the picture's own pixels (never over an earlier reduction, which would lose
// what that reduction merged), with alpha 0 kept and, unless asked for, no dithering.
class Quantiser {
 public:
  explicit Quantiser(const PngPicture& picture, bool dither = false);
  ~Quantiser();
  Quantiser(const Quantiser&) = delete;
  Quantiser& operator=(const Quantiser&) = delete;

  // Colour-and-alpha pairs of the picture, counted up to MaxPaletteColours + 1.
  int RgbaCount() const { return rgbaCount_; }

  // The picture with at most k colour-and-alpha entries (k from 2 to 256): the picture itself
  // when it holds no more than k pairs. Dither noise would undo the runs the palette form
  // compresses, so it is only there when asked for. The same picture and k give the same
  // pixels, from this quantiser or another. Raises a message when the quantiser fails.
  PngPicture Reduce(int k);
  // The quality (Quality.h) of the reduction to k against the picture.
  int Quality(int k);
  // A quick reduction to k for searches: the same straight path with the quantiser's fastest
  // settings, about five times quicker and a little worse.
  PngPicture Probe(int k);

 private:
  struct Liq;
  PngPicture Run(int k, bool quick);
  const PngPicture& picture_;
  bool dither_ = false;
  int rgbaCount_ = 0;
  std::unique_ptr<Liq> liq_;  // the picture as the quantiser holds it, made at the first need
  std::map<int, int> quality_;
};

// One reduction to at most k colours (Quantiser(picture).Reduce(k)).
PngPicture QuantisePicture(const PngPicture& picture, int k, bool dither = false);

}  // namespace quill
