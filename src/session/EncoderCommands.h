// The window's encoder command: a PNG encoded into the run-length palette form, written to
// two scratch files, placed in the image in memory at a fixed address and shown from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decode/DecodePicture.h"

namespace quill {

struct Session;
class PngPicture;

// Where the encoder places its picture in the image (in memory only).
inline constexpr std::uint32_t EncoderTarget = 0x45700000u;

// Encodes, writes folder + "tst1.obj" and "tst.obj", places the bytes at EncoderTarget,
// points column 8 of the current row at it and shows it. Every limit is checked before
// anything is written. Returns n, the encoded picture's length; shown, when given, receives
// what showing it gave.
std::size_t EncodePicture(Session& s, const PngPicture& picture, const std::string& folder,
                          DecodeResult* shown = nullptr);

// "load pic": path is what the picture dialog chose (nothing when cancelled).
void LoadPicture(Session& s, const std::optional<std::string>& path, const std::string& folder);

}  // namespace quill
