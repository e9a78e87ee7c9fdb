// Showing a picture: the decode into CurrentPicture with its report, size label and clipboard
// text, the preview composed over the background, and the commands that show it again.
#pragma once

#include <cstdint>
#include <optional>

#include "decode/DecodePicture.h"

namespace quill {

struct Session;

// Decodes the picture at address (the active tab's name says whether it is an icon pack)
// into the current picture, places it in the preview, sets the size text and picture report, puts a
// run-length picture's data address on the clipboard, and composes the preview over the background
// colour. Returns the decoder's result, its report lines moved to the picture report.
DecodeResult ShowPicture(Session& s, std::uint32_t address);

// "calc_RLE_DATA_ADR": the run-length data address of the current row's picture, as 8 hex
// digits on the clipboard. Raises the conversion message for an empty cell, and a message
// for a picture of another kind (the clipboard is unchanged then).
void CopyRleDataAddress(Session& s);

// Inverts the background colour and shows the current row's picture again.
void InvertBackground(Session& s);
// colour is what the colour chooser confirmed (nothing when cancelled); shows the current
// row's picture again either way.
void ChooseBackground(Session& s, std::optional<std::uint32_t> colour);

}  // namespace quill
