// The steps every decoder shares around its pixel loop.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct Session;

// Clears the report, places Image1, sizes the preview and CurrentPicture at w x h over the
// background colour, opaque, and sets Label2. Returns false (and leaves both at 0 x 0) for a
// picture too large to decode.
bool OpenDecoderFrame(Session& s, std::uint32_t w, std::uint32_t h);
// Draws CurrentPicture over the preview by its alpha.
void CloseDecoderFrame(Session& s);
// The extra report line of a picture beyond the data model's limits.
void ReportLimit(Session& s, const std::string& what);
// The three statistics lines.
void ReportStatistics(Session& s, std::uint32_t maxTransparency, std::uint32_t maxPalette,
                      std::uint32_t equalCount);

void DecodeMonoBitmap(Session& s, std::uint32_t address);
void DecodeTrueColour24(Session& s, std::uint32_t address);
void DecodeRlePalette(Session& s, std::uint32_t address);
void DecodePackedPalette(Session& s, std::uint32_t address);

}  // namespace quill
