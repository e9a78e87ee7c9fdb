// The palette the decoder carries from picture to picture: a palette picture sets entries 0 to
// N from its own bytes, and a later one may show entries it does not set.
#pragma once

#include <array>
#include <cstdint>

#include "decode/DecodePicture.h"
#include "decode/PictureHeader.h"

namespace quill {

// What decoding the picture at start does to palette, without decoding it. read(k) gives the
// byte at offset k from the image's base (0 outside).
template <class Read>
void CarryPalette(Palette& palette, std::uint64_t start, const Read& read) {
  std::array<std::uint8_t, PictureHeader::Bytes> head{};
  for (std::size_t k = 0; k < head.size(); ++k) head[k] = read(start + k);
  const PictureHeader h = ParsePictureHeader(head);
  if (h.kind != PictureKind::RlePalette && h.kind != PictureKind::PackedPalette) return;
  for (std::uint32_t k = 0; k <= h.lastPaletteIndex; ++k) {
    const std::uint64_t at = start + h.paletteOffset + 3ull * k;
    palette[k] = static_cast<std::uint32_t>(read(at)) << 16 |
                 static_cast<std::uint32_t>(read(at + 1)) << 8 | read(at + 2);
  }
}

}  // namespace quill
