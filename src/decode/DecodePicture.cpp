/*
 * Reads a picture's header, gathers all that one decode reads and writes into a Job, and hands it
 * to the decoder for the header's kind. The decoders call back into the shared steps here:
 * OpenFrame sizes the picture before pixels are written, and the report steps append lines to the
 * result. The Job holds references, so what a decoder notes is in the DecodeResult returned at the
 * end.
 */
#include "decode/DecodePicture.h"

#include "base/Text.h"
#include "decode/DecodeSteps.h"

namespace quill {

namespace decode {

bool OpenFrame(Job& job, bool setsEveryAlpha) {
  const std::uint32_t w = job.result.header.width, h = job.result.header.height;
  // A picture of exactly the limit passes: 2048 x 2048 is 4,194,304 pixels, which is 1 << 22.
  const bool fits = static_cast<std::uint64_t>(w) * h <= MaxPicturePixels;
  // A decoder that passes setsEveryAlpha must write the alpha of every pixel, even those it has no
  // data for.
  job.picture.Reset(fits ? static_cast<int>(w) : 0, fits ? static_cast<int>(h) : 0,
                    !setsEveryAlpha);
  if (!fits) {
    ReportLimit(
        job, LimitTooManyPixels,
        "more than " + Dec(static_cast<std::uint32_t>(MaxPicturePixels)) + " pixels; not decoded");
  }
  return fits;
}

void ReportLimit(Job& job, unsigned limit, const std::string& what) {
  job.result.limits |= limit;
  job.result.report.push_back("Beyond limits: " + what);
}

void ReportStatistics(Job& job, std::uint32_t maxTransparency, std::uint32_t maxPalette,
                      std::uint32_t equalCount) {
  auto& r = job.result.report;
  r.push_back("Max Used Transp. : " + Hex(maxTransparency, 2));
  r.push_back("Max Used Pal : " + Hex(maxPalette, 2));
  r.push_back("equials : " + Hex(equalCount, 2));
}

}  // namespace decode

std::string DecodeResult::EmptyReason() const {
  if (limits & LimitEmpty) return "width or height is 0";
  if (limits & LimitTooManyPixels) {
    return "more than " + Dec(static_cast<std::uint32_t>(MaxPicturePixels)) +
           " pixels, beyond the decoder's limit";
  }
  return "";
}

bool IsIconPackName(const std::string& name) {
  // Searching backwards from position 0 can match only at the start of the name; the comparison is
  // case-sensitive.
  return name.rfind("ICON", 0) == 0;
}

DecodeResult DecodePicture(const FirmwareImage& image, std::uint32_t address,
                           const DecodeOptions& options, Palette& palette, PixelBitBuffer& bits,
                           PngPicture& picture) {
  DecodeResult result;
  result.header = ReadPictureHeader(image, address);
  decode::Job job{image, address, options, palette, bits, picture, result};
  switch (result.header.kind) {
    case PictureKind::MonoBitmap:
      decode::DecodeMonoBitmap(job);
      break;
    case PictureKind::TrueColour24:
      decode::DecodeTrueColour24(job);
      break;
    case PictureKind::RlePalette:
      decode::DecodeRlePalette(job);
      break;
    case PictureKind::PackedPalette:
      decode::DecodePackedPalette(job);
      break;
  }
  return result;
}

}  // namespace quill
