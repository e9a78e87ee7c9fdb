// Short labels drawn into pictures (sheets, maps) in a 5 x 7 font of capitals, digits and
// common signs: small letters are drawn as capitals, other characters as '?'.
#pragma once

#include <cstdint>
#include <string_view>

namespace quill {

class PngPicture;

inline constexpr int LabelGlyphHeight = 7;
// The width of a label at scale (a glyph is 5 pixels and a space apart, times scale).
int LabelWidth(std::string_view text, int scale = 1);
// Draws the label with its top left at x, y in colour (red in bits 0-7), opaque; what lies
// outside the picture is left out.
void DrawLabel(PngPicture& picture, int x, int y, std::string_view text, std::uint32_t colour,
               int scale = 1);

}  // namespace quill
