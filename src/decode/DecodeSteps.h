// The steps the four decoders share (inside the decode folder only).
#pragma once

#include <cstdint>
#include <string>

#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"

namespace quill::decode {

// Everything one decode reads and writes.
struct Job {
  const FirmwareImage& image;
  std::uint32_t address;
  const DecodeOptions& options;
  Palette& palette;
  PixelBitBuffer& bits;
  PngPicture& picture;
  DecodeResult& result;
};

// Sizes the picture at the header's size, opaque (unless the decoder sets every alpha byte
// itself), or 0 x 0 with a report line when it is too large to decode. Returns whether it
// fits.
bool OpenFrame(Job& job, bool setsEveryAlpha = false);
void ReportLimit(Job& job, unsigned limit, const std::string& what);
// The three statistics lines.
void ReportStatistics(Job& job, std::uint32_t maxTransparency, std::uint32_t maxPalette,
                      std::uint32_t equalCount);

void DecodeMonoBitmap(Job& job);
void DecodeTrueColour24(Job& job);
void DecodeRlePalette(Job& job);
void DecodePackedPalette(Job& job);

}  // namespace quill::decode
