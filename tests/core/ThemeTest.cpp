// Putting many pictures back as a theme does: one quality measure, the best fit over colour
// counts and kinds, one model of the image's space, and the import of a folder planned whole.
#include <gtest/gtest.h>

#include <cmath>

#include "ReplaceFixtures.h"
#include "export/Encoder.h"
#include "menu/MenuTree.h"
#include "replace/ImageEditor.h"
#include "replace/PictureFit.h"
#include "replace/Quality.h"
#include "replace/Quantise.h"

using namespace quill;
using namespace quill::test;

namespace {

// A round icon: a soft radial gradient of many colours, its edge fading out over two pixels.
PngPicture SoftIcon(int w, int h) {
  PngPicture p;
  p.Reset(w, h);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, r = std::min(w, h) / 2.0 - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      const double t = std::min(1.0, d / r);
      const auto red = static_cast<std::uint32_t>(250 - 180 * t);
      const auto green = static_cast<std::uint32_t>(120 + 100 * t * t);
      const auto blue =
          static_cast<std::uint32_t>(40 + 150 * std::abs(std::sin(x * 0.4 + y * 0.1)));
      p.SetPixelColour(x, y, red | green << 8 | blue << 16);
      p.AlphaRow(y)[x] =
          static_cast<std::uint8_t>(std::clamp((r + 1 - d) / 2.0, 0.0, 1.0) * 255 + 0.5);
    }
  }
  return p;
}

// Rows of a vertical gradient, each row one colour: runs that the run-length form keeps short,
// and a palette that fewer colours make much smaller.
PngPicture Bands(int w, int h) {
  PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    const auto v = static_cast<std::uint32_t>(y * 255 / std::max(1, h - 1));
    for (int x = 0; x < w; ++x) p.SetPixelColour(x, y, v | (255 - v) << 8 | (v / 2) << 16);
  }
  return p;
}

}  // namespace

TEST(QualityTest, MeasuresWhatAPersonSees) {
  const PngPicture icon = SoftIcon(16, 16);
  PngPicture same = icon;
  // Colour under fully transparent pixels does not count.
  for (int y = 0; y < same.Height(); ++y) {
    for (int x = 0; x < same.Width(); ++x) {
      if (same.AlphaRow(y)[x] == 0) same.SetPixelColour(x, y, 0x123456);
    }
  }
  EXPECT_FALSE(SamePixels(same, icon));
  PictureQuality q = MeasureQuality(icon, same);
  EXPECT_TRUE(q.Exact());
  EXPECT_EQ(q.quality, 100);

  // One channel of every opaque pixel off by d: an error of d^2 / 3 per channel.
  PngPicture grey, off;
  grey.Reset(8, 8);
  off.Reset(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      grey.SetPixelColour(x, y, 0x808080);
      off.SetPixelColour(x, y, 0x808086);
    }
  }
  q = MeasureQuality(grey, off);
  EXPECT_DOUBLE_EQ(q.mse, 36.0 / 3);
  EXPECT_NEAR(q.psnr, 10 * std::log10(65025.0 / 12), 1e-9);
  // Half transparent, the same colour error shows half as much: a quarter of the error.
  for (int y = 0; y < 8; ++y) std::fill(grey.AlphaRow(y), grey.AlphaRow(y) + 8, 255);
  PngPicture faint = grey, faintOff = off;
  for (int y = 0; y < 8; ++y) {
    std::fill(faint.AlphaRow(y), faint.AlphaRow(y) + 8, 128);
    std::fill(faintOff.AlphaRow(y), faintOff.AlphaRow(y) + 8, 128);
  }
  EXPECT_NEAR(MeasureQuality(faint, faintOff).mse, 12.0 * 128 * 128 / (255.0 * 255), 1e-9);
  // Alpha counts as the colour it lets through: an opaque white pixel gone is the largest error.
  PngPicture white, gone;
  white.Reset(1, 1);
  white.SetPixelColour(0, 0, 0xFFFFFF);
  gone = white;
  gone.AlphaRow(0)[0] = 0;
  q = MeasureQuality(white, gone);
  EXPECT_DOUBLE_EQ(q.mse, 65025.0);
  EXPECT_EQ(q.quality, 0);
}

