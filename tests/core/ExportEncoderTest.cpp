/*
 * Checks the two directions pictures travel through a session: listed rows saved as PNG files, and
 * PNG pictures encoded into the image at EncoderTarget. Both work on one Session, whose grid,
 * progress bar, size text, clipboard and current picture the tests read afterwards. An encoding is
 * checked at each place it lands: scratch files, image bytes, grid cell and clipboard. The round
 * trips then compare the picture decoded from it with the input, pixel by pixel. Each encoder run
 * gets a fresh Session and scratch folder, so nothing placed by one case can satisfy the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "Fixtures.h"
#include "base/Error.h"
#include "base/Text.h"
#include "export/Encoder.h"
#include "export/ExportFolder.h"
#include "session/CatalogueCommands.h"
#include "session/EncoderCommands.h"
#include "session/ExportCommands.h"
#include "session/PreviewCommands.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Builds a picture from (colour, alpha) pairs given row by row, so pixel i is at (i % w, i / w).
// px must hold at least w * h entries, as the indexing is unchecked. The bitmap brings colours
// only, which is why AddAlpha comes before the alpha rows are written.
PngPicture Picture(int w, int h, const std::vector<std::pair<std::uint32_t, std::uint8_t>>& px) {
  Bitmap b;
  b.Resize(w, h);
  PngPicture p;
  p.AssignFromBitmap(b);
  p.AddAlpha();
  for (int i = 0; i < w * h; ++i) {
    p.SetPixelColour(i % w, i / w, px[static_cast<std::size_t>(i)].first);
    p.AlphaRow(i / w)[i % w] = px[static_cast<std::size_t>(i)].second;
  }
  return p;
}

std::vector<std::uint8_t> Placed(const Session& s, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  s.image.ReadBytes(EncoderTarget, out.data(), n);
  return out;
}

// The picture as the decoder reads it back must equal the input, colours under alpha 0 too.
void ExpectRoundTrip(const PngPicture& in, const std::string& what) {
  // EncodePicture leaves its result decoded in currentPicture, so no separate load is needed here.
  // A failed ASSERT leaves only this helper; the calling test goes on with its next picture, and
  // what tells them apart.
  Session s;
  TempDir dir;
  EncodePicture(s, in, dir.Folder());
  ASSERT_EQ(s.currentPicture.Width(), in.Width()) << what;
  for (int y = 0; y < in.Height(); ++y) {
    for (int x = 0; x < in.Width(); ++x) {
      ASSERT_EQ(s.currentPicture.PixelColour(x, y), in.PixelColour(x, y))
          << what << " " << x << "," << y;
      ASSERT_EQ(s.currentPicture.AlphaRow(y)[x], in.AlphaRow(y)[x]) << what << " " << x << "," << y;
    }
  }
}

}  // namespace

TEST(Export, SaveAllWritesEveryListedRowAndLeavesTheLastPictureShown) {
  Session s;
  RecordingClipboard clip;
  s.clipboard = &clip;
  LoadSample(s);
  ChoosePack(s, 4);  // SOFTKEYS: 3 pictures, the last of them run-length
  TempDir dir;
  const ExportSummary summary = ExportListedPack(s, dir.Folder());
  EXPECT_EQ(summary.files, (std::vector<std::string>{dir.File("0500.png"), dir.File("0501.png"),
                                                     dir.File("0502.png")}));
  EXPECT_EQ(summary.pictures, 3u);
  EXPECT_TRUE(summary.skipped.empty());
  EXPECT_EQ(s.progress.position, 3);
  EXPECT_EQ(s.progress.max, 3);
  EXPECT_FALSE(s.progress.visible);
  EXPECT_EQ(s.sizeText, "32 : 32");
  // Column 8 holds the picture's address. The dereference relies on row 3 being run-length, since
  // RleDataAddress returns an optional.
  EXPECT_EQ(clip.Text(), Hex(*RleDataAddress(s.image, CellToAddress(s.grid.Cell(8, 3))), 8));
  PngPicture back;
  // The file can be compared with currentPicture only because the export leaves its last row
  // decoded there.
  back.LoadPngFile(dir.File("0502.png"));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(back.PixelColour(x, y), s.currentPicture.PixelColour(x, y));
      ASSERT_EQ(back.AlphaRow(y)[x], s.currentPicture.AlphaRow(y)[x]);
    }
  EXPECT_EQ(s.grid.CurrentRow(), 1);  // the selection does not move
}

TEST(Export, FailuresStopTheRunAndKeepEarlierFiles) {
  Session s;
  TempDir dir;
  // Before any load: the conversion message at row 1, the bar stays visible.
  try {
    // No image is loaded, so the address cell of row 1 is empty and its conversion throws before
    // any row is counted.
    ExportListedPack(s, dir.Folder());
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()), "'' is not a valid integer value");
  }
  EXPECT_TRUE(s.progress.visible);
  EXPECT_EQ(s.progress.position, 0);

  LoadSample(s);
  // Rows 1 and 2 are still good, so exactly 0100 and 0101 are written and the bar stops at 2.
  s.grid.SetCell(8, 3, "");  // row 3 can no longer be converted
  EXPECT_THROW(ExportListedPack(s, dir.Folder()), QuillError);
  EXPECT_TRUE(fs::exists(dir.File("0100.png")));
  EXPECT_TRUE(fs::exists(dir.File("0101.png")));
  EXPECT_FALSE(fs::exists(dir.File("0102.png")));
  EXPECT_EQ(s.progress.position, 2);

  try {
    SaveRowAsPng(s, dir.Folder() + "missing/");
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file " + dir.Folder() + "missing/0100.png: No such file or directory");
  }
  EXPECT_EQ(s.sizeText, "48 : 40");  // decoded before the save failed
}

TEST(Encoder, SmallPicturesEncodeByteForByte) {
  struct Case {
    const char* what;
    PngPicture picture;
    std::vector<std::uint8_t> encoded, tst1;
  };
  // One colour and one alpha throughout gives a repeating bit pattern, which makes this the case
  // where run-length coding shortens the data: 18 packed bytes become 4.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> run64(64, {0x123456, 255});
  std::vector<std::uint8_t> encoded64 = {0x1E, 64,   0,    1,    0,    0,    0,    64,
                                         0,    1,    0,    0x11, 0,    1,    0x12, 0x34,
                                         0x56, 0x00, 0xFF, 0xF1, 0x55, 0x81, 0x00};
  // tst1.obj holds the pixel bits before run-length coding. Each pixel here takes one colour bit
  // (index 0) and one alpha bit (index 1), so four pixels make 01010101, or 0x55, and 64 pixels
  // make 16 such bytes, followed by two zero bytes.
  std::vector<std::uint8_t> tst64(16, 0x55);
  tst64.push_back(0);
  tst64.push_back(0);
  const Case cases[] = {
      {"1 x 1 red",
       Picture(1, 1, {{0x0000FF, 255}}),
       {0x1E, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0x11, 0, 1, 0, 0, 0xFF, 0, 0xFF, 0x01, 0x40, 0x00},
       {0x40, 0x00}},
      {"2 x 1 black and white",
       Picture(2, 1, {{0, 255}, {0xFFFFFF, 255}}),
       {0x1E, 2, 0, 1, 0,    0,    0,    2, 0,    1,    0,    0x12, 1,
        1,    0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0x01, 0x2C, 0x00},
       {0x2C, 0x00}},
      {"3 x 1 alpha",
       Picture(3, 1, {{0xFFFFFF, 255}, {0xFFFFFF, 128}, {0xFFFFFF, 0}}),
       {0x2E, 3, 0,    1,    0,    0, 0,    3,    0,    1,    0,   0x11,
        0,    2, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0x80, 0x01, 0x28, 0x00},
       {0x28, 0x00, 0x00}},
      {"64 x 1 one colour", Picture(64, 1, run64), encoded64, tst64},
  };
  for (const Case& c : cases) {
    Session s;
    RecordingClipboard clip;
    s.clipboard = &clip;
    TempDir dir;
    const std::size_t n = EncodePicture(s, c.picture, dir.Folder());
    EXPECT_EQ(n, c.encoded.size()) << c.what;
    EXPECT_EQ(Placed(s, c.encoded.size()), c.encoded) << c.what;
    EXPECT_EQ(ReadFile(dir.File("tst.obj")), c.encoded) << c.what;
    EXPECT_EQ(ReadFile(dir.File("tst1.obj")), c.tst1) << c.what;
    // The grid takes the address as decimal text, 0x45700000 here, while the clipboard below takes
    // hexadecimal.
    EXPECT_EQ(s.grid.Cell(8, 1), "1164967936") << c.what;
    EXPECT_EQ(s.currentPicture.Width(), c.picture.Width()) << c.what;
    // Bytes 12 and 13 store the colour and alpha counts less one. The run-length data follows the
    // 14-byte header, three bytes per colour and one per alpha: for "3 x 1 alpha" the bytes are 0
    // and 2, so it starts at 14 + 3 * 1 + 3 = 20.
    const std::uint32_t nc = c.encoded[12] + 1u, na = c.encoded[13] + 1u;
    EXPECT_EQ(clip.Text(), Hex(EncoderTarget + 14 + 3 * nc + na, 8)) << c.what;
  }
}

TEST(Encoder, APictureWithoutAlphaCountsAsOpaque) {
  Bitmap b;
  b.Resize(2, 1);
  b.Fill(0x0000FF);
  PngPicture opaque;
  opaque.AssignFromBitmap(b);  // colours only
  const EncodedPicture e = EncodeRlePicture(opaque);
  // One colour, alpha list 0 and 255: T = 1, both pixels take alpha index 1.
  EXPECT_EQ(e.bytes[0], 0x1E);
  EXPECT_EQ(e.colours, 1);
  EXPECT_EQ(e.alphas, 2);
  // With one colour the alpha list starts at 14 + 3 = 17. It opens with 0 and 255 even though no
  // pixel here is transparent.
  EXPECT_EQ(e.bytes[17], 0x00);
  EXPECT_EQ(e.bytes[18], 0xFF);
}

TEST(Encoder, RefusedPicturesChangeNothing) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> many;
  // Multiples of 3 are all different, so this really is 300 colours.
  for (std::uint32_t i = 0; i < 300; ++i) many.push_back({i * 3, 255});
  std::mt19937 rng(7);
  std::vector<std::pair<std::uint32_t, std::uint8_t>> big;
  // At most 200 colours, so the picture passes the colour limit and is refused for its 262,144
  // pixels instead.
  for (int i = 0; i < 512 * 512; ++i) big.push_back({rng() % 200, 255});
  struct Case {
    const char* what;
    PngPicture picture;
    std::uint32_t base;
    const char* message;
  };
  const Case cases[] = {
      {"300 colours", Picture(300, 1, many), DefaultBaseAddress, "more than 256 colours"},
      {"too large for the bit buffer", Picture(512, 512, big), DefaultBaseAddress, "too large"},
      {"target outside the image", Picture(1, 1, {{1, 255}}), 0x45800000, "does not fit"},
  };
  for (const Case& c : cases) {
    Session s;
    s.image.SetBaseAddress(c.base);
    // A marker that a successful encoding would replace with the target address.
    s.grid.SetCell(8, 1, "123");
    TempDir dir;
    try {
      EncodePicture(s, c.picture, dir.Folder());
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << c.what;
    } catch (const QuillError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // An empty folder shows that the refusal comes before even the scratch files are written.
    EXPECT_TRUE(fs::is_empty(dir.Path())) << c.what;
    EXPECT_EQ(s.grid.Cell(8, 1), "123") << c.what;
    EXPECT_EQ(s.image.ReadU32(EncoderTarget), 0u) << c.what;
  }
  // A missing scratch folder: an input/output error before anything is placed.
  Session s;
  EXPECT_THROW(EncodePicture(s, Picture(1, 1, {{1, 255}}), "/nonexistent-folder/"), QuillError);
  // A placed 1 x 1 picture would begin with 0x1E.
  EXPECT_EQ(s.image.ReadU8(EncoderTarget), 0);
}

TEST(Encoder, RoundTripsGeneratedPictures) {
  std::mt19937 rng(3);
  auto random = [&](int w, int h, int colours, int alphas) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> px;
    for (int i = 0; i < w * h; ++i) {
      // Alphas are multiples of 37: a count of 1 makes every pixel transparent, and 7 gives 0 to
      // 222, never 255. The braces fix the order of the two rng calls, so the seed gives the same
      // pictures each run.
      px.push_back(
          {(rng() % colours) * 0x010203u, static_cast<std::uint8_t>((rng() % alphas) * 37)});
    }
    return Picture(w, h, px);
  };
  ExpectRoundTrip(random(176, 220, 256, 7), "256 colours, 7 alphas");
  ExpectRoundTrip(random(17, 3, 2, 1), "two colours, transparent");
  ExpectRoundTrip(random(1, 1, 1, 2), "one pixel");
  // More pixels than 16 bits can count, and a width that needs the second size byte: 300 is stored
  // as 0x2C, 0x01.
  ExpectRoundTrip(random(300, 250, 3, 1), "75,000 pixels");
  std::vector<std::pair<std::uint32_t, std::uint8_t>> clear(40, {0x00FF00, 0});
  // Two colours that differ only under alpha 0: an encoder that merged invisible pixels would fail
  // here.
  clear[7].first = 0x0000FF;
  ExpectRoundTrip(Picture(8, 5, clear), "every pixel transparent");
}

TEST(Encoder, RoundTripsTheSuiteFilesWithAtMost256Colours) {
  int accepted = 0;
  for (const auto& entry : fs::directory_iterator(QUILL_PNGSUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    // In PngSuite, names beginning with x are deliberately broken files that a reader must reject.
    if (entry.path().extension() != ".png" || name[0] == 'x') continue;
    PngPicture p;
    p.LoadPngFile(entry.path().string());
    // Files without transparency need alpha rows too, as the round trip compares them.
    p.AddAlpha();
    Session s;
    TempDir dir;
    try {
      // This first encoding only decides whether the file is accepted; ExpectRoundTrip encodes it
      // again in its own session. Too many colours is the one refusal allowed.
      EncodePicture(s, p, dir.Folder());
    } catch (const QuillError& e) {
      EXPECT_NE(std::string(e.what()).find("more than 256 colours"), std::string::npos) << name;
      continue;
    }
    ++accepted;
    ExpectRoundTrip(p, name);
  }
  // Keeps the test from passing when the folder holds few files or nearly all are refused.
  EXPECT_GT(accepted, 60);
}
