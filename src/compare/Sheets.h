// Pictures of a comparison and of a map: the changed pictures before and after, side by side;
// the flash as a strip of rows.
#pragma once

#include "compare/FlashMap.h"
#include "compare/ImageDiff.h"
#include "picture/PngPicture.h"

namespace quill {

// The most pixels a sheet or strip takes; a sheet draws the pictures that fit and says how
// many it left out.
inline constexpr std::uint64_t MaxSheetPixels = 1ull << 25;

// Each changed picture of diff (made with keepPictures) before and after on a checkerboard,
// labelled with its pack, ID and change; small pictures enlarged by a whole factor.
PngPicture DiffSheet(const ImageDiff& diff);

// One row per 64 KiB of the image, one pixel per 128 bytes, coloured by what lies there (a
// structure over a few bytes still shows), addresses every MiB, a legend below.
PngPicture MapStrip(const FlashMap& map);

}  // namespace quill