TEST(QualityTest, TheScaleKeepsWhatCannotBeToldApartAboveTheFloor) {
  struct Case {
    double psnr;
    int atLeast, atMost;
  };
  for (const Case& c :
       {Case{65, 100, 100}, Case{60, 99, 99}, Case{53.3, 99, 99}, Case{45, DefaultMinQuality, 99},
        Case{40, 1, DefaultMinQuality - 1}, Case{30, 1, 20}, Case{20, 0, 0}}) {
    const int q = QualityOfMse(65025.0 / std::pow(10.0, c.psnr / 10));
    EXPECT_GE(q, c.atLeast) << c.psnr << " dB";
    EXPECT_LE(q, c.atMost) << c.psnr << " dB";
  }
  for (int q = 1; q < 100; ++q) {
    EXPECT_EQ(QualityOfMse(MseOfQuality(q)), q);
    EXPECT_GT(MseOfQuality(q), MseOfQuality(q + 1));
  }
}

TEST(PictureFitTest, TheBestThatFitsIsNoWorseThanAnyColourCountThatFits) {
  struct Case {
    const char* name;
    PngPicture picture;
    std::vector<std::uint64_t> rooms;
  };
  const std::vector<Case> cases = {
      {"soft icon", SoftIcon(32, 32), {400, 700, 1100, 1600}},
      {"photo", Photo(40, 30), {600, 1000, 1500}},
      {"stripes", Striped(30, 20, 120, true), {300, 500, 900}},
  };
  const std::vector<KindTarget> rle{{PictureKind::RlePalette, {}, 256, 256, false}};
  for (const Case& c : cases) {
    PngPicture given = c.picture;
    given.AddAlpha();
    // Every count, reduced carefully: the sizes and errors a user gets from --colours K.
    Quantiser q(given);
    std::vector<std::pair<std::size_t, double>> byCount;
    for (int k = MinReducedColours; k <= MaxPaletteColours && k < q.RgbaCount(); ++k) {
      const PngPicture reduced = q.Reduce(k);
      byCount.emplace_back(EncodeRlePicture(reduced).bytes.size(),
                           MeasureQuality(given, reduced).mse);
    }
    for (const std::uint64_t room : c.rooms) {
      FitSettings settings;
      settings.fit = true;
      PictureFitter fitter(given, rle, settings);
      const std::optional<FitCandidate> fit = fitter.BestWithin(room);
      double best = HUGE_VAL;
      for (const auto& [bytes, mse] : byCount) {
        if (bytes <= room) best = std::min(best, mse);
      }
      if (best == HUGE_VAL) {
        EXPECT_FALSE(fit.has_value()) << c.name << " in " << room;
        continue;
      }
      ASSERT_TRUE(fit.has_value()) << c.name << " in " << room;
      EXPECT_LE(fit->bytes, room) << c.name;
      EXPECT_LE(fit->quality.mse, best)
          << c.name << " in " << room << ": " << fit->colours << " colours";
      // What it reports is what it makes.
      const FitResult made = fitter.Make(*fit);
      EXPECT_EQ(made.encoded.bytes.size(), fit->bytes);
      EXPECT_EQ(MeasureQuality(given, made.pixels).mse, fit->quality.mse);
    }
  }
}

