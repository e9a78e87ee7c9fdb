// Decoding a picture at a flash address into CurrentPicture, the preview, Label2 and the
// report in Memo6, for all four storage kinds.
#pragma once

#include <cstdint>
#include <optional>

namespace quill {

struct Session;

enum class PictureKind { MonoBitmap, TrueColour24, RlePalette, PackedPalette };

// Pictures larger than this are placed and sized but not decoded.
inline constexpr std::uint64_t MaxPicturePixels = 1ull << 22;

PictureKind KindOf(std::uint8_t kindByte);
const char* KindName(PictureKind kind);

void ShowPicture(Session& s, std::uint32_t address);

// The flash address of the run-length stream of the picture at address, or nothing when it
// is not a run-length palette picture. Puts nothing on the clipboard.
std::optional<std::uint32_t> RleDataAddress(const Session& s, std::uint32_t address);

// "calc_RLE_DATA_ADR": the run-length data address of the current row's picture, as 8 hex
// digits on the clipboard. Raises the conversion message for an empty cell, and a message
// for a picture of another kind (the clipboard is unchanged then).
void calcRLEDATAADR1Click(Session& s);

}  // namespace quill
