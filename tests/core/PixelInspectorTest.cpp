// The pixel inspector's readings: every pixel of a palette picture names an entry of its
// palette with the pixel's own colour; other kinds have no palette; outside reads nothing.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "session/CatalogueCommands.h"
#include "session/PixelInspector.h"

using namespace quill;
using namespace quill::test;

TEST(PixelInspectorTest, PixelsNameTheirPaletteEntries) {
  Session s;
  EXPECT_FALSE(InspectPixel(s, 0, 0).has_value());
  LoadSample(s);
  // WALLPAPERS: 0101 run-length palette of 10 entries, 0102 packed palette of 4.
  for (auto [row, entries] : {std::pair{2, 10u}, std::pair{3, 4u}}) {
    SelectPictureRow(s, row);
    const std::vector<std::uint32_t> palette = CurrentPalette(s);
    ASSERT_EQ(palette.size(), entries) << row;
    const PngPicture& p = s.currentPicture;
    for (int y = 0; y < p.Height(); ++y) {
      for (int x = 0; x < p.Width(); ++x) {
        const auto info = InspectPixel(s, x, y);
        ASSERT_TRUE(info && info->paletteIndex) << row << " " << x << "," << y;
        const std::uint32_t colour = palette[static_cast<std::size_t>(*info->paletteIndex)];
        EXPECT_EQ(colour, p.PixelColour(x, y));
        EXPECT_EQ(info->red, colour & 0xFF);
        EXPECT_EQ(info->alpha, p.HasAlpha() ? p.AlphaRow(y)[x] : 255);
      }
    }
    EXPECT_FALSE(InspectPixel(s, p.Width(), 0).has_value());
    EXPECT_FALSE(InspectPixel(s, 0, -1).has_value());
  }
  SelectPictureRow(s, 1);  // true colour
  EXPECT_TRUE(CurrentPalette(s).empty());
  const auto info = InspectPixel(s, 3, 4);
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->paletteIndex.has_value());
  EXPECT_EQ(info->x, 3);
  EXPECT_EQ(info->y, 4);
}