namespace {

// Pictures changed in sample images written to files, each run starting from the file the one
// before wrote, as a user of the command line chains them.
class ThemeTest : public ::testing::Test {
 public:
  void SetUp() override { Open(SampleBytes()); }
  void Open(const std::vector<std::uint8_t>& bytes) {
    bytes_ = bytes;
    WriteFile(path_ = dir_.File("in-" + std::to_string(++runs_) + ".raw"), bytes);
    image_ = std::make_unique<FirmwareImage>();
    image_->LoadFromBuffer(bytes.data(), bytes.size());
    editor_ = std::make_unique<ImageEditor>(path_, bytes, *image_);
  }
  ReplacePlan Replace(std::uint32_t pack, std::uint32_t index, const PngPicture& picture,
                      const ReplaceOptions& options = {}) {
    ReplacePlan plan = editor_->Plan(pack, index, picture, options);
    if (plan.Ok()) editor_->Apply(*image_, plan);
    return plan;
  }
  // The changes written to a file (checked as every write is), which the next run opens.
  std::vector<std::uint8_t> WriteAndReopen() {
    const std::string out = dir_.File("out-" + std::to_string(runs_) + ".raw");
    editor_->Write(out, nullptr);
    Open(ReadFile(out));
    return bytes_;
  }

  TempDir dir_;
  int runs_ = 0;
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<FirmwareImage> image_;
  std::unique_ptr<ImageEditor> editor_;
};

ReplaceOptions Free() {
  ReplaceOptions o;
  o.free = true;
  return o;
}

// Opaque noise of the given colours, each pixel its own: no runs for the run-length form.
PngPicture Noise(int w, int h, int colours, std::uint32_t seed) {
  PngPicture p;
  p.Reset(w, h);
  std::uint32_t v = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      v = v * 1103515245u + 12345u;
      const std::uint32_t c = (v >> 16) % static_cast<std::uint32_t>(colours);
      p.SetPixelColour(x, y, ((c * 53) & 0xFF) | ((c * 97) & 0xFF) << 8 | ((c * 29) & 0xFF) << 16);
    }
  }
  return p;
}

std::uint64_t ErasedBytes(const std::vector<std::uint8_t>& file) {
  return static_cast<std::uint64_t>(std::count(file.begin(), file.end(), std::uint8_t{0xFF}));
}

}  // namespace

TEST_F(ThemeTest, AMoveDoesNotBreakTheNextMove) {
  // Pack 1's packed diamond moves out of its place; in the file written, pack 4's first button
  // then moves too, and both decode as given.
  const PngPicture diamond = Striped(24, 24, 40), button = Striped(48, 20, 60);
  ASSERT_TRUE(Replace(1, 2, diamond, Free()).moved);
  WriteAndReopen();
  const ReplacePlan second = Replace(4, 0, button, Free());
  ASSERT_TRUE(second.Ok()) << ReasonSummary(second.reason);
  EXPECT_TRUE(second.moved);
  const auto out = WriteAndReopen();
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 1, 2), diamond));
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 4, 0), button));
}

TEST_F(ThemeTest, AMovedPictureIsReplacedInItsNewPlaceAndAtItsOwnAddress) {
  const ReplacePlan moved = Replace(1, 2, Striped(24, 24, 40), Free());
  ASSERT_TRUE(moved.moved);
  WriteAndReopen();
  // Its own bytes are its place: no listing gap (which wraps here) and no free space needed.
  const PicturePlace place = editor_->Space().PlaceOf(1, 2);
  EXPECT_EQ(place.range.start, moved.address - sample::SampleBase);
  EXPECT_GE(place.range.Size(), moved.encodedBytes);
  const PngPicture smaller = Striped(20, 20, 30);
  const ReplacePlan again = Replace(1, 2, smaller);
  ASSERT_TRUE(again.Ok()) << ReasonSummary(again.reason);
  EXPECT_FALSE(again.moved);
  EXPECT_EQ(again.address, moved.address);
  ReplaceOptions own;
  own.at = moved.address;
  const ReplacePlan atOwn = Replace(1, 2, Striped(22, 22, 35), own);
  ASSERT_TRUE(atOwn.Ok()) << ReasonSummary(atOwn.reason);
  EXPECT_EQ(atOwn.address, moved.address);
  EXPECT_TRUE(SamePixels(DecodeFromFile(WriteAndReopen(), 1, 2), Striped(22, 22, 35)));
}

