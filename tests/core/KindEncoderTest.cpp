// The storage kinds beside the run-length form: each encoder's output read back by the
// decoder gives exactly the pixels it was given, and what a kind cannot hold is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "Fixtures.h"
#include "base/Error.h"
#include "decode/DecodePicture.h"
#include "export/Encoder.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Base goes into the file at offset 0x24, low byte first, as 00 00 00 44. The picture lies at file
// offset 0x100, so its address is At.
constexpr std::uint32_t Base = 0x44000000;
constexpr std::uint32_t At = Base + 0x100;

// The encoded bytes decoded from an image that holds them at At, after bytes of 0xA5 (so that
// the packed form's decoder, which reads two bytes past the values, meets no zeros by luck).
DecodeResult DecodeBytes(const std::vector<std::uint8_t>& bytes, bool iconPack, PngPicture& out) {
  // The 64 bytes after the picture keep the reads past its last value inside the file.
  std::vector<std::uint8_t> file(0x100 + bytes.size() + 64, 0xA5);
  for (int k = 0; k < 4; ++k) file[0x24 + k] = static_cast<std::uint8_t>(Base >> (8 * k));
  std::copy(bytes.begin(), bytes.end(), file.begin() + 0x100);
  auto image = std::make_unique<FirmwareImage>();
  image->LoadFromBuffer(file.data(), file.size());
  auto palette = std::make_unique<Palette>();
  // An entry that the decoding leaves unset shows as 0x123456 instead of as a black that could
  // match by luck.
  palette->fill(0x123456);
  auto bits = std::make_unique<PixelBitBuffer>();
  DecodeOptions options;
  options.iconPack = iconPack;
  return DecodePicture(*image, At, options, *palette, *bits, out);
}

// Draws each pixel from a set of colours and alphas, repeatably for a given seed. Colour index n
// becomes n * 0x030507, cut to 24 bits; the factor is odd, so different indexes below 2^24 stay
// different, and a set of one colour is black throughout. One alpha means opaque. Otherwise alphas
// are multiples of 51: 3 gives 0, 51 and 102, and 6 is the largest count that fits a byte.
PngPicture Random(int w, int h, int colours, int alphas, std::uint32_t seed) {
  std::mt19937 rng(seed);
  PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      p.SetPixelColour(x, y, static_cast<std::uint32_t>(rng() % colours) * 0x030507u & 0xFFFFFF);
      p.AlphaRow(y)[x] = alphas == 1 ? 255 : static_cast<std::uint8_t>((rng() % alphas) * 51);
    }
  }
  return p;
}

// About one pixel in three is black. Alpha is left as Reset sets it, opaque, because the mono form
// refuses transparency.
PngPicture BlackAndWhite(int w, int h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p.SetPixelColour(x, y, rng() % 3 == 0 ? 0 : 0xFFFFFF);
  }
  return p;
}

// Compares the kind the encoder claims with the kind the decoder recognises from the bytes alone,
// and requires that no decoder limit was hit. SamePixels takes missing alpha as opaque, so kinds
// that store no alpha can be compared too.
void ExpectRoundTrip(const EncodedPicture& e, const PngPicture& in, bool iconPack, PictureKind kind,
                     const std::string& what) {
  PngPicture out;
  const DecodeResult r = DecodeBytes(e.bytes, iconPack, out);
  EXPECT_EQ(r.Kind(), kind) << what;
  EXPECT_EQ(e.kind, kind) << what;
  EXPECT_EQ(r.limits, LimitNone) << what;
  EXPECT_TRUE(SamePixels(out, in)) << what;
}

}  // namespace

TEST(KindEncoders, RoundTripGeneratedPictures) {
  struct Case {
    const char* what;
    PngPicture picture;
    PictureKind kind;
    bool iconPack;
    std::size_t bytes;  // 0: not checked
  };
  // The sizes are worked out by hand. 24-bit is 11 bytes plus 3 a pixel, so one pixel takes 14.
  // Mono 5 x 3 is 15 bits, rounded up to 2 bytes, after a header of 6 bytes, or 7 in an icon pack.
  // Packed 17 x 3 is 51 one-bit values in 7 bytes, after 12 bytes and two 3-byte colours.
  const std::vector<Case> cases = {
      {"24-bit, 176 x 220", Random(176, 220, 1 << 20, 1, 1), PictureKind::TrueColour24, false,
       11 + 3 * 176 * 220},
      {"24-bit, one pixel", Random(1, 1, 100, 1, 2), PictureKind::TrueColour24, false, 14},
      {"mono, 5 x 3", BlackAndWhite(5, 3, 3), PictureKind::MonoBitmap, false, 6 + 2},
      {"mono in an icon pack", BlackAndWhite(5, 3, 3), PictureKind::MonoBitmap, true, 7 + 2},
      {"mono, 255 x 255", BlackAndWhite(255, 255, 4), PictureKind::MonoBitmap, false, 0},
      {"mono, all white", Random(9, 7, 1, 1, 0), PictureKind::MonoBitmap, false, 0},
      {"packed, opaque, 2 colours", Random(17, 3, 2, 1, 5), PictureKind::PackedPalette, false,
       12 + 6 + 7},
      {"packed, 256 colours, 5 alphas", Random(120, 90, 256, 5, 6), PictureKind::PackedPalette,
       false, 0},
      {"packed, one colour, transparent", Random(8, 8, 1, 2, 7), PictureKind::PackedPalette, false,
       0},
      {"packed, 65,536 pixels", Random(256, 256, 16, 1, 8), PictureKind::PackedPalette, false, 0},
  };
  for (const Case& c : cases) {
    // The case's kind picks the encoder, and a kind other than true colour or mono goes to the
    // packed one.
    const EncodedPicture e =
        c.kind == PictureKind::TrueColour24 ? EncodeTrueColourPicture(c.picture)
        : c.kind == PictureKind::MonoBitmap ? EncodeMonoPicture(c.picture, c.iconPack)
                                            : EncodePackedPicture(c.picture);
    if (c.bytes != 0) {
      EXPECT_EQ(e.bytes.size(), c.bytes) << c.what;
    }
    ExpectRoundTrip(e, c.picture, c.iconPack, c.kind, c.what);
  }
  // An old picture's layout kept: 4 palette bits and 2 transparency bits for 3 colours.
  const PngPicture few = Random(10, 10, 3, 3, 9);
  const EncodedPicture kept = EncodePackedPicture(few, PackedBits{4, 2});
  // The first byte holds the transparency bits in its high half and the palette bits in its low
  // half: 2 and 4 give 0x24.
  EXPECT_EQ(kept.bytes[0], 0x24);
  ExpectRoundTrip(kept, few, false, PictureKind::PackedPalette, "kept layout");
}

