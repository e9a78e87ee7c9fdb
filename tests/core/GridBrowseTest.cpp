// Going to a picture by ID or address, and the grid's rows sorted and filtered.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "base/Error.h"
#include "session/CatalogueCommands.h"
#include "session/GridBrowse.h"

using namespace quill;
using namespace quill::test;

TEST(GridBrowseTest, GoToFindsIdsListedPackFirstAndAddressesInsideAPicture) {
  Session s;
  EXPECT_THROW(FindPicture(s, "0100"), QuillError);  // nothing loaded
  LoadSample(s);
  ChoosePack(s, 1);
  struct Case {
    const char* text;
    int pack, row;
  } cases[] = {
      {"0203", 1, 4},          // the listed pack
      {"101", 0, 2},           // another pack; fewer digits
      {" 0x44003F80 ", 0, 3},  // a picture's first byte
      {"44003F81", 0, 3},      // inside it
      {"4400411F", 0, 3},      // its last byte (416 bytes)
      {"44004120", 0, 4},      // the next picture
  };
  for (const Case& c : cases) {
    const PictureLocation at = FindPicture(s, c.text);
    EXPECT_EQ(at.pack, c.pack) << c.text;
    EXPECT_EQ(at.row, c.row) << c.text;
  }
  for (const char* bad : {"", "12345678A", "01G0", "0999", "10000000"}) {
    try {
      FindPicture(s, bad);
      ADD_FAILURE() << bad;
    } catch (const QuillError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

TEST(GridBrowseTest, SortsAndFiltersTheListedRows) {
  Session s;
  LoadSample(s);  // WALLPAPERS: 48x40 0F, 64x48 2E, 32x32 12, 24x16 b/w, 176x220 0F
  EXPECT_EQ(BrowseRows(s, GridSort::Listing, {}), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(BrowseRows(s, GridSort::Size, {}), (std::vector<int>{5, 2, 1, 3, 4}));
  EXPECT_EQ(BrowseRows(s, GridSort::Bytes, {}), (std::vector<int>{5, 1, 2, 3, 4}));
  // Kinds by name, ties in listing order.
  EXPECT_EQ(BrowseRows(s, GridSort::Kind, {}), (std::vector<int>{4, 3, 2, 1, 5}));
  EXPECT_EQ(ListedKinds(s),
            (std::vector<std::string>{"True colour", "Run-length palette", "Palette", "Mono"}));
  EXPECT_EQ(BrowseRows(s, GridSort::Size, {"True colour", ""}), (std::vector<int>{5, 1}));
  EXPECT_EQ(BrowseRows(s, GridSort::Listing, {"", "32x32"}), std::vector<int>{3});
  EXPECT_TRUE(BrowseRows(s, GridSort::Listing, {"Mono", "32x32"}).empty());
  EXPECT_EQ(ListedSizes(s).front(), "176x220");
  EXPECT_EQ(ListedSizes(s).size(), 5u);
}