TEST_F(ThemeTest, ChainedReplacementsUseNoMoreSpaceThanTheLargest) {
  // Twenty runs, each on the file the last one wrote, of one picture of changing sizes: after
  // its first move it grows and shrinks in its own place, into the erased bytes after it.
  const std::uint64_t erased = ErasedBytes(bytes_);
  std::uint64_t largest = 0;
  for (int run = 0; run < 20; ++run) {
    const int side = 20 + (run * 7) % 23;
    const ReplacePlan plan = Replace(1, 2, Striped(side, side, 30 + run), Free());
    ASSERT_TRUE(plan.Ok()) << run << ": " << ReasonSummary(plan.reason);
    largest = std::max<std::uint64_t>(largest, plan.encodedBytes);
    WriteAndReopen();
  }
  EXPECT_LE(erased - ErasedBytes(bytes_), largest + 3);
}

TEST_F(ThemeTest, FreedPlacesServeLaterMovesOfTheSameRun) {
  // Pack 0's gradient moves out (24-bit colour, 48 x 40) and frees 5,771 bytes; a picture of
  // pack 0 that then has to move takes them instead of erased space.
  const ReplacePlan out = Replace(0, 0, Photo(60, 60), Free());
  ASSERT_TRUE(out.moved);
  const std::uint32_t freed = out.entry.start;
  const ReplacePlan in = Replace(0, 2, Striped(40, 40, 50, true), Free());
  ASSERT_TRUE(in.moved) << ReasonSummary(in.reason);
  EXPECT_GE(in.address, freed);
  EXPECT_LT(in.address, freed + out.placeBytes);
  const auto written = WriteAndReopen();
  EXPECT_TRUE(SamePixels(DecodeFromFile(written, 0, 0), Photo(60, 60)));
}

TEST_F(ThemeTest, TheOldPackedKindWinsWhereItHoldsThePictureBest) {
  // Pack 1's opaque 16 x 16 diamond is packed: noise of as many colours as its bits hold fits
  // there exactly, where the run-length form needs a bit more for each pixel.
  const PictureHeader old = editor_->Layout().Pack(1).list.pictures[2].Header();
  const int colours = 1 << old.paletteBits;
  ReplaceOptions fit;
  fit.fit = true;
  const ReplacePlan plan = Replace(1, 2, Noise(16, 16, colours, 7), fit);
  ASSERT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
  EXPECT_EQ(plan.kind, PictureKind::PackedPalette);
  EXPECT_FALSE(plan.moved);
  EXPECT_TRUE(plan.exact);
  EXPECT_TRUE(plan.kindNote.empty()) << plan.kindNote;
}

TEST_F(ThemeTest, AMonoPlaceTakesBlackAndWhiteOrADitheredPicture) {
  // Pack 0's mono bitmap, 24 x 16, given a grey gradient.
  PngPicture grey;
  grey.Reset(24, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) grey.SetPixelColour(x, y, 0x010101u * (x * 10 + y));
  }
  const ReplacePlan refused = Replace(0, 3, grey);
  EXPECT_EQ(refused.reason.problem, ReplaceProblem::NotBlackAndWhite);
  EXPECT_NE(ReasonSummary(refused.reason).find("is not black and white"), std::string::npos)
      << ReasonSummary(refused.reason);
  ReplaceOptions dither;
  dither.dither = true;
  const ReplacePlan dithered = Replace(0, 3, grey, dither);
  ASSERT_TRUE(dithered.Ok()) << ReasonSummary(dithered.reason);
  EXPECT_EQ(dithered.kind, PictureKind::MonoBitmap);
  EXPECT_TRUE(dithered.dithered);
  EXPECT_FALSE(dithered.moved);
  // Error diffusion keeps the mean: about half of the pixels of a middle grey are black.
  PngPicture mid;
  mid.Reset(24, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) mid.SetPixelColour(x, y, 0x808080);
  }
  const PngPicture bw = DitherToBlackAndWhite(mid);
  int black = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) black += bw.PixelColour(x, y) == 0;
  }
  EXPECT_NEAR(black, 24 * 16 / 2, 24);
  EXPECT_TRUE(IsBlackAndWhite(bw));
}