TEST(KindEncoders, RoundTripTheSuiteFilesEachKindHolds) {
  int trueColour = 0, packed = 0, mono = 0;
  for (const auto& entry : fs::directory_iterator(QUILL_PNGSUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    // Suite files whose names start with x are corrupt on purpose and do not load.
    if (entry.path().extension() != ".png" || name[0] == 'x') continue;
    PngPicture p;
    p.LoadPngFile(entry.path().string());
    p.AddAlpha();
    // Each encoder has its own try block, so a picture one kind refuses is still tried with the
    // other. A refusal passes only for the expected reason, and the counter moves only when
    // nothing was thrown.
    try {
      ExpectRoundTrip(EncodeTrueColourPicture(p), p, false, PictureKind::TrueColour24, name);
      ++trueColour;
    } catch (const QuillError& e) {
      EXPECT_NE(std::string(e.what()).find("transparent"), std::string::npos) << name;
    }
    try {
      ExpectRoundTrip(EncodePackedPicture(p), p, false, PictureKind::PackedPalette, name);
      ++packed;
    } catch (const QuillError& e) {
      EXPECT_NE(std::string(e.what()).find("more than 256 colours"), std::string::npos) << name;
    }
    // There is no catch here: a picture that passes IsBlackAndWhite must be accepted, and a
    // refusal ends the test as a failure.
    if (IsBlackAndWhite(p)) {
      ExpectRoundTrip(EncodeMonoPicture(p, false), p, false, PictureKind::MonoBitmap, name);
      ++mono;
    }
  }
  // These floors stop the test from passing when the folder is nearly empty or an encoder refuses
  // almost everything.
  EXPECT_GT(trueColour, 60);
  EXPECT_GT(packed, 60);
  EXPECT_GT(mono, 0);
}

TEST(KindEncoders, RefuseWhatTheirKindCannotHold) {
  const PngPicture grey = Random(4, 4, 1, 1, 0);
  PngPicture greyish = grey;
  // One grey pixel in an otherwise black picture must be enough for a refusal.
  greyish.SetPixelColour(1, 1, 0x808080);
  struct Case {
    const char* what;
    std::function<void()> encode;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"24-bit with alpha", [] { EncodeTrueColourPicture(Random(4, 4, 3, 2, 1)); }, "transparent"},
      {"24-bit empty", [] { EncodeTrueColourPicture(PngPicture()); }, "empty"},
      {"mono with grey", [&] { EncodeMonoPicture(greyish, false); }, "black and white"},
      {"mono with alpha", [] { EncodeMonoPicture(Random(4, 4, 1, 2, 3), false); },
       "black and white"},
      {"mono 256 wide", [] { EncodeMonoPicture(BlackAndWhite(256, 1, 1), false); }, "at most 255"},
      {"packed, 257 colours", [] { EncodePackedPicture(Random(100, 100, 1 << 20, 1, 2)); },
       "more than 256 colours"},
      {"packed, too few palette bits",
       [] {
         // The 64 pixels draw on six colours, while 2 palette bits can number only four.
         EncodePackedPicture(Random(8, 8, 6, 1, 4), {2, 0});
       },
       "2 palette bits hold 4"},
      {"packed, alpha without transparency bits",
       [] {
         // Two colours fit the 2 palette bits, so the alphas 0, 51 and 102 are what the layout
         // cannot hold.
         EncodePackedPicture(Random(8, 8, 2, 3, 5), {2, 0});
       },
       "transparency bits"},
      {"packed, beyond the decoder's buffer",
       [] { EncodePackedPicture(Random(1024, 1024, 256, 1, 6)); }, "decoder's buffer"},
  };
  // The message is searched for a fragment, so its other words may change, but a refusal for a
  // different reason still fails. An encoder that returns normally is reported by ADD_FAILURE.
  for (const Case& c : cases) {
    try {
      c.encode();
      ADD_FAILURE() << c.what;
    } catch (const QuillError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}
