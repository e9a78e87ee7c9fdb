/*
 * Checks the picture decoder against pictures built byte by byte, comparing pixels, alpha, report
 * lines and limit flags with values worked out by hand. Small helpers build the header and
 * palette, and Fixture places the bytes in an image and decodes them. The fixture's palette and
 * bit buffer live on between decodes, so the order of Decode calls within a test can change the
 * result. Tests of placement, preview and clipboard go through a Session and its commands instead,
 * and load an image into it first.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "base/Error.h"
#include "base/Text.h"
#include "decode/DecodePicture.h"
#include "session/CatalogueCommands.h"
#include "session/PreviewCommands.h"
#include "session/WindowCommands.h"

using namespace quill;
using namespace quill::test;

namespace {

constexpr std::uint32_t A = sample::SampleBase + 0x1000;

// An image holding bytes at A (and nothing else but the base dword), decoded straight through
// DecodePicture with a palette and bit buffer kept from one decode to the next.
struct Fixture {
  FirmwareImage image;
  // Never cleared between decodes: a picture overwrites just the entries it brings, and later ones
  // can still see the rest.
  Palette palette{};
  PixelBitBuffer bits;
  PngPicture picture;
  DecodeResult r;
  explicit Fixture(const std::vector<std::uint8_t>& bytes, std::size_t size = 0x40000) {
    sample::ImageWriter w = HandImage(size);
    w.Bytes(A, bytes);
    image.LoadFromBuffer(w.Data().data(), w.Data().size());
  }
  // The reference returned is to r, which the next call overwrites, so check one result before
  // decoding again. With iconPack set, the bits of a mono picture are read from one byte further
  // on.
  const DecodeResult& Decode(std::uint32_t address = A, bool iconPack = false) {
    r = DecodePicture(image, address, DecodeOptions{.iconPack = iconPack}, palette, bits, picture);
    return r;
  }
  std::uint32_t Pixel(int x, int y) { return picture.PixelColour(x, y); }
  int Alpha(int x, int y) { return picture.AlphaRow(y)[x]; }
};

// The 11 bytes that palette and true colour pictures begin with: kind, then width and height as
// 16-bit values with the low byte first (258 gives 0x02, 0x01), then six zeros. Fields that depend
// on the kind are appended from byte 11. Mono pictures have a shorter header of 6 bytes with one
// byte for each dimension, so tests write that one out by hand.
std::vector<std::uint8_t> Header(std::uint8_t kind, int w, int h) {
  return {kind,
          static_cast<std::uint8_t>(w),
          static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(h >> 8),
          0,
          0,
          0,
          0,
          0,
          0};
}

void Append(std::vector<std::uint8_t>& v, std::initializer_list<int> bytes) {
  for (int b : bytes) v.push_back(static_cast<std::uint8_t>(b));
}

// Entries are stored blue, green, red. Blue equals the index, so each entry has a colour of its
// own and a decoded pixel reveals which index it used.
std::vector<std::uint8_t> PaletteOf(int entries) {
  std::vector<std::uint8_t> p;
  for (int k = 0; k < entries; ++k) Append(p, {k, 0x10, 0xF0 - k});  // blue k, red 0xF0 - k
  return p;
}

// The colour PixelColour gives for entry k of PaletteOf, with red in the lowest byte: k = 11 gives
// 0x0B10E5. Valid for k up to 0xF0, above which the red term goes negative.
std::uint32_t PaletteColour(int k) {
  return static_cast<std::uint32_t>(0xF0 - k) | 0x1000u | (static_cast<std::uint32_t>(k) << 16);
}

// rfind with position 0 matches only at the start of the line, so the prefix has to open it, while
// what may stand anywhere in it.
bool HasLimitLine(const DecodeResult& r, const std::string& what) {
  for (const auto& l : r.report)
    if (l.rfind("Beyond limits: ", 0) == 0 && l.find(what) != std::string::npos) return true;
  return false;
}

}  // namespace

// Only the exact byte 0x0F is true colour and only 0x00 is mono: 0x1F and 0x10 share their low
// halves but are packed. For run-length pictures the low half 0x0E decides alone, because the high
// half carries T.
TEST(Decode, KindByteDispatch) {
  EXPECT_EQ(KindOf(0x00), PictureKind::MonoBitmap);
  EXPECT_EQ(KindOf(0x0F), PictureKind::TrueColour24);
  EXPECT_EQ(KindOf(0x1F), PictureKind::PackedPalette);
  EXPECT_EQ(KindOf(0x0E), PictureKind::RlePalette);
  EXPECT_EQ(KindOf(0xFE), PictureKind::RlePalette);
  EXPECT_EQ(KindOf(0x10), PictureKind::PackedPalette);
}

TEST(Decode, RlePaletteLayoutReportAndPixelValues) {
  // T = 2, S = 1, P = 4, N = 15, B = 3; pixels 101110 and 000001.
  auto v = Header(0x2E, 2, 1);
  // Byte 11 holds S in its high half and P in its low half, byte 12 is N and byte 13 is B. N and B
  // are the last valid indexes, not counts, so 16 palette entries and 4 BrightTable entries
  // follow: 14 + 48 + 4 = 66.
  Append(v, {0x14, 15, 3});
  auto pal = PaletteOf(16);
  v.insert(v.end(), pal.begin(), pal.end());
  Append(v, {0x00, 0x40, 0x80, 0xFF});  // BrightTable
  ASSERT_EQ(v.size(), 66u);
  Append(v, {0x02, 0xB8, 0x10, 0x00});  // literal of 3 bytes: 101110 000001 0000...
  Fixture f(v);
  f.Decode();
  const std::vector<std::string> expected = {"Type : RLE",
                                             "RLE block sz : 0x01",
                                             "Bit per palette : 0x04",
                                             "Bit per transparrent : 0x02",
                                             "Total bit per pixel : 0x06",
                                             "",
                                             "Bright table sz :03",
                                             "Palette sz:0F",
                                             "Max Used Transp. : 02",
                                             "Max Used Pal : 0B",
                                             "equials : 00"};
  EXPECT_EQ(f.r.report, expected);
  EXPECT_EQ(f.r.Kind(), PictureKind::RlePalette);
  EXPECT_EQ(f.r.limits, LimitNone);
  // The palette index sits above the transparency index in each value: 101110 is 1011 = 11 and 10
  // = 2, and BrightTable[2] is 0x80. The second value, 000001, is index 0 with BrightTable[1] =
  // 0x40.
  EXPECT_EQ(f.Pixel(0, 0), PaletteColour(11));
  EXPECT_EQ(f.Alpha(0, 0), 0x80);
  EXPECT_EQ(f.Pixel(1, 0), PaletteColour(0));
  EXPECT_EQ(f.Alpha(1, 0), 0x40);
  EXPECT_EQ(f.r.rleDataAddress, A + 66);
  EXPECT_EQ(f.picture.Width(), 2);
  EXPECT_EQ(f.picture.Height(), 1);
}

TEST(Decode, RleRunsOfTwoByteBlocksAndNoBrightTableWhenTIsZero) {
  auto v = Header(0x0E, 258, 1);
  Append(v, {0x28, 255});  // S = 2, P = 8, N = 255, no B
  auto pal = PaletteOf(256);
  v.insert(v.end(), pal.begin(), pal.end());
  // One two-byte block is repeated, so the data read 12 34 12 34 and so on: even pixels take entry
  // 0x12 and odd ones 0x34, up to the last pixel, 257.
  Append(v, {0x80, 0x12, 0x34});  // 129 blocks: 258 bytes
  Fixture f(v);
  f.Decode();
  EXPECT_EQ(f.Pixel(0, 0), PaletteColour(0x12));
  EXPECT_EQ(f.Pixel(1, 0), PaletteColour(0x34));
  EXPECT_EQ(f.Pixel(256, 0), PaletteColour(0x12));
  EXPECT_EQ(f.Pixel(257, 0), PaletteColour(0x34));
  EXPECT_EQ(f.Alpha(257, 0), 255);                  // T = 0: every pixel opaque
  EXPECT_EQ(f.r.report[6], "Bright table sz :00");  // the first palette byte
  EXPECT_EQ(f.r.report[10], "equials : 00");
  // With T = 0 there is no B byte, so the palette begins at byte 13 instead of 14.
  EXPECT_EQ(f.r.rleDataAddress, A + 13 + 3 * 256);
  EXPECT_FALSE(HasLimitLine(f.r, ""));
}

TEST(Decode, PackedPaletteLayoutAndTwelveBitValues) {
  // T = 4, P = 8 (bpp 12), N = 1, B = 0: one BrightTable entry at A + 16 + 3N.
  auto v = Header(0x48, 2, 1);
  Append(v, {1, 0});
  auto pal = PaletteOf(2);
  v.insert(v.end(), pal.begin(), pal.end());
  Append(v, {0x7F});              // BrightTable
  ASSERT_EQ(v.size(), 17u + 3);   // pixel data at A + 17 + 3N
  Append(v, {0x00, 0x01, 0x11});  // values 0x000 and 0x111
  Fixture f(v);
  f.Decode();
  EXPECT_EQ(f.r.Kind(), PictureKind::PackedPalette);
  EXPECT_EQ(f.r.report[0], "Type : Packed");
  EXPECT_EQ(f.r.report[2], "Bit per palette : 0x08");
  EXPECT_EQ(f.r.report[6], "Bright table sz :00");
  EXPECT_EQ(f.Pixel(0, 0), PaletteColour(0));
  EXPECT_EQ(f.Alpha(0, 0), 0x7F);
  // 0x111 splits into palette index 0x11 and transparency index 1. That palette index is beyond N
  // as well, so just the alpha is checked for this pixel.
  EXPECT_EQ(f.Alpha(1, 0), 0);  // TransparencyIndex 1 lies above B: transparent
  EXPECT_EQ(f.r.report[f.r.report.size() - 2], "Max Used Pal : 11");
  EXPECT_FALSE(f.r.rleDataAddress.has_value());
}

TEST(Decode, PaletteEntriesAboveNOutliveTheirPicture) {
  // Picture 1 sets entries 0..3; picture 2 (N = 0) uses index 3 and sees the old colour.
  auto v = Header(0x02, 1, 1);
  Append(v, {3});
  auto pal = PaletteOf(4);
  v.insert(v.end(), pal.begin(), pal.end());
  Append(v, {0x00, 0, 0});
  auto second = Header(0x02, 1, 1);
  // 0xC0 begins with the bits 11, which is index 3. This picture brings entry 0 alone, so the
  // colour can come only from the palette the first decode left; the two Decode calls below must
  // stay in this order.
  Append(second, {0, 0xAA, 0xBB, 0xCC, 0xC0, 0, 0});  // one entry, pixel value 3
  v.resize(0x100, 0);
  v.insert(v.end(), second.begin(), second.end());
  Fixture f(v);
  f.Decode();
  f.Decode(A + 0x100);
  EXPECT_EQ(f.Pixel(0, 0), PaletteColour(3));
  EXPECT_EQ(f.r.report.back(), "equials : 00");
}

TEST(Decode, MonoBitsAreLeastSignificantFirstAndIconPacksStartOneByteLater) {
  // 5 x 3: pixel (0,1) is bit 5 of byte 0; pixel (3,1) is bit 0 of byte 1.
  std::vector<std::uint8_t> v = {0x00, 5, 3, 0, 0, 0, 0x21, 0x01, 0x00};
  Fixture f(v);
  f.Decode();
  EXPECT_EQ(f.r.Kind(), PictureKind::MonoBitmap);
  EXPECT_EQ(f.Pixel(0, 0), 0x000000u);
  EXPECT_EQ(f.Pixel(1, 0), 0xFFFFFFu);
  EXPECT_EQ(f.Pixel(0, 1), 0x000000u);
  EXPECT_EQ(f.Pixel(3, 1), 0x000000u);
  EXPECT_EQ(f.Pixel(4, 1), 0xFFFFFFu);
  EXPECT_EQ(f.Alpha(0, 0), 255);
  EXPECT_TRUE(f.r.report.empty());
  f.Decode(A, true);
  EXPECT_EQ(f.Pixel(0, 0), 0x000000u);  // byte 0x01: bit 0 set
  EXPECT_EQ(f.Pixel(0, 1), 0xFFFFFFu);
  // The word has to stand at the start of the name and in capitals.
  for (const char* name : {"ICON_X", "ICON"}) EXPECT_TRUE(IsIconPackName(name)) << name;
  for (const char* name : {"MY_ICON", "icon_x", "FONTS"})
    EXPECT_FALSE(IsIconPackName(name)) << name;
}

TEST(Decode, TrueColourIsBlueGreenRedWithThreeReportLines) {
  auto v = Header(0x0F, 2, 1);
  Append(v, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});
  Fixture f(v);
  f.Decode();
  EXPECT_EQ(f.r.Kind(), PictureKind::TrueColour24);
  EXPECT_EQ(f.Pixel(0, 0), 0x0000FFu);  // red
  EXPECT_EQ(f.Pixel(1, 0), 0xFF0000u);  // blue
  EXPECT_EQ(f.r.report, (std::vector<std::string>{"Max Used Transp. : 00", "Max Used Pal : 00",
                                                  "equials : 00"}));
}

TEST(Decode, PlacementOfImage1) {
  struct Case {
    int w, h, left, top;
  };
  // Image1 is centred on (92, 110) with halves rounded down: 240 x 320 gives 92 - 120 = -28 and
  // 110 - 160 = -50, and 1 x 1 stays at the centre itself. A picture larger than the area gets
  // negative offsets and is not scaled.
  for (const Case c : {Case{176, 220, 4, 0}, Case{240, 320, -28, -50}, Case{1, 1, 92, 110}}) {
    Session s;
    // Large enough for the biggest case, whose pixels take 240 * 320 * 3 = 230,400 bytes after A.
    // Their values do not matter here, only the size does.
    sample::ImageWriter w = HandImage(0x40000);
    w.Bytes(A, Header(0x0F, c.w, c.h));
    Load(s, w);
    ShowPicture(s, A);
    EXPECT_EQ(s.previewRect.left, c.left);
    EXPECT_EQ(s.previewRect.top, c.top);
    EXPECT_EQ(s.previewRect.width, c.w);
    EXPECT_EQ(s.previewRect.height, c.h);
    EXPECT_EQ(s.previewBitmap.width, c.w);
  }
}

TEST(Decode, PreviewIsAlwaysThePictureOverTheBackground) {
  Session s;
  LoadSample(s);
  // An opaque picture is shown first so that anything left of it would be visible through the
  // transparent corners of the next one.
  SelectPictureRow(s, 5);  // 176 x 220 true colour, opaque
  ChooseBackground(s, 0x00FF00);
  SelectPictureRow(s, 2);  // 64 x 48 with transparent corners and a half-transparent ring
  const Bitmap first = s.previewBitmap;
  EXPECT_EQ(first.Pixel(0, 0), 0x00FF00u);
  EXPECT_EQ(first.Pixel(63, 47), 0x00FF00u);
  // If the picture were blended over the previous preview rather than over a fresh background, the
  // half-transparent ring would grow denser with each pass and the bytes would differ.
  for (int k = 0; k < 3; ++k) ReshowCurrentRow(s);
  EXPECT_EQ(s.previewBitmap.rgb, first.rgb);
  Bitmap expected;
  expected.Resize(64, 48);
  expected.Fill(0x00FF00);
  s.currentPicture.CopyToBitmap(expected);
  EXPECT_EQ(s.previewBitmap.rgb, expected.rgb);
}

TEST(Decode, RleDataAddressAndCalcCommand) {
  auto v = Header(0x0E, 1, 1);
  // S = 1, P = 1 and N = 1: two palette entries fill bytes 13 to 18, so the stream begins at byte
  // 19, which is 0x13.
  Append(v, {0x11, 1, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00});
  sample::ImageWriter w(0x45700000, 0x100);
  w.U32(0x45700024, 0x45700000);
  w.Bytes(0x45700000, v);
  w.U32(0x45700024, 0x45700000);  // overlaps nothing the picture reads that matters
  Session s;
  RecordingClipboard clip;
  // Set before ShowPicture, which itself puts the stream address of a run-length picture on the
  // clipboard.
  s.clipboard = &clip;
  Load(s, w);
  ShowPicture(s, 0x45700000);
  EXPECT_EQ(clip.Text(), "45700013");

  // The command takes its address from column 8 of row 1 as decimal text; 1164967936 is
  // 0x45700000.
  s.grid.SetCell(8, 1, "1164967936");
  clip.Reset();
  CopyRleDataAddress(s);
  EXPECT_EQ(clip.Text(), "45700013");
  // Reset clears the count, as the last check of this test relies on, so a single command accounts
  // for both calls.
  EXPECT_EQ(clip.Count(), 2);

  s.grid.SetCell(8, 1, "");
  clip.Reset();
  try {
    CopyRleDataAddress(s);
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()), "'' is not a valid integer value");
  }
  s.grid.SetCell(8, 1, "1164967937");  // a byte that is not a run-length picture's kind
  EXPECT_THROW(CopyRleDataAddress(s), QuillError);
  // There is no Reset between the two failures, so this shows that neither of them touched the
  // clipboard.
  EXPECT_EQ(clip.Count(), 0);
}

TEST(Decode, PicturesBeyondTheLimitsEndWithAReportLine) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* line;
    unsigned limit;
  };
  // b11 packs S and P as in the layout test above; the zeros after it give N = 0 and blank data,
  // enough for the cases that are caught by their header fields or size.
  auto rle = [](int kind, int b11, int w, int h) {
    auto v = Header(static_cast<std::uint8_t>(kind), w, h);
    Append(v, {b11, 0, 0, 0, 0, 0, 0});
    return v;
  };
  // T, S and P come from the header halves: 0x9E has T = 9, and 0x01 and 0x31 have S = 0 and 3. In
  // the expansion case T = 8 and P = 15 make 23 bits a pixel, so a million pixels need 2,875,000
  // bytes, far beyond the 131,072 of the buffer.
  const Case cases[] = {
      {"zero width", rle(0x2E, 0x12, 0, 5), "width or height is 0", LimitEmpty},
      {"zero mono", {0x00, 0, 9}, "width or height is 0", LimitEmpty},
      {"zero true colour", Header(0x0F, 7, 0), "width or height is 0", LimitEmpty},
      {"T above 8", rle(0x9E, 0x11, 4, 4), "more than 8 transparency bits", LimitTransparencyBits},
      {"block size 0", rle(0x1E, 0x01, 4, 4), "RLE block size 0 is not 1 or 2", LimitBlockSize},
      {"block size 3", rle(0x1E, 0x31, 4, 4), "RLE block size 3 is not 1 or 2", LimitBlockSize},
      {"packed data past the buffer", Header(0x0F - 0x08, 4000, 4000), "more than",
       LimitTooManyPixels},
      {"huge true colour", Header(0x0F, 65535, 65535), "pixels; not decoded", LimitTooManyPixels},
      {"expansion past the buffer", rle(0x8E, 0x1F, 1000, 1000), "larger than the 131072-byte",
       LimitPixelDataBeyondBuffer},
      {"palette index 256 or more", rle(0x0E, 0x19, 2, 1), "palette index of 256",
       LimitPaletteIndex},
  };
  for (const Case& c : cases) {
    auto bytes = c.bytes;
    if (std::string(c.what) == "palette index 256 or more") {
      // Cuts off the spare zeros of the lambda so that the literal lands right after the single
      // palette entry, where the stream is read from.
      bytes.resize(13 + 3);               // N = 0 palette entry
      Append(bytes, {0x01, 0xFF, 0xFF});  // literal of two bytes: 9-bit values 511, ...
    }
    Fixture f(bytes);
    f.Decode();
    EXPECT_TRUE(HasLimitLine(f.r, c.line)) << c.what;
    // Tested as a bit rather than for equality, since one picture may go beyond several limits at
    // once.
    EXPECT_NE(f.r.limits & c.limit, 0u) << c.what;
    // Only the limits that leave nothing decoded make the picture empty, with its reason.
    const bool empty = (c.limit & (LimitEmpty | LimitTooManyPixels)) != 0;
    EXPECT_EQ(f.r.Decoded(), !empty) << c.what;
    EXPECT_EQ(f.r.EmptyReason().empty(), !empty) << c.what;
    if (empty) {
      EXPECT_EQ(f.picture.Width() * f.picture.Height(), 0) << c.what;
    }
  }
}

TEST(Decode, MoreThan65536PixelsDecodeWhenTheirDataFit) {
  // 300 x 300 packed, P = 1, T = 0: 11,250 bytes; the last pixel's bit is set.
  auto v = Header(0x01, 300, 300);
  Append(v, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF});
  std::vector<std::uint8_t> bits(11250 + 2, 0);
  // Bits are read from the highest down. Pixel 89,999, the last, is byte 11,249 with 7 bits before
  // it, hence 0x01. Its number does not fit in 16 bits, so a counter of that width would never
  // reach it.
  bits[11249] = 0x01;
  v.insert(v.end(), bits.begin(), bits.end());
  Fixture f(v);
  f.Decode();
  EXPECT_EQ(f.Pixel(299, 299), 0xFFFFFFu);
  EXPECT_EQ(f.Pixel(298, 299), 0x000000u);
  EXPECT_FALSE(HasLimitLine(f.r, ""));
  EXPECT_EQ(f.r.limits, LimitNone);
}