TEST_F(ThemeTest, AMenuRecordInAPicturesPlaceIsNeverWrittenOver) {
  // Pack 0's sunset shrinks; a menu record is then kept in its old bytes, where the main
  // menu's first entry points. The picture's place ends where the record begins.
  ASSERT_TRUE(Replace(0, 1, Striped(8, 8, 4)).Ok());
  auto bytes = WriteAndReopen();
  const std::uint32_t start = editor_->Layout().Pack(0).list.pictures[1].start;
  const std::uint32_t record = (start + 600) & ~3u;
  const std::uint32_t oldRecord = image_->ReadU32(MainMenuList);
  for (std::uint32_t k = 0; k < MenuRecordSize; ++k) {
    bytes[record - sample::SampleBase + k] = bytes[oldRecord - sample::SampleBase + k];
  }
  for (int k = 0; k < 4; ++k) {
    bytes[MainMenuList - sample::SampleBase + k] = static_cast<std::uint8_t>(record >> (8 * k));
  }
  Open(bytes);
  EXPECT_EQ(editor_->Space().PlaceOf(0, 1).range.end, record - sample::SampleBase);
  // A picture that would have fitted the old place moves past the record.
  const ReplacePlan plan = Replace(0, 1, Striped(40, 30, 100), Free());
  ASSERT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
  EXPECT_TRUE(plan.moved);
  const auto out = WriteAndReopen();
  EXPECT_TRUE(std::equal(out.begin() + (record - sample::SampleBase),
                         out.begin() + (record - sample::SampleBase + MenuRecordSize),
                         bytes.begin() + (record - sample::SampleBase)));
}

TEST_F(ThemeTest, APictureShowingAnotherOnesPaletteIsNamedWhenThatOneChanges) {
  // Pack 1's packed diamond is made to read only its first palette entry: its other pixels
  // show the entries the ball before it left. Replacing the ball changes how it looks.
  auto bytes = SampleBytes();
  const std::uint32_t diamond = editor_->Layout().Pack(1).list.pictures[2].start;
  bytes[diamond - sample::SampleBase + 11] = 0;  // N of a packed picture: entry 0 alone
  Open(bytes);
  const ReplacePlan ball = Replace(1, 1, Striped(16, 16, 30));
  ASSERT_TRUE(ball.Ok()) << ReasonSummary(ball.reason);
  const std::vector<SideEffect> effects = editor_->SideEffects(*image_);
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].pack, 1u);
  EXPECT_EQ(effects[0].id, 0x0202);
  EXPECT_GT(effects[0].pixels, 0u);
  EXPECT_EQ(effects[0].paletteFrom, std::optional<std::uint16_t>(0x0201));
  // The check before the rename names it too, and refuses it when asked to.
  std::vector<SideEffect> named;
  editor_->Write(dir_.File("lax.raw"), nullptr, nullptr, &named);
  EXPECT_EQ(named.size(), 1u);
  EXPECT_THROW(editor_->Write(dir_.File("strict.raw"), nullptr, nullptr, nullptr, true),
               QuillError);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "strict.raw"));
}

