/*
 * Sets up a session's preview before a decoder's pixel loop and composes it afterwards.
 * OpenDecoderFrame has to come first, because it clears the report the other steps append to and
 * sizes both pictures; CloseDecoderFrame then draws currentPicture over the background left in
 * previewBitmap.
 */
#include "decode/DecoderFrame.h"

#include "decode/ShowPicture.h"
#include "session/Session.h"
#include "session/Text.h"

namespace quill {

bool OpenDecoderFrame(Session& s, std::uint32_t w, std::uint32_t h) {
  s.memo6.clear();
  // Centred on (92, 110): 100 x 50 gives left 42 and top 85. Placement and label keep the header's
  // size even when the picture is too large.
  s.image1 = Rect{92 - static_cast<int>(w / 2), 110 - static_cast<int>(h / 2), static_cast<int>(w),
                  static_cast<int>(h)};
  s.label2 = Dec(w) + " : " + Dec(h);
  const bool fits = static_cast<std::uint64_t>(w) * h <= MaxPicturePixels;
  // The whole preview is painted with the background before composing, so that nothing of
  // an earlier picture shows through transparent pixels.
  s.previewBitmap.Resize(fits ? static_cast<int>(w) : 0, fits ? static_cast<int>(h) : 0);
  s.previewBitmap.Fill(s.panel3Colour);
  // Takes size and starting pixels from the preview, so it must follow Resize and Fill.
  s.currentPicture.AssignFromBitmap(s.previewBitmap);
  s.currentPicture.AddAlpha();
  if (!fits) {
    ReportLimit(s, "more than " + Dec(static_cast<std::uint32_t>(MaxPicturePixels)) +
                       " pixels; not decoded");
  }
  return fits;
}

void CloseDecoderFrame(Session& s) {
  s.currentPicture.CopyToBitmap(s.previewBitmap);
}

void ReportLimit(Session& s, const std::string& what) {
  s.memo6.push_back("Beyond limits: " + what);
}

void ReportStatistics(Session& s, std::uint32_t maxTransparency, std::uint32_t maxPalette,
                      std::uint32_t equalCount) {
  s.memo6.push_back("Max Used Transp. : " + Hex(maxTransparency, 2));
  s.memo6.push_back("Max Used Pal : " + Hex(maxPalette, 2));
  s.memo6.push_back("equials : " + Hex(equalCount, 2));
}

}  // namespace quill
