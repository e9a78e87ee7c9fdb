/*
 * Checks PNG loading, saving, blending and comparison against the PngSuite files and against
 * pictures made here. Loaded files are compared with values read straight from their bytes, and
 * the gamma test writes its file through libpng directly, so a mistake shared by loading and
 * saving cannot hide. Saved files are taken apart into chunks and inflated with zlib before they
 * are loaded back. SamePixels decides the picture comparisons and has a test of its own at the
 * end.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "Fixtures.h"
#include "base/Error.h"
#include "picture/PngPicture.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

const fs::path Suite = QUILL_PNGSUITE_DIR;

// AddAlpha gives a file without transparency opaque alpha rows, so callers may read AlphaRow
// whatever the file's colour type.
PngPicture Load(const std::string& name) {
  PngPicture p;
  p.LoadPngFile((Suite / name).string());
  p.AddAlpha();
  return p;
}

// Only the first byte needs the cast: shifted by 24 as an int, a value of 0x80 or more would not
// fit, while the other shifts do.
std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Splits a PNG into its chunks, starting after the 8-byte signature. Each chunk has 12 bytes
// besides its data: length, type and a CRC, which is skipped unchecked. The input must be well
// formed, because the stored length alone decides how far the data is read.
std::vector<Chunk> Chunks(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> out;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    std::uint32_t len = Be32(&png[pos]);
    Chunk c{std::string(png.begin() + pos + 4, png.begin() + pos + 8),
            std::vector<std::uint8_t>(png.begin() + pos + 8, png.begin() + pos + 8 + len)};
    out.push_back(c);
    pos += 12 + len;
  }
  return out;
}

// Random bytes hardly compress, which the save test needs to fill several IDAT chunks. The bitmap
// carries no alpha, so AddAlpha must come before the alpha rows are written.
PngPicture Noise(int w, int h, unsigned seed) {
  Bitmap b;
  b.Resize(w, h);
  std::mt19937 rng(seed);
  for (auto& v : b.rgb) v = static_cast<std::uint8_t>(rng());
  PngPicture p;
  p.AssignFromBitmap(b);
  p.AddAlpha();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.AlphaRow(y)[x] = static_cast<std::uint8_t>(rng());
  return p;
}

}  // namespace

TEST(PngPicture, EveryValidSuiteFileLoadsAtItsSizeAndEveryCorruptOneIsRefused) {
  int valid = 0, corrupt = 0;
  for (const auto& entry : fs::directory_iterator(Suite)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    PngPicture p;
    // A leading x marks the corrupt files. Their load must throw and leave the new picture empty.
    if (name[0] == 'x') {
      EXPECT_THROW(p.LoadPngFile(entry.path().string()), QuillError) << name;
      EXPECT_EQ(p.Width(), 0) << name;
      ++corrupt;
      continue;
    }
    ASSERT_NO_THROW(p.LoadPngFile(entry.path().string())) << name;
    const auto bytes = ReadFile(entry.path().string());
    // The width is at byte 16, after the signature (8), the first chunk's length (4) and its type
    // (4); the height follows at byte 20.
    EXPECT_EQ(p.Width(), static_cast<int>(Be32(&bytes[16]))) << name;
    EXPECT_EQ(p.Height(), static_cast<int>(Be32(&bytes[20]))) << name;
    ++valid;
  }
  // The lower bound and the exact count catch a missing or incomplete suite folder, with which the
  // loop would pass unnoticed.
  EXPECT_GE(valid, 150);
  EXPECT_EQ(corrupt, 14);
}

TEST(PngPicture, InterlacedSplitAndDifferentlyCompressedFilesGiveTheSamePixels) {
  // The basi and basn files, and the s files with i and n, differ in interlacing, the oi files in
  // how many IDAT chunks carry the data, and the z files in compression level.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"basi0g01", "basn0g01"}, {"basi0g02", "basn0g02"}, {"basi0g04", "basn0g04"},
      {"basi0g08", "basn0g08"}, {"basi0g16", "basn0g16"}, {"basi2c08", "basn2c08"},
      {"basi2c16", "basn2c16"}, {"basi3p01", "basn3p01"}, {"basi3p02", "basn3p02"},
      {"basi3p04", "basn3p04"}, {"basi3p08", "basn3p08"}, {"basi4a08", "basn4a08"},
      {"basi4a16", "basn4a16"}, {"basi6a08", "basn6a08"}, {"basi6a16", "basn6a16"},
      {"s09i3p02", "s09n3p02"}, {"s40i3p04", "s40n3p04"}, {"s01i3p01", "s01n3p01"},
      {"oi1n2c16", "oi9n2c16"}, {"oi1n0g16", "oi4n0g16"}, {"z00n2c08", "z09n2c08"},
      {"z03n2c08", "z06n2c08"}};
  for (const auto& [a, b] : pairs) {
    EXPECT_TRUE(SamePixels(Load(a + ".png"), Load(b + ".png"))) << a << " vs " << b;
  }
}

TEST(PngPicture, KnownPixelsAndTransparency) {
  PngPicture rgb = Load("z00n2c08.png");  // no gAMA: samples as stored
  // Red is in the low byte, so 0x00FFFF is full red and green without blue.
  EXPECT_EQ(rgb.PixelColour(0, 0), 0x00FFFFu);
  EXPECT_EQ(rgb.PixelColour(2, 3), 0x00E6EFu);
  EXPECT_EQ(rgb.PixelColour(18, 15), 0x10846Bu);
  EXPECT_EQ(rgb.AlphaRow(0)[0], 255);
  // Palette and grey files with tRNS come with per-pixel alpha.
  PngPicture pal;
  // Loaded without the Load helper, whose AddAlpha would make HasAlpha true for every file.
  pal.LoadPngFile((Suite / "tp1n3p08.png").string());
  EXPECT_TRUE(pal.HasAlpha());
  EXPECT_EQ(pal.AlphaRow(0)[0], 0);
  EXPECT_EQ(pal.AlphaRow(9)[10], 255);
  // 0x79 is 121, and 255 * (121 / 255)^(1 / 2.2) rounds to 182, which is 0xB6.
  EXPECT_EQ(pal.PixelColour(10, 9), 0xB6B6B6u);  // stored 0x79, through its gAMA of 1.0
  PngPicture grey;
  grey.LoadPngFile((Suite / "tbbn0g04.png").string());
  EXPECT_TRUE(grey.HasAlpha());
  EXPECT_EQ(grey.AlphaRow(0)[0], 0);
  EXPECT_EQ(grey.AlphaRow(6)[6], 255);
  PngPicture opaque;
  opaque.LoadPngFile((Suite / "basn2c08.png").string());
  EXPECT_FALSE(opaque.HasAlpha());
}

TEST(PngPicture, GammaChunkMapsEveryColourSample) {
  TempDir dir;
  const std::string path = dir.File("g.png");
  // A grey ramp 0..255 with gAMA 0.45455 written straight through libpng.
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 256, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The fixed-point form takes the gamma times 100,000. It must be set before png_write_info,
  // which writes the chunk.
  png_set_gAMA_fixed(png, info, 45455);
  png_write_info(png, info);
  std::uint8_t row[256];
  for (int i = 0; i < 256; ++i) row[i] = static_cast<std::uint8_t>(i);
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes; the load below opens the file anew by path.
  std::fclose(f);

  PngPicture p;
  p.LoadPngFile(path);
  for (int s = 0; s < 256; ++s) {
    // The exponent is 1 / (2.2 * 0.45455), about 0.99999, so each sample rounds back to itself:
    // 128 gives 0x808080. The factor 0x010101 repeats the grey in all three channels.
    const auto expected = static_cast<std::uint32_t>(
        std::lround(255.0 * std::pow(s / 255.0, 100000.0 / (2.2 * 45455))));
    EXPECT_EQ(p.PixelColour(s, 0), expected * 0x010101u) << s;
  }
}

TEST(PngPicture, SavesRgbaWithSubFilterLevel7AndSmallIdatChunksOnly) {
  TempDir dir;
  PngPicture pic = Noise(300, 300, 1);
  pic.SavePngFile(dir.File("n.png"));
  const auto bytes = ReadFile(dir.File("n.png"));
  ASSERT_EQ(png_sig_cmp(bytes.data(), 0, 8), 0);
  const auto chunks = Chunks(bytes);
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  const auto& ihdr = chunks.front().data;
  EXPECT_EQ(Be32(&ihdr[0]), 300u);
  EXPECT_EQ(Be32(&ihdr[4]), 300u);
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
  EXPECT_EQ(std::vector<int>(ihdr.begin() + 8, ihdr.end()), (std::vector<int>{8, 6, 0, 0, 0}));
  std::vector<std::uint8_t> idat;
  // Everything between the first and last chunk must be IDAT, so an added gAMA or text chunk fails
  // here. The data is joined because one zlib stream runs across all the chunks.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    EXPECT_LE(chunks[i].data.size(), 65535u);
    idat.insert(idat.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  EXPECT_GT(chunks.size(), 3u + 1);  // several IDAT chunks
  EXPECT_EQ(idat[0], 0x78);          // deflate, 32 KiB window
  EXPECT_EQ(idat[1], 0xDA);          // zlib's level class of level 7
  // Each row is one filter byte and 300 pixels of 4 bytes, 1,201 bytes in all.
  std::vector<std::uint8_t> raw(300 * (1 + 300 * 4));
  uLongf rawSize = raw.size();
  // rawSize goes in as the room available and comes back as the bytes produced, so the next check
  // catches a short stream.
  ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(rawSize, raw.size());
  // The first byte of each row names its filter, and 1 is Sub.
  for (int y = 0; y < 300; ++y) EXPECT_EQ(raw[static_cast<std::size_t>(y) * 1201], 1) << y;

  PngPicture back;
  back.LoadPngFile(dir.File("n.png"));
  EXPECT_TRUE(SamePixels(pic, back));
}

TEST(PngPicture, SaveAndLoadErrorsCarryThePath) {
  PngPicture pic = Noise(2, 2, 2);
  try {
    pic.SavePngFile("/nonexistent-folder/x.png");
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file /nonexistent-folder/x.png: No such file or directory");
  }
  try {
    pic.LoadPngFile("/nonexistent-folder/y.png");
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file /nonexistent-folder/y.png: No such file or directory");
  }
  // Seven bytes are too few even for the 8-byte signature.
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_THROW(pic.LoadPngMemory(junk, sizeof junk, "junk"), QuillError);
  EXPECT_EQ(pic.Width(), 2);  // unchanged by a failed load
}

TEST(PngPicture, CopyToBitmapComposesByAlpha) {
  Bitmap under;
  under.Resize(4, 1);
  under.Fill(0x204060);
  Bitmap one;
  one.Resize(4, 1);
  PngPicture pic;
  pic.AssignFromBitmap(one);
  pic.AddAlpha();
  const std::uint8_t alphas[4] = {0, 255, 128, 1};
  for (int x = 0; x < 4; ++x) {
    pic.SetPixelColour(x, 0, 0xC0A080);
    pic.AlphaRow(0)[x] = alphas[x];
  }
  pic.CopyToBitmap(under);
  for (int x = 0; x < 4; ++x) {
    const unsigned a = alphas[x];
    // Adding 255 before the shift makes both ends exact: alpha 0 gives the lower colour and 255
    // the picture's. At alpha 128, 0x80 over 0x60 is (16384 + 12192 + 255) >> 8 = 112.
    auto mix = [&](unsigned p, unsigned o) { return (p * a + o * (255 - a) + 255) >> 8; };
    const std::uint32_t expected =
        mix(0x80, 0x60) | (mix(0xA0, 0x40) << 8) | (mix(0xC0, 0x20) << 16);
    EXPECT_EQ(under.Pixel(x, 0), expected) << x;
  }
  EXPECT_EQ(under.Pixel(0, 0), 0x204060u);
  EXPECT_EQ(under.Pixel(1, 0), 0xC0A080u);
}

TEST(PngPicture, SamePixelsComparesSizeColoursAndAlphaWithMissingAlphaOpaque) {
  PngPicture rgb;
  rgb.Reset(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) rgb.SetPixelColour(x, y, static_cast<std::uint32_t>(x * 40 + y));
  }
  Bitmap bitmap;
  // The bitmap has no size yet and takes the picture's; one that already has the size is blended
  // over, as in the test above.
  rgb.CopyToBitmap(bitmap);
  PngPicture noAlpha;
  noAlpha.AssignFromBitmap(bitmap);
  ASSERT_FALSE(noAlpha.HasAlpha());
  // Compared both ways round, because the missing alpha may be on either side.
  EXPECT_TRUE(SamePixels(rgb, noAlpha));
  EXPECT_TRUE(SamePixels(noAlpha, rgb));
  PngPicture seeThrough = rgb;
  // One step below opaque must already count as a difference.
  seeThrough.AlphaRow(1)[2] = 254;
  EXPECT_FALSE(SamePixels(seeThrough, noAlpha));
  EXPECT_FALSE(SamePixels(seeThrough, rgb));
  PngPicture recoloured = rgb;
  recoloured.SetPixelColour(0, 1, 7);
  EXPECT_FALSE(SamePixels(recoloured, rgb));
  PngPicture wider;
  // 6 x 1 has as many pixels as 3 x 2, so comparing the pixel count alone would not tell the sizes
  // apart.
  wider.Reset(6, 1);
  EXPECT_FALSE(SamePixels(wider, rgb));
}
