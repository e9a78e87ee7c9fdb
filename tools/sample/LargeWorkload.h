// A firmware image the size of a real one, for benchmarks and for tests of whole-image runs:
// many packs of a few hundred pictures each, drawn like device artwork (gradients,
// anti-aliased edges and alpha, 2 to 256 colours, screens up to 240 x 320), about three
// quarters of them in the run-length palette form, the rest packed palette, mono glyphs and
// a few true-colour photos. Nothing is noise: its compression behaves like artwork's.
#pragma once

#include <cstdint>
#include <vector>

namespace quill::sample {

struct LargeWorkloadOptions {
  int packs = 23;             // 1 to 23; the anchor pack is always among them
  int picturesPerPack = 300;  // at the defaults: 6,900 pictures, 39.5 million pixels
  std::uint32_t seed = 1;     // the same seed draws the same image
  // Erased bytes (0xFF) after each pack's pictures, as a flash keeps between the firmware's
  // parts: room for pictures that grow. 0 at the default, so that the image is packed tight.
  std::uint32_t erasedAfterPack = 0;
};

// The image's bytes (base 0x44000000, at most 32,000,000 bytes).
std::vector<std::uint8_t> BuildLargeWorkload(const LargeWorkloadOptions& options = {});

}  // namespace quill::sample
