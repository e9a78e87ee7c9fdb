// Reducing the colours of a picture for the palette form, with a perceptual quantiser
// (libimagequant) that treats colour and alpha together.
#pragma once

#include <cstdint>
#include <memory>

namespace quill {

class PngPicture;

// The most colours the run-length palette form holds, and the fewest a reduction gives.
inline constexpr int MaxPaletteColours = 256;
inline constexpr int MinReducedColours = 2;

// The distinct colour values of the picture (alpha aside), as the encoder counts them; counting
// stops at limit + 1. Costs one pass and no allocation per pixel.
int CountColours(const PngPicture& picture, int limit = MaxPaletteColours);

// One picture prepared for reductions to several colour counts. A picture of more than 256
// colour-and-alpha pairs is first reduced to at most 256 by the quantiser over all its pixels
// (once, the costly step); every count below that is then chosen by the quantiser over those
// entries weighted by their pixel counts, and each entry takes the colour the quantiser maps it
// to. So trying every count from 256 down costs a few milliseconds per count, not an analysis
// of the whole picture each time.
class Quantiser {
 public:
  explicit Quantiser(const PngPicture& picture);
  ~Quantiser();
  Quantiser(const Quantiser&) = delete;
  Quantiser& operator=(const Quantiser&) = delete;

  // Colour-and-alpha pairs of the picture, counted up to MaxPaletteColours + 1.
  int RgbaCount() const { return rgbaCount_; }
  // How many entries the counts below 256 are chosen from: the picture's own pairs, or what the
  // first stage left. Every count at or above it gives the same pixels.
  int EntryCount();

  // The picture with at most k colour-and-alpha entries (k from 2 to 256): the picture itself
  // when it holds no more than k pairs. Without dithering: dither noise would undo the runs the
  // palette form compresses, and small interface pictures show it. The same picture and k give
  // the same pixels. Raises a message when the quantiser fails.
  PngPicture Reduce(int k);

 private:
  struct Entries;
  void FirstStage();
  const PngPicture& picture_;
  int rgbaCount_ = 0;
  std::unique_ptr<Entries> entries_;  // made by the first reduction
};

// One reduction to at most k colours (Quantiser(picture).Reduce(k)).
PngPicture QuantisePicture(const PngPicture& picture, int k);

}  // namespace quill
