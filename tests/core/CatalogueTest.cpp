/*
 * Checks how a session finds the pack table in a firmware image and lists a pack's pictures in the
 * grid, on the shared sample and on small images written by hand. Descriptor and Table lay packs
 * into an ImageWriter, Load hands the bytes to a Session, and DiscoverPackTable fills the labels,
 * the tab captions and the first pack's listing. ChoosePack and SelectPictureRow work on what
 * discovery left, so discovery has to come first. It hangs on a pack named ICON_16BIT_V2, the
 * anchor, so a hand-made image meant to load needs one. Damaged input has to end in a QuillError,
 * with the earlier listing kept.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "base/Error.h"
#include "base/Text.h"
#include "catalogue/PackTable.h"
#include "firmware/FileKind.h"
#include "firmware/FirmwareImage.h"
#include "session/CatalogueCommands.h"

using namespace quill;
using namespace quill::test;
using sample::ImageWriter;

namespace {

constexpr std::uint32_t B = sample::SampleBase;

// A descriptor at r named name with n entries whose picture offsets are given.
void Descriptor(ImageWriter& w, std::uint32_t r, const std::string& name,
                const std::vector<std::uint32_t>& offsets, std::uint32_t dataOffset = 0x100) {
  w.String(r + 12, name);
  // The marker takes the first 4-byte boundary after the name's closing zero. FIRST puts that zero
  // at r + 17, and 21 rounds down to r + 20. A name whose zero falls on a boundary, as with 8
  // letters, moves the marker a further 4 bytes, so the zero survives.
  const std::uint32_t m = (r + 12 + static_cast<std::uint32_t>(name.size()) + 4) & ~3u;
  const std::uint32_t n = static_cast<std::uint32_t>(offsets.size());
  w.U32(m, 72);
  w.U32(m + 4, n);
  w.U32(m + 20, dataOffset);
  // Two tables follow the 24-byte head: n IDs of 2 bytes, then n offsets of 3 bytes. With n = 3
  // the IDs start at m + 24 and the offsets at m + 30.
  for (std::uint32_t i = 0; i < n; ++i) {
    w.U16(m + 24 + 2 * i, static_cast<std::uint16_t>(0x00A1 + i));
    w.U24(m + 24 + 2 * n + 3 * i, offsets[i]);
  }
}

// A pack table at 0x44000400 over the given descriptors, end mark on the last entry.
void Table(ImageWriter& w, const std::vector<std::uint32_t>& descriptors,
           std::uint32_t table = B + 0x400) {
  const auto count = static_cast<std::uint32_t>(descriptors.size());
  for (std::uint32_t j = 0; j < count; ++j) {
    w.U32(table + 12 * j, descriptors[j]);
    w.U32(table + 12 * j + 4, j + 1 == count ? 6 : 0);
  }
  // The count stands where one more entry would begin. Three entries from B + 0x400 put it at B +
  // 0x424, and 3 * 12 bytes back from there is the table's start.
  w.U32(table + 12 * count, count);
}

// Runs discovery and returns its message, or an empty string on success, in which no expected
// message can be found. Exceptions of other types pass through and fail the test.
std::string ErrorOf(Session& s) {
  try {
    DiscoverPackTable(s);
  } catch (const QuillError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Discovery, SampleImageFillsLabelsTabsAndFirstPack) {
  Session s;
  LoadSample(s);
  EXPECT_EQ(s.baseText, "44000000");
  EXPECT_EQ(s.pitText, "44001000");
  EXPECT_EQ(s.packCountText, "5");
  EXPECT_EQ(s.firmwareName, "QR-7 Demo Firmware 0.7");
  EXPECT_EQ(s.tabCaptions[0], "WALLPAPERS");
  EXPECT_EQ(s.tabCaptions[1], "ICON_16BIT_V2");
  EXPECT_EQ(s.tabCaptions[4], "SOFTKEYS");
  EXPECT_EQ(s.tabCaptions[5], "");
  EXPECT_TRUE(s.packTabsVisible);
  EXPECT_EQ(s.activeTab, 0);
  // Row 0 is the heading and six pictures take rows 1 to 6, the last of them without cells.
  EXPECT_EQ(s.grid.RowCount(), 7);
  EXPECT_EQ(s.grid.Cell(0, 1), "0100");
  EXPECT_FALSE(s.progress.visible);
}

TEST(Discovery, WalkStartsAtTheAnchorEntryAndCountGivesTheTable) {
  ImageWriter w = HandImage();
  Descriptor(w, B + 0x1000, "FIRST", {0, 16});
  Descriptor(w, B + 0x2000, "ICON_16BIT_V2", {0, 16});
  Descriptor(w, B + 0x3000, "LAST", {0, 16});
  // The anchor is the second entry, at B + 0x40C. The end mark follows in the third, the count 3
  // is read at B + 0x424, and stepping back 36 bytes gives 44000400, which the walk itself never
  // visited.
  Table(w, {B + 0x1000, B + 0x2000, B + 0x3000});
  w.U32(B + 0x404, 6);  // an end mark before the anchor's entry is not tested
  // The letters prg may stand inside a longer string. This one closes with a zero at B + 0x87, and
  // the firmware's name is the string right after it.
  w.String(B + 0x80, "xprgABC");
  w.String(B + 0x88, "NAME");
  Session s;
  Load(s, w);
  DiscoverPackTable(s);
  EXPECT_EQ(s.pitText, "44000400");
  EXPECT_EQ(s.packCountText, "3");
  EXPECT_EQ(s.firmwareName, "NAME");
  EXPECT_EQ(s.tabCaptions[0], "FIRST");
  EXPECT_EQ(s.tabCaptions[2], "LAST");

  // A later image with fewer packs empties the captions it no longer names.
  ImageWriter w2 = HandImage();
  Descriptor(w2, B + 0x2000, "ICON_16BIT_V2", {0, 16});
  Table(w2, {B + 0x2000});
  w2.String(B + 0x80, "prg");  // "prg", two zeros, NAME: the name read is empty
  w2.String(B + 0x85, "NAME");
  // The same session is loaded again on purpose: a fresh one would have no old captions to clear.
  Load(s, w2);
  DiscoverPackTable(s);
  EXPECT_EQ(s.packCountText, "1");
  EXPECT_EQ(s.firmwareName, "");
  EXPECT_EQ(s.tabCaptions[0], "ICON_16BIT_V2");
  EXPECT_EQ(s.tabCaptions[1], "");
  EXPECT_EQ(s.tabCaptions[2], "");
}

TEST(Discovery, EndsWithAMessageWhenItCannotGoOn) {
  // Each case carries discovery further than the one before, so the message tells which step
  // stopped it. The builders capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*build)(ImageWriter&);
    const char* message;
  };
  const Case cases[] = {
      {"no anchor", [](ImageWriter&) {}, "No pack named \"ICON_16BIT_V2\""},
      {"no table entry", [](ImageWriter& w) { w.String(B + 0x2000 + 12, "ICON_16BIT_V2"); },
       "No pack table entry points at"},
      {"no end mark",
       [](ImageWriter& w) {
         w.String(B + 0x2000 + 12, "ICON_16BIT_V2");
         w.U32(B + 0x400, B + 0x2000);
       },
       "has no end mark inside the image"},
      {"count 0",
       [](ImageWriter& w) {
         Descriptor(w, B + 0x2000, "ICON_16BIT_V2", {0, 16});
         w.U32(B + 0x400, B + 0x2000);
         // With the end mark on the only entry, the count is read from B + 0x40C, which this case
         // leaves unwritten. The next case writes 24 there.
         w.U32(B + 0x404, 6);
       },
       "count 0 is not"},
      {"count 24",
       [](ImageWriter& w) {
         Descriptor(w, B + 0x2000, "ICON_16BIT_V2", {0, 16});
         w.U32(B + 0x400, B + 0x2000);
         w.U32(B + 0x404, 6);
         w.U32(B + 0x40C, 24);
       },
       "count 24 is not"},
  };
  for (const Case& c : cases) {
    ImageWriter w = HandImage();
    c.build(w);
    Session s;
    Load(s, w);
    EXPECT_NE(ErrorOf(s).find(c.message), std::string::npos) << c.what << ": " << ErrorOf(s);
    EXPECT_EQ(s.baseText, "44000000") << c.what;
    EXPECT_FALSE(s.packTabsVisible) << c.what;
  }
}

TEST(Discovery, UnreadableFileLeavesEverythingAsItWas) {
  Session s;
  LoadSample(s);
  TempDir dir;
  // Opening fails before the old image, its labels or its listing are touched.
  EXPECT_THROW(LoadRaw(s, dir.File("missing.raw")), QuillError);
  EXPECT_EQ(s.pitText, "44001000");
  EXPECT_EQ(s.grid.Cell(0, 1), "0100");
  // A cancelled dialog runs discovery again over the same image: back to pack 0.
  ChoosePack(s, 3);
  LoadRaw(s, std::nullopt);
  EXPECT_EQ(s.activeTab, 0);
  EXPECT_EQ(s.grid.Cell(0, 1), "0100");
}

TEST(PackList, CellsOfEveryColumnAndKind) {
  ImageWriter w = HandImage();
  // A picture's size is the gap to the next offset: the second gets 0x80 - 0x40 = 64 bytes. The
  // last offset, 0x38, lies below the third on purpose, so the third's gap is negative.
  Descriptor(w, B + 0x2000, "ICON_16BIT_V2", {0x0, 0x40, 0x80, 0x38}, 0x1234);
  Table(w, {B + 0x2000});
  const std::uint32_t data = B + 0x2000 + 0x1234;
  w.Bytes(data, {0x00, 0x10, 0x20});  // mono 16 x 32
  // Width and height follow the first byte as 16-bit numbers, low byte first. Bytes 11 and 13 show
  // as 17:04 in hex, and byte 12 shows as 0F:15, in hex and then decimal.
  const std::vector<std::uint8_t> rle = {0x3E, 176, 0, 220, 0, 0, 0, 0, 0, 0, 0, 0x17, 0x0F, 0x04};
  w.Bytes(data + 0x40, rle);
  w.Bytes(data + 0x80, {0x12, 0x05, 0x01, 0x07, 0x00});  // packed 261 x 7
  Session s;
  Load(s, w);
  DiscoverPackTable(s);
  EXPECT_EQ(s.grid.ColCount(), 4);
  EXPECT_EQ(s.grid.RowCount(), 5);
  const std::vector<std::string> row1 = {"00A1", "16",         "32",       "b/w",     "",
                                         "",     Hex(data, 2), "00000040", Dec(data), "64"};
  const std::vector<std::string> row2 = {
      "00A2",           "176", "220", "3E", "17:04", "0F:15", Hex(data + 0x40, 2), "00000040",
      Dec(data + 0x40), "64"};
  // Its gap ends below its start and would wrap to 4294967224 bytes: the size shown is what its
  // decoding reads: 17 bytes of header, palette and alpha table, 686 of pixels and 2 more.
  const std::vector<std::string> row3 = {
      "00A3",           "261", "7", "12", "00:00", "00:0", Hex(data + 0x80, 2), "000002C1",
      Dec(data + 0x80), "705"};
  // The grid shows 4 columns here, yet all ten are compared: narrowing it does not stop the
  // listing from storing the others.
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(s.grid.Cell(c, 1), row1[c]) << c;
    EXPECT_EQ(s.grid.Cell(c, 2), row2[c]) << c;
    EXPECT_EQ(s.grid.Cell(c, 3), row3[c]) << c;
  }
  EXPECT_EQ(s.grid.Cell(0, 4), "");  // the last picture is not listed
  EXPECT_EQ(s.progress.max, 4);
  EXPECT_EQ(s.progress.position, 2);
  // Byte 11 = 0x17 re-shows the current row (row 1: the mono picture).
  EXPECT_EQ(s.sizeText, "16 : 32");
}

TEST(PackList, ShorterListingKeepsTheCellsBeyondIt) {
  ImageWriter w = HandImage(0x20000);
  std::vector<std::uint32_t> fifty, ten;
  for (std::uint32_t i = 0; i < 50; ++i) fifty.push_back(i * 16);
  for (std::uint32_t i = 0; i < 10; ++i) ten.push_back(0x1000 + i * 16);
  Descriptor(w, B + 0x2000, "ICON_16BIT_V2", fifty);
  Descriptor(w, B + 0x4000, "TEN", ten);
  Table(w, {B + 0x2000, B + 0x4000});
  Session s;
  Load(s, w);
  DiscoverPackTable(s);
  const std::string row10 = s.grid.Cell(8, 10);
  ChoosePack(s, 1);
  // Ten pictures and the heading make 11 rows, but only rows 1 to 9 are written. Row 10 therefore
  // still holds the address left by the list of fifty.
  EXPECT_EQ(s.grid.RowCount(), 11);
  EXPECT_EQ(s.grid.ColCount(), 10);
  EXPECT_EQ(s.grid.Cell(8, 9), Dec(B + 0x4000 + 0x100 + 0x1000 + 8 * 16));
  EXPECT_EQ(s.grid.Cell(8, 10), row10);  // written by the earlier listing
  EXPECT_EQ(s.grid.Cell(8, 30), Dec(B + 0x2000 + 0x100 + 29 * 16));  // hidden, still stored

  // An empty-caption tab leaves the grid and CurrentPack alone.
  ChoosePack(s, 7);
  EXPECT_EQ(s.activeTab, 7);
  EXPECT_EQ(s.grid.RowCount(), 11);
}

TEST(PackList, DamagedDescriptorsEndWithAMessageAndNoChange) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> offsets;
    std::uint32_t count;
    std::uint32_t dataOffset;
    const char* message;
  };
  // 60000 pictures need 60000 * 5 = 300000 bytes of tables, past the 65536-byte region but within
  // the ID limit, so the range check is what refuses them. 0x40000000 breaks the ID limit itself.
  // The last case puts the pictures near 0xC4003000.
  const Case cases[] = {
      {"one picture", {0}, 1, 0x100, "holds 1 pictures; a list needs at least 2"},
      {"zero pictures", {0}, 0, 0x100, "holds 0 pictures"},
      {"tables past the image's end", {0, 16}, 60000, 0x100, "reach outside the image"},
      {"more than 16-bit IDs can name",
       {0, 16},
       0x40000000,
       0x100,
       "with 16-bit picture IDs a pack holds at most 65536"},
      {"data outside", {0, 16}, 2, 0x80000000, "lies outside the image"},
  };
  for (const Case& c : cases) {
    ImageWriter w = HandImage();
    Descriptor(w, B + 0x2000, "ICON_16BIT_V2", {0, 16, 32});
    Descriptor(w, B + 0x3000, "BROKEN", c.offsets, c.dataOffset);
    // Finds the marker Descriptor wrote for BROKEN: 12 + 7 + 4 = 23 rounds down to 20, as does its
    // own 22. The count behind it is then overwritten, so it can claim more pictures than the
    // tables hold.
    const std::uint32_t m = (B + 0x3000 + 12 + 7 + 4) & ~3u;
    w.U32(m + 4, c.count);
    Table(w, {B + 0x2000, B + 0x3000});
    // A region of 64 KiB, so that the tables of a count below 65,536 can reach past it.
    Session s(0x10000);
    Load(s, w);
    DiscoverPackTable(s);
    try {
      ChoosePack(s, 1);
      ADD_FAILURE() << c.what;
    } catch (const QuillError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Four rows are pack 0's three pictures and the heading: the refused pack has not replaced its
    // listing.
    EXPECT_EQ(s.grid.RowCount(), 4) << c.what;
    EXPECT_FALSE(s.progress.visible) << c.what;
  }
  // A descriptor without a marker.
  ImageWriter w = HandImage();
  Descriptor(w, B + 0x2000, "ICON_16BIT_V2", {0, 16, 32});
  Table(w, {B + 0x2000, B + 0xFF00});
  // Only the name is written. Discovery is content with that and the missing marker comes to light
  // when the pack is listed.
  w.String(B + 0xFF00 + 12, "NOMARK");
  Session s;
  Load(s, w);
  DiscoverPackTable(s);
  EXPECT_THROW(ChoosePack(s, 1), QuillError);
}

TEST(PackList, SelectingARowConvertsColumn8AsUnsigned) {
  Session s;
  LoadSample(s);
  SelectPictureRow(s, 2);
  EXPECT_EQ(s.grid.CurrentRow(), 2);
  EXPECT_EQ(s.sizeText, "64 : 48");
  SelectPictureRow(s, 6);  // the unwritten last row shows nothing new
  EXPECT_EQ(s.sizeText, "64 : 48");
  // Both values exceed the largest signed 32-bit number, 2147483647, and have to survive as
  // addresses. One more than the first is refused below, as are an empty cell, a sign, a blank and
  // a trailing letter.
  EXPECT_EQ(CellToAddress("4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(CellToAddress("2147483648"), 0x80000000u);
  for (const char* bad : {"", "4294967296", "-1", "12a", " 1"}) {
    try {
      CellToAddress(bad);
      ADD_FAILURE() << bad;
    } catch (const QuillError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

TEST(Discovery, AFileOfAnotherKindSaysWhatItIs) {
  const auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{}, "the file is empty"},
      {bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"), "it is a PNG picture"},
      {bytes("PK\x03\x04\x14\0\0\0"), "it is a ZIP archive (unpack it first)"},
      {bytes("; patch\r\n4402082F: 1764 1303\r\n"), "it is a patch text"},
      {bytes("Hello,\nworld\n"), "it is a text file"},
      {std::vector<std::uint8_t>(16, 0xFF), "it is only 16 bytes long"},
      {std::vector<std::uint8_t>(4096, 0), ""},  // no telling: discovery's own message
  };
  for (const auto& [file, reason] : cases) {
    EXPECT_EQ(NotAnImageReason(file, file.size()), reason) << reason;
    auto image = std::make_unique<FirmwareImage>();
    // An empty vector's data() may be null, so the first case can hand over a null pointer with
    // length 0.
    image->LoadFromBuffer(file.data(), file.size());
    try {
      FindPackTable(*image);
      ADD_FAILURE() << reason;
    } catch (const QuillError& e) {
      EXPECT_EQ(std::string(e.what()),
                reason.empty() ? "No pack named \"ICON_16BIT_V2\" was found in the image"
                               : "Not a firmware image: " + reason);
    }
  }
}