TEST_F(ThemeTest, WhatNoColourCountCanPlaceIsRefusedBeforeQuantising) {
  // 700 x 700 with alpha: at the fewest bits a pixel takes (two colours and a transparency
  // bit), more than the run-length encoder's buffer holds.
  ReplaceOptions o;
  o.fit = true;
  o.allowLarge = true;
  o.kind = KindChoice::Rle;
  try {
    editor_->Plan(1, 1, Striped(700, 700, 3, true), o);
    FAIL() << "not refused";
  } catch (const ReplaceRefusal& e) {
    EXPECT_EQ(e.Reason().problem, ReplaceProblem::TooManyPixels);
  }
}

TEST_F(ThemeTest, PicturesPlannedTogetherShareTheSpaceTheyFree) {
  // Pack 0's gradient (24-bit colour) and sunset both grow and move; pack 0's diamond is given
  // a picture that fits its own place. Planned together on two threads, the one that stays is
  // written first, and each move lands in free space; everything decodes as given.
  const PngPicture gradient = Photo(60, 50), sunset = Striped(70, 50, 200, true),
                   diamond = Striped(16, 16, 5, true);
  const std::vector<ReplaceRequest> requests{{0, 0, &gradient}, {0, 1, &sunset}, {0, 2, &diamond}};
  ReplaceOptions o;
  o.free = true;
  o.jobs = 2;
  std::size_t reports = 0;
  const ReplacePlans plans = editor_->PlanMany(requests, o, [&](const PlanProgress& p) {
    EXPECT_EQ(p.total, 3u);
    ++reports;
  });
  EXPECT_GT(reports, 0u);
  ASSERT_EQ(plans.plans.size(), 3u);
  ASSERT_EQ(plans.Placed(), 3u);
  EXPECT_EQ(plans.order.front(), 2u);  // in place first
  EXPECT_FALSE(plans.plans[2].moved);
  EXPECT_TRUE(plans.plans[0].moved);
  EXPECT_TRUE(plans.plans[1].moved);
  editor_->ApplyMany(*image_, plans);
  const auto out = WriteAndReopen();
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 0, 0), gradient));
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 0, 1), sunset));
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 0, 2), diamond));
}

TEST_F(ThemeTest, WhereFreeSpaceIsShortAMoveTakesFewerColoursOrIsLeftToDo) {
  // The sample's erased space cut down to 6 KiB. Bands of 240 colours take 17 KB at full
  // colours; with 64 to 127, a byte a pixel, their runs take a few hundred bytes and they move
  // in that way, above the floor. Noise that loses every bit of quality when reduced needs more
  // than the 6 KiB at the floor, and is left to do with what would place it.
  auto bytes = SampleBytes();
  const std::uint64_t first = editor_->Space().Free().front().start;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(first + 6144),
            bytes.begin() + (sample::ErasedEnd - sample::SampleBase), std::uint8_t{0});
  Open(bytes);
  const PngPicture bands = Bands(60, 240), noise = Noise(100, 100, 40, 3);
  const std::vector<ReplaceRequest> requests{{0, 2, &bands}, {1, 1, &noise}};
  ReplaceOptions o;
  o.fit = true;
  o.free = true;
  o.minQuality = 45;
  const ReplacePlans plans = editor_->PlanMany(requests, o);
  const ReplacePlan& moved = plans.plans[0];
  ASSERT_TRUE(moved.Ok()) << ReasonSummary(moved.reason);
  EXPECT_TRUE(moved.moved);
  EXPECT_NE(moved.reducedTo, 0);
  EXPECT_GE(moved.quality, 45);
  const ReplaceReason& left = plans.plans[1].reason;
  EXPECT_EQ(left.problem, ReplaceProblem::NoRoom) << ReasonSummary(left);
  EXPECT_TRUE(left.noFreeRun);
  EXPECT_GT(left.neededBytes, left.largestFree);
  EXPECT_LE(left.largestFree, 6144u);
  EXPECT_EQ(plans.Placed(), 1u);
  editor_->ApplyMany(*image_, plans);
  EXPECT_TRUE(SamePixels(DecodeFromFile(WriteAndReopen(), 0, 2), moved.pixels));
}
