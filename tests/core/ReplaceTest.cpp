// Changing pictures in an image file: placement, the new file and its patch, the check before
// the rename, the quantiser and every refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "ReplaceFixtures.h"
#include "cli/ReplaceReasons.h"
#include "export/Encoder.h"
#include "replace/ImageEditor.h"
#include "replace/Quantise.h"
#include "session/ReplaceCommands.h"

using namespace quill;
using namespace quill::test;

namespace {

// Fixture for changing pictures in an image file held three ways at once: as demo.raw on disk, as
// the loaded FirmwareImage and inside the ImageEditor. Open sets up all three from the same bytes,
// Replace changes the image and the editor, and the tests then write another file and compare it
// with the input. The members are public because the case tables further down reach them through a
// plain ReplaceTest reference, which protected access would not allow from a test's derived class.
class ReplaceTest : public ::testing::Test {
 public:
  void SetUp() override { Open(SampleBytes()); }
  // May be called again within a test to start over from other bytes: the file is overwritten and
  // the image and editor are replaced, so changes applied earlier are gone. References taken from
  // the old editor's layout must not be used afterwards. The image is loaded before the editor is
  // built, because the editor's constructor receives it.
  void Open(const std::vector<std::uint8_t>& bytes) {
    WriteFile(path_ = dir_.File("demo.raw"), bytes);
    image_ = std::make_unique<FirmwareImage>();
    image_->LoadFromBuffer(bytes.data(), bytes.size());
    editor_ = std::make_unique<ImageEditor>(path_, bytes, *image_);
  }
  // Planning and applying are separate steps, and a plan that is not Ok is handed back unapplied,
  // so a caller can read its reason while the image and the editor's changes stay as they were. An
  // exception from Plan passes through before Apply is reached.
  ReplacePlan Replace(std::uint32_t pack, std::uint32_t index, const PngPicture& picture,
                      const ReplaceOptions& options = {}) {
    ReplacePlan plan = editor_->Plan(pack, index, picture, options);
    if (plan.Ok()) editor_->Apply(*image_, plan);
    return plan;
  }
  // The offsets at which two files differ.
  static std::vector<std::size_t> Differences(const std::vector<std::uint8_t>& a,
                                              const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> d;
    // The loop runs over the length of a, so b must be at least as long; callers compare files of
    // equal size. Offsets come out in ascending order, which lets callers take front() and back()
    // as the lowest and highest change.
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) d.push_back(k);
    }
    return d;
  }

  // Declared first and therefore destroyed last, after the image and the editor built from a file
  // inside this folder.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<FirmwareImage> image_;
  std::unique_ptr<ImageEditor> editor_;
};

// Pack 1, picture 1: a 24 x 24 run-length picture, in a place that a 64 x 48 picture of 200
// colours outgrows and a few colours fit.
constexpr std::uint32_t Pack = 1, Index = 1;

}  // namespace

// A picture that fits stays at its old address: the start is unchanged, reducedTo 0 says that no
// colours were given up, and the written file differs from the sample only between the start of
// the place and its end.
TEST_F(ReplaceTest, InPlaceRoundTripChangesOnlyThePicturesPlace) {
  const PngPicture picture = Striped(16, 16, 6, true);
  const ReplacePlan plan = Replace(Pack, Index, picture);
  ASSERT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
  EXPECT_FALSE(plan.moved);
  EXPECT_EQ(plan.address, plan.entry.start);
  EXPECT_EQ(plan.placeBytes, SamplePlaceBytes(Pack, Index));
  EXPECT_EQ(plan.reducedTo, 0);

  const std::string out = dir_.File("out.raw");
  // Without a patch path no patch lines are written, so the count returned is 0.
  EXPECT_EQ(editor_->Write(out, nullptr), 0u);
  const std::vector<std::uint8_t> written = ReadFile(out);
  ASSERT_EQ(written.size(), SampleBytes().size());
  EXPECT_TRUE(SamePixels(DecodeFromFile(written, Pack, Index), picture));
  const auto diff = Differences(SampleBytes(), written);
  ASSERT_FALSE(diff.empty());
  // The editor's own count must agree with a byte by byte comparison. A byte rewritten with its
  // old value counts in neither.
  EXPECT_EQ(diff.size(), editor_->ChangedBytes());
  // The picture's bytes, then the end of its place that it no longer uses, erased.
  const std::size_t start = plan.entry.start - sample::SampleBase;
  EXPECT_GE(diff.front(), start);
  EXPECT_LT(diff.back(), start + plan.placeBytes);
  // A byte past the encoded picture that was already FF does not show up as a difference; those
  // that do must have become FF. With a place of 100 bytes and 60 encoded, offsets 60 to 99 would
  // be checked this way.
  for (std::size_t k : diff) {
    if (k >= start + plan.encodedBytes) {
      EXPECT_EQ(written[k], 0xFF) << k;
    }
  }
  EXPECT_EQ(ReadFile(path_), SampleBytes());  // the image is never written
}

// The editor receives the complete file bytes, while the loaded image stops at MaxLoadBytes.
// Output built from the loaded image alone would lose the last 1000 bytes.
TEST_F(ReplaceTest, OutIsTheWholeFileAlsoPastWhatLoadingReads) {
  std::vector<std::uint8_t> longer = SampleBytes();
  longer.resize(FirmwareImage::MaxLoadBytes + 1000, 0xFF);
  for (std::size_t k = FirmwareImage::MaxLoadBytes; k < longer.size(); ++k) {
    // The tail steps by 7 modulo 256, so neighbouring bytes differ (0, 7, 14 and so on from a
    // multiple of 256). A tail that was shifted, cut or filled with FF would not compare equal.
    longer[k] = static_cast<std::uint8_t>(k * 7);
  }
  Open(longer);
  ASSERT_TRUE(Replace(Pack, Index, Striped(16, 16, 6, true)).Ok());
  const std::string out = dir_.File("out.raw");
  editor_->Write(out, nullptr);
  const std::vector<std::uint8_t> written = ReadFile(out);
  ASSERT_EQ(written.size(), longer.size());
  EXPECT_TRUE(std::equal(written.begin() + FirmwareImage::MaxLoadBytes, written.end(),
                         longer.begin() + FirmwareImage::MaxLoadBytes));
}

// The same picture is planned twice: first with default options, to see the refusal and the free
// address it suggests, then with free set, which must use exactly that address. The first call
// goes to Plan directly and applies nothing, so the second starts from the same state.
TEST_F(ReplaceTest, MovedPictureRewritesItsOffsetAndNothingElse) {
  const PngPicture picture = Striped(64, 48, 200, true);
  const ReplacePlan refused = editor_->Plan(Pack, Index, picture, {});
  ASSERT_EQ(refused.reason.problem, ReplaceProblem::NoRoom);
  EXPECT_EQ(refused.reason.encodedBytes, refused.encodedBytes);
  EXPECT_EQ(refused.reason.roomBytes, SamplePlaceBytes(Pack, Index));
  ASSERT_TRUE(refused.reason.freeAddress.has_value());

  ReplaceOptions free;
  free.free = true;
  const ReplacePlan plan = Replace(Pack, Index, picture, free);
  ASSERT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
  EXPECT_TRUE(plan.moved);
  EXPECT_EQ(plan.address, *refused.reason.freeAddress);
  EXPECT_EQ(plan.address % 4, 0u);
  // Rearranged, this says that the picture's end, its offset plus encodedBytes, is not below the
  // layout's top.
  EXPECT_GE(plan.address - sample::SampleBase, editor_->Layout().top - plan.encodedBytes);

  const std::string out = dir_.File("out.raw"), patch = dir_.File("out.vkp");
  const std::size_t lines = editor_->Write(out, &patch);
  const std::vector<std::uint8_t> written = ReadFile(out);
  std::uint32_t start = 0;
  EXPECT_TRUE(SamePixels(DecodeFromFile(written, Pack, Index, &start), picture));
  EXPECT_EQ(start, plan.address);
  // Only the 3-byte offset entry, the new bytes in erased space and the old place, now erased,
  // differ.
  const std::size_t entry = editor_->Layout().Pack(Pack).OffsetEntry(Index) - sample::SampleBase;
  const std::size_t at = plan.address - sample::SampleBase;
  const std::size_t was = plan.entry.start - sample::SampleBase;
  for (std::size_t k : Differences(SampleBytes(), written)) {
    const bool old = k >= was && k < was + plan.placeBytes;
    EXPECT_TRUE((k >= entry && k < entry + 3) || (k >= at && k < at + plan.encodedBytes) || old)
        << k;
    // From the new place upwards, whatever changed must have been FF in the sample, which shows
    // that the move consumed erased bytes and overwrote no data.
    if (k >= at) {
      EXPECT_EQ(SampleBytes()[k], 0xFF);
    }
    if (old) {
      EXPECT_EQ(written[k], 0xFF);
    }
  }
  // The patch applied to the input gives the output.
  const std::string text(reinterpret_cast<const char*>(ReadFile(patch).data()),
                         ReadFile(patch).size());
  EXPECT_EQ(text.rfind("; " + path_ + ": changed pack 1 picture 1 (ID 0201)\r\n", 0), 0u);
  // The returned line count includes the leading comment line, since it is compared with the
  // number of line feeds in the whole patch text.
  EXPECT_EQ(lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  EXPECT_EQ(ApplyPatch(SampleBytes(), text, sample::SampleBase), written);
}

// The second plan has to take the first picture's applied bytes as occupied. If it searched the
// unchanged sample instead, both could be given the same erased space and the later one would
// overwrite the earlier.
TEST_F(ReplaceTest, SecondMoveGoesAboveTheFirstAndBothSurvive) {
  ReplaceOptions free;
  free.free = true;
  const PngPicture a = Striped(64, 48, 200, true), b = Striped(40, 40, 90);
  const ReplacePlan first = Replace(Pack, Index, a, free);
  const ReplacePlan second = Replace(4, 0, b, free);
  ASSERT_TRUE(first.Ok() && second.Ok())
      << ReasonSummary(first.reason) << ReasonSummary(second.reason);
  EXPECT_GE(second.address, first.address + first.encodedBytes);
  const std::string out = dir_.File("out.raw");
  editor_->Write(out, nullptr);
  EXPECT_TRUE(SamePixels(DecodeFromFile(ReadFile(out), Pack, Index), a));
  EXPECT_TRUE(SamePixels(DecodeFromFile(ReadFile(out), 4, 0), b));
}

// With fit set, the plan lowers the colour count until the encoding fits the room. The picture has
// 120 colours, so a result strictly between 1 and 120 proves that a reduction took place.
TEST_F(ReplaceTest, FitFindsACountThatFitsAndWritesItsReduction) {
  const PngPicture picture = Striped(24, 24, 120);
  ReplaceOptions fit;
  fit.fit = true;
  // A floor of 0 accepts any quality. With the default floor of 80 this same picture is refused
  // for this place, as a later test shows.
  fit.minQuality = 0;
  const ReplacePlan plan = Replace(Pack, Index, picture, fit);
  ASSERT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
  ASSERT_GT(plan.reducedTo, 1);
  ASSERT_LT(plan.reducedTo, 120);
  // reducedTo is the count asked of the quantiser, and the encoded picture may use fewer colours
  // than that, so this is a bound and not an equality.
  EXPECT_LE(plan.encoded.colours, plan.reducedTo);
  EXPECT_LE(plan.encodedBytes, plan.roomBytes);
  // A new quantiser built from the untouched picture must reproduce the plan's pixels and quality.
  // That holds only while the reduction depends on nothing but the picture and the count.
  Quantiser q(picture);
  EXPECT_TRUE(SamePixels(plan.pixels, q.Reduce(plan.reducedTo)));
  EXPECT_EQ(plan.quality, q.Quality(plan.reducedTo));
  const std::string out = dir_.File("out.raw");
  editor_->Write(out, nullptr);
  EXPECT_TRUE(SamePixels(DecodeFromFile(ReadFile(out), Pack, Index), plan.pixels));
}

// Cancelling is reported by an exception and not by a reason in the plan. As it leaves Plan before
// Apply runs, the editor still has no changed bytes.
TEST_F(ReplaceTest, ACancelledPlanStopsBeforeQuantisingAndChangesNothing) {
  std::atomic<bool> cancel{true};
  ReplaceOptions fit;
  fit.fit = true;
  // The options hold a pointer to the flag, so the flag must outlive every plan made with them,
  // and clearing it later affects these same options.
  fit.cancel = &cancel;
  EXPECT_THROW(Replace(Pack, Index, Striped(24, 24, 120), fit), ReplaceCancelled);
  EXPECT_EQ(editor_->ChangedBytes(), 0u);
  cancel = false;  // the flag is read, not latched: the same options plan once it is clear
  // Needed for the second attempt to succeed: this picture's fit lies below the default quality
  // floor and would be refused for that instead.
  fit.minQuality = 0;
  EXPECT_TRUE(Replace(Pack, Index, Striped(24, 24, 120), fit).Ok());
}

// Covers the order of preference when fitting costs too much quality. Without free the plan is
// refused, but it still reports the count that would fit, its quality and a free address. With
// free the picture moves with all of its 120 colours rather than being reduced.
TEST_F(ReplaceTest, AFitBelowTheFloorMovesAtFullColoursOrIsRefused) {
  const PngPicture picture = Striped(24, 24, 120);
  ReplaceOptions fit;
  fit.fit = true;
  const ReplacePlan refused = editor_->Plan(Pack, Index, picture, fit);
  ASSERT_EQ(refused.reason.problem, ReplaceProblem::LowQuality);
  ASSERT_TRUE(refused.reason.fitColours.has_value());
  EXPECT_LT(refused.reason.fitQuality, 80);
  EXPECT_EQ(refused.reason.minQuality, 80);
  EXPECT_TRUE(refused.reason.freeAddress.has_value());
  fit.free = true;
  const ReplacePlan moved = Replace(Pack, Index, picture, fit);
  ASSERT_TRUE(moved.Ok()) << ReasonSummary(moved.reason);
  EXPECT_TRUE(moved.moved);
  // Zero means that no reduction was made, and it goes together with a quality of 100.
  EXPECT_EQ(moved.reducedTo, 0);
  EXPECT_EQ(moved.quality, 100);
  EXPECT_EQ(moved.encoded.colours, 120);
  // A count the user names is written as asked, flagged when below the floor.
  ReplaceOptions few;
  // Naming a count replaces the search that fit makes. The low quality then no longer blocks the
  // plan and only sets belowFloor.
  few.colours = 4;
  few.free = true;
  const ReplacePlan chosen = Replace(4, 0, Striped(40, 16, 120), few);
  ASSERT_TRUE(chosen.Ok()) << ReasonSummary(chosen.reason);
  EXPECT_LT(chosen.quality, 80);
  EXPECT_TRUE(chosen.belowFloor);
}

// The search for a colour count has to survive counts at which the encoder itself refuses. It must
// treat such a count as too large and go on to smaller ones, not end with the encoder's error.
TEST_F(ReplaceTest, FitCountsWhatTheEncoderRefusesAsNotFitting) {
  // 256 colours, each with its own alpha: 17 bits a pixel, whose 250 x 250 exceed the encoder's
  // buffer; fewer colours and alphas do not.
  PngPicture soft;
  // 250 x 250 is 62500 pixels, at 17 bits each about 132813 bytes. The picture still lies under
  // the 65536 pixels above which a palette picture is refused for its size, so that other check
  // does not interfere.
  soft.Reset(250, 250);
  for (int y = 0; y < 250; ++y) {
    for (int x = 0; x < 250; ++x) {
      // x + y runs from 0 to 498, so all 256 values of c occur. They give 256 different colours,
      // because the low byte is c * 5 modulo 256 and 5 is odd, which makes it different for each
      // c. The alpha is c itself.
      const std::uint32_t c = static_cast<std::uint32_t>((x + y) % 256);
      soft.SetPixelColour(x, y, c * 0x010305u & 0xFFFFFF);
      soft.AlphaRow(y)[x] = static_cast<std::uint8_t>(c);
    }
  }
  ReplaceOptions fitFree;
  fitFree.fit = true;
  fitFree.free = true;
  const ReplacePlan plan = editor_->Plan(Pack, Index, soft, fitFree);
  ASSERT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
  EXPECT_TRUE(plan.moved);
  EXPECT_GT(plan.reducedTo, 1);
  EXPECT_LE(plan.encodedBytes, EncodedPictureSize);
}

// KindChoice::Keep asks for the kind the place already has. Where the new picture cannot be held
// in that kind, another is written and kindNote says so; a kind named outright is written as
// asked, without a note. The table pairs both situations with the kind expected.
TEST_F(ReplaceTest, EachKindIsWrittenWhereItIsKeptOrNamed) {
  auto bw = [](int w, int h) {
    PngPicture p;
    p.Reset(w, h);
    for (int y = 0; y < h; ++y) {
      // Black where x * 3 + y is a multiple of 5: (0,0) and (1,2) are black, (1,0) is white. The
      // pictures thus contain exactly the two colours a mono bitmap needs.
      for (int x = 0; x < w; ++x) p.SetPixelColour(x, y, (x * 3 + y) % 5 == 0 ? 0 : 0xFFFFFF);
    }
    return p;
  };
  auto opaqueFew = [](int w, int h, int colours) {
    PngPicture p = Striped(w, h, colours);
    return p;
  };
  struct Case {
    const char* what;
    std::uint32_t pack, index;
    PngPicture picture;
    KindChoice kind;
    PictureKind written;
    bool note;  // the old kind could not be kept
  };
  const std::vector<Case> cases = {
      {"a photo into a 24-bit place, exact and in place", 0, 0, Photo(48, 40), KindChoice::Keep,
       PictureKind::TrueColour24, false},
      {"transparency into a 24-bit place", 0, 0, Striped(8, 8, 6, true), KindChoice::Keep,
       PictureKind::RlePalette, true},
      {"black and white into a mono place", 0, 3, bw(24, 16), KindChoice::Keep,
       PictureKind::MonoBitmap, false},
      {"black and white into a mono icon", 1, 3, bw(16, 16), KindChoice::Keep,
       PictureKind::MonoBitmap, false},
      {"colours into a mono place", 1, 3, Striped(8, 8, 3), KindChoice::Keep,
       PictureKind::RlePalette, true},
      {"four opaque colours into a packed place of four", 1, 2, opaqueFew(16, 16, 4),
       KindChoice::Keep, PictureKind::PackedPalette, false},
      {"five colours into a packed place of four", 1, 2, opaqueFew(8, 8, 5), KindChoice::Keep,
       PictureKind::RlePalette, true},
      {"alpha into an opaque packed place", 1, 2, Striped(8, 8, 4, true), KindChoice::Keep,
       PictureKind::RlePalette, true},
      {"packed named", 1, 1, Striped(16, 16, 6, true), KindChoice::Packed,
       PictureKind::PackedPalette, false},
      {"24-bit named", 1, 1, Striped(8, 8, 6), KindChoice::TrueColour, PictureKind::TrueColour24,
       false},
      {"mono named", 1, 1, bw(16, 16), KindChoice::Mono, PictureKind::MonoBitmap, false},
      {"run-length named over a 24-bit place", 0, 0, Striped(48, 40, 6), KindChoice::Rle,
       PictureKind::RlePalette, false},
  };
  for (const Case& c : cases) {
    // Restores the sample before each case. Several cases change the same picture, and what counts
    // as the old kind must come from the sample and not from the case before.
    SetUp();
    ReplaceOptions o;
    o.kind = c.kind;
    // Lets a picture that outgrows its place move, so that the cases test the choice of kind and
    // do not fail for lack of room.
    o.free = true;
    const ReplacePlan plan = Replace(c.pack, c.index, c.picture, o);
    ASSERT_TRUE(plan.Ok()) << c.what << ": " << ReasonSummary(plan.reason);
    EXPECT_EQ(plan.kind, c.written) << c.what;
    EXPECT_EQ(plan.encoded.kind, c.written) << c.what;
    EXPECT_EQ(!plan.kindNote.empty(), c.note) << c.what << ": " << plan.kindNote;
    const std::string out = dir_.File("out.raw");
    editor_->Write(out, nullptr);  // checks every changed picture decodes to its pixels
    const std::vector<std::uint8_t> written = ReadFile(out);
    // Some of these pictures were drawn without touching alpha. The expected copy is given alpha
    // before it is compared with the decoded picture, while the case's own picture stays as it was
    // handed to the plan.
    PngPicture expected = c.picture;
    expected.AddAlpha();
    EXPECT_TRUE(SamePixels(DecodeFromFile(written, c.pack, c.index), expected)) << c.what;
  }
  // A 24-bit picture of the same size takes exactly its old place.
  SetUp();
  const ReplacePlan photo = Replace(0, 0, Photo(48, 40));
  ASSERT_TRUE(photo.Ok()) << ReasonSummary(photo.reason);
  EXPECT_FALSE(photo.moved);
  // Three bytes for each of the 1920 pixels and 11 bytes besides: 5760 + 11 = 5771. The size of
  // this kind depends on width and height alone, so a picture of equal size fits exactly.
  EXPECT_EQ(photo.encodedBytes, 11u + 3 * 48 * 40);
}

// Reduces a picture without alpha and one with it to counts from 2 to 255. The limit holds for
// colours and for distinct alpha values separately, repeated calls on one quantiser must agree,
// and a fully transparent pixel must stay fully transparent.
TEST_F(ReplaceTest, QuantisedPicturesStayWithinTheirColourCount) {
  for (const PngPicture& picture : {Photo(48, 40), Striped(48, 40, 250, true)}) {
    Quantiser q(picture);
    for (int k : {2, 7, 64, 255}) {
      const PngPicture r = q.Reduce(k);
      EXPECT_LE(CountColours(r), k) << k;
      std::set<std::uint8_t> alphas;
      // Inserts a whole row as a pointer range; the set drops repeats, so its size is the number
      // of different alpha values in the picture.
      for (int y = 0; y < r.Height(); ++y) alphas.insert(r.AlphaRow(y), r.AlphaRow(y) + r.Width());
      EXPECT_LE(static_cast<int>(alphas.size()), k) << k;
      EXPECT_TRUE(SamePixels(r, q.Reduce(k))) << "the same count gives the same pixels";
      for (int y = 0; y < r.Height(); ++y) {
        for (int x = 0; x < r.Width(); ++x) {
          if (picture.HasAlpha() && picture.AlphaRow(y)[x] == 0) {
            ASSERT_EQ(r.AlphaRow(y)[x], 0) << "alpha 0 is kept: " << k << " " << x << "," << y;
          }
        }
      }
    }
  }
  const PngPicture few = Striped(20, 10, 12, true);
  EXPECT_TRUE(SamePixels(QuantisePicture(few, 12), few)) << "nothing to reduce";
  // Confirms that the photo really has more colours than a palette of 256 holds; otherwise the
  // larger counts above would test nothing.
  EXPECT_GT(CountColours(Photo(48, 40)), 256);
}

// Write decodes the changed pictures again and compares them with the pixels stored in the plan.
// Altering those pixels after planning makes the comparison fail while the encoded bytes remain
// valid.
TEST_F(ReplaceTest, AFailedCheckLeavesNothingBehind) {
  ReplacePlan plan = editor_->Plan(Pack, Index, Striped(16, 16, 6), {});
  ASSERT_TRUE(plan.Ok());
  // Flipping the lowest bit is the smallest possible change to one colour, so the check has to be
  // exact and not merely close.
  plan.pixels.SetPixelColour(3, 3, plan.pixels.PixelColour(3, 3) ^ 1);  // not what was encoded
  editor_->Apply(*image_, plan);
  // Taken after Apply and before Write, so the comparison at the end covers the output, the patch
  // and any temporary file that Write may have made.
  const auto before = Listing(dir_.Path());
  const std::string patch = dir_.File("out.vkp");
  try {
    editor_->Write(dir_.File("out.raw"), &patch);
    FAIL() << "the check passed";
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("decodes to other pixels"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Listing(dir_.Path()), before);
}

TEST_F(ReplaceTest, APictureThatStartsInsideAnotherOnlyMoves) {
  // Picture 1's offset points into picture 0's pixel data: changing it in place would change
  // how picture 0 decodes, although no byte of picture 0's place (up to picture 1) changes.
  auto bytes = SampleBytes();
  // Refers into the current editor's layout, so the offsets are worked out from it before Open
  // replaces that editor.
  const PackLayout& p = editor_->Layout().Pack(Pack);
  // Offset entries are relative to the pack's data base, hence the subtraction. The result points
  // 40 bytes into picture 0.
  const std::uint32_t inside = p.list.pictures[0].start + 40 - p.descriptor.dataBase;
  const std::uint32_t entry = p.OffsetEntry(1) - sample::SampleBase;
  // Stores the offset in three bytes, lowest first: 0x012345 would become 45 23 01.
  for (int k = 0; k < 3; ++k) bytes[entry + k] = static_cast<std::uint8_t>(inside >> (8 * k));
  Open(bytes);
  const PngPicture before = DecodeFromFile(bytes, Pack, 0);
  const PngPicture small = Striped(8, 8, 3);
  const ReplacePlan inPlace = editor_->Plan(Pack, 1, small, {});
  EXPECT_FALSE(inPlace.Ok());
  // The refusal has to name the picture whose bytes are shared, since a lack of room alone would
  // not explain why such a small picture is turned down.
  EXPECT_EQ(inPlace.reason.sharedWith.rfind("picture 0", 0), 0u) << inPlace.reason.sharedWith;
  ReplaceOptions erased;  // its junk header claims a picture up to the image's end: no --free
  erased.at = 0x44030000;
  const ReplacePlan moved = Replace(Pack, 1, small, erased);
  ASSERT_TRUE(moved.moved) << ReasonSummary(moved.reason);
  editor_->Write(dir_.File("out.raw"), nullptr);
  const auto out = ReadFile(dir_.File("out.raw"));
  // Picture 0 must decode as it did before the move. Erasing picture 1's old place would damage
  // it, because that place lies within picture 0's data.
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, Pack, 0), before));
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, Pack, 1), small));
}

TEST_F(ReplaceTest, PlacementKeepsOffTablesThatLookErased) {
  // A pack of many pictures whose IDs are all FFFF: its ID table looks like erased flash.
  sample::SampleOptions options;
  // IDs take two bytes each, so 3000 pictures give a table of 6000 bytes, long enough to look like
  // a usable stretch of erased space.
  options.listPictures = 3000;
  auto bytes = sample::BuildSampleImage(options);
  Open(bytes);
  // Zero doubles as "not found", which works because the pack looked for must not be pack 0; the
  // assertion after the loop stops the test otherwise.
  std::uint32_t list = 0;
  for (const auto& p : editor_->Layout().packs) {
    if (p && p->name == "BENCH_LIST") list = p->index;
  }
  ASSERT_NE(list, 0u);
  // Copied by value, because the second Open replaces the editor that owns the layout, while the
  // table's address is still needed afterwards.
  const PackDescriptor d = editor_->Layout().Pack(list).descriptor;
  std::fill_n(bytes.begin() + (d.idTableAddress - sample::SampleBase), 2 * 3000, 0xFF);
  Open(bytes);
  const PngPicture large = Striped(40, 40, 100);
  ReplaceOptions at;
  at.at = d.idTableAddress;
  // Makes sure the picture is shorter than the table. Its whole span then reads FF, so a check for
  // erased bytes alone would accept the address and only knowledge of the tables can refuse it.
  ASSERT_LT(editor_->Plan(Pack, Index, large, {}).encodedBytes, 2u * 3000);
  try {
    editor_->Plan(Pack, Index, large, at);
    ADD_FAILURE() << "placed on an ID table";
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("lies on the descriptor and tables of pack " + Dec(list) +
                                         " \"BENCH_LIST\""),
              std::string::npos)
        << e.what();
  }
}

// Runs a table of refused requests. Plan reports some refusals in the returned plan and others by
// an exception with a reason, and some errors carry just a message. The loop brings all three into
// one Outcome and checks the problem, the wording and the folder's contents.
TEST_F(ReplaceTest, EveryRefusalNamesWhatIsWrong) {
  const PngPicture small = Striped(16, 16, 6), large = Striped(64, 48, 200);
  // Pack 1's pictures 1 and 2 with one ID, and pack 4's picture 1 sharing picture 0's bytes.
  std::vector<std::uint8_t> odd = SampleBytes();
  const PackLayout& icons = editor_->Layout().Pack(1);
  const PackLayout& keys = editor_->Layout().Pack(4);
  // IDs are two bytes wide, so offset 4 is the entry of picture 2. Setting its low byte to 01
  // gives it ID 0201, the same as picture 1.
  odd[icons.descriptor.idTableAddress + 4 - sample::SampleBase] = 0x01;
  for (int k = 0; k < 3; ++k) {
    // Copies picture 0's three offset bytes over those of picture 1, so both entries lead to one
    // place.
    odd[keys.OffsetEntry(1) + k - sample::SampleBase] =
        odd[keys.OffsetEntry(0) + k - sample::SampleBase];
  }
  auto at = [](std::uint32_t address) {
    ReplaceOptions o;
    o.at = address;
    return o;
  };
  // What a case ends with: a reason (planned or raised), or another refusal's message.
  struct Outcome {
    ReplaceReason reason;
    std::string message;
  };
  struct Case {
    const char* name;
    // Receives the fixture when it runs instead of holding an editor, because the editor is
    // replaced before every case.
    std::function<Outcome(ReplaceTest&)> run;
    ReplaceProblem problem;             // None: a refusal without a reason
    std::vector<std::string> expected;  // in the command line's words (or the message)
    // Empty by default, so cases without further conditions leave it out and the loop tests it
    // before calling.
    std::function<void(const ReplaceReason&)> check = nullptr;
  };
  auto plan = [](std::uint32_t pack, std::uint32_t index, const PngPicture& p, ReplaceOptions o) {
    // Captures by value: the picture and the options are copied into the case and remain valid
    // when it runs long after this helper has returned.
    return [=](ReplaceTest& t) { return Outcome{t.editor_->Plan(pack, index, p, o).reason, ""}; };
  };
  auto with = [](KindChoice kind, bool fit, bool allowLarge) {
    ReplaceOptions o;
    o.kind = kind;
    o.fit = fit;
    o.allowLarge = allowLarge;
    return o;
  };
  // Found once on the untouched sample and reused as the expected suggestion. Since each case
  // starts from the same sample, the address stays the same.
  const std::uint32_t erased = *editor_->Plan(Pack, Index, large, {}).reason.freeAddress;
  const std::string place = Dec(SamplePlaceBytes(Pack, Index)) + " bytes";
  const std::uint32_t firstIcon = icons.list.pictures[0].start;
  const std::string dataBase = Hex(icons.descriptor.dataBase, 8);
  using P = ReplaceProblem;
  const std::vector<Case> cases = {
      {"index out of range",
       plan(1, 5, small, {}),
       P::None,
       {"lists pictures 0 to 4", "no picture 5"}},
      {"no such pack", plan(7, 0, small, {}), P::None, {"5 packs", "no pack 7"}},
      {"too many colours",
       plan(1, 1, Photo(32, 32), {}),
       P::TooManyColours,
       {"more than 256 colours", "--colours", "--fit"}},
      {"no room",
       plan(1, 1, large, {}),
       P::NoRoom,
       {place, "--free", "--at"},
       [&](const ReplaceReason& r) {
         // The reason carries figures as well as text: the size of the old place and the erased
         // address that free would use.
         EXPECT_EQ(r.roomBytes, SamplePlaceBytes(Pack, Index));
         EXPECT_EQ(r.freeAddress, erased);
         EXPECT_FALSE(r.fitColours.has_value());  // 200 colours need more than the place
       }},
      {"more pixels than any colour count encodes, refused before reducing",
       plan(1, 1, Photo(1500, 1500), with(KindChoice::Keep, true, false)),
       P::TooLarge,
       {"2250000 pixels", "16 bits"}},
      {"no room, fewer colours would fit",
       plan(1, 1, Striped(24, 24, 120), {}),
       P::NoRoom,
       {place, "--fit (", "colours fit)", "--free"},
       [](const ReplaceReason& r) {
         ASSERT_TRUE(r.fitColours.has_value());
         EXPECT_LT(*r.fitColours, 120);
         EXPECT_EQ(r.reducedTo, 0);
       }},
      {"a palette picture above 65536 pixels",
       plan(1, 1, Striped(240, 320, 6), {}),
       P::TooLarge,
       {"76800 pixels", "--allow-large", "--kind true-colour"},
       [](const ReplaceReason& r) {
         // 240 x 320 = 76800, above the limit of 65536. As the picture is opaque, the text can
         // also offer true colour.
         EXPECT_EQ(r.pixels, 76800u);
         EXPECT_TRUE(r.opaque);
       }},
      {"transparency named 24-bit",
       plan(1, 1, Striped(16, 16, 6, true), with(KindChoice::TrueColour, false, false)),
       P::None,
       {"transparent pixels", "24-bit"}},
      {"colours named mono",
       plan(1, 1, small, with(KindChoice::Mono, false, false)),
       P::NotBlackAndWhite,
       {"not black and white", "mono bitmap", "--dither"}},
      {"more pixels than any colour count fits",
       plan(1, 1, Striped(1000, 600, 3, true), with(KindChoice::Keep, true, true)),
       P::TooManyPixels,
       {"600000 pixels", "at any colour count"},
       [](const ReplaceReason& r) { EXPECT_FALSE(r.opaque); }},
      {"address outside the file",
       plan(1, 1, large, at(0x45000000)),
       P::AddressOutside,
       {"--at 45000000", "does not lie inside the image", "--free"},
       [](const ReplaceReason& r) { EXPECT_EQ(r.low, sample::SampleBase); }},
      {"address on a picture",
       plan(1, 1, large, at(firstIcon)),
       P::AddressTaken,
       {"lies on the bytes of picture 0"}},
      {"address not erased",
       plan(1, 1, large, at(0x440F8000)),
       P::AddressNotErased,
       {"is 00, not erased"},
       [](const ReplaceReason& r) { EXPECT_EQ(r.byteAddress, 0x440F8000u); }},
      {"address on a menu record",
       plan(1, 1, large, at(0x440FD000)),
       P::AddressTaken,
       {"lies on a menu item record at 440FD000"}},
      {"address out of reach",
       plan(1, 1, large, at(0x44000100)),
       P::AddressOutOfReach,
       {"out of reach", dataBase}},
      {"address too high to load",
       plan(1, 1, large, at(erased + 0x2000000)),
       P::AddressOutside,
       {"does not lie inside"}},
      {"OUT is the image",
       [](ReplaceTest& t) {
         // The same file under another spelling, so comparing the path texts would not notice it.
         // The comma drops Write's result, and the empty Outcome is returned only if nothing was
         // thrown, in which case the expected words are missing and the case fails.
         return (t.editor_->Write(t.dir_.Folder() + "./demo.raw", nullptr), Outcome{});
       },
       P::None,
       {"is the image itself"}},
      {"OUT's folder missing",
       [](ReplaceTest& t) {
         return (t.editor_->Write(t.dir_.File("none/out.raw"), nullptr), Outcome{});
       },
       P::None,
       {"does not exist", "create it first"}},
      {"OUT is a folder",
       [](ReplaceTest& t) { return (t.editor_->Write(t.dir_.Folder(), nullptr), Outcome{}); },
       P::None,
       {"is a folder"}},
      {"shared bytes",
       [&](ReplaceTest& t) {
         // The comma also fixes the order: the altered bytes are opened first, and the editor is
         // read after that, so the plan is made by the new one.
         return (t.Open(odd), Outcome{t.editor_->Plan(4, 1, small, {}).reason, ""});
       },
       P::NoRoom,
       {"shared with picture 0 (ID 0500) of pack 4", "--free"},
       [](const ReplaceReason& r) { EXPECT_EQ(r.roomBytes, 0u); }},
  };
  for (const Case& c : cases) {
    // Also undoes the case that opens other bytes, so the order of the cases does not matter.
    SetUp();
    Outcome outcome;
    try {
      outcome = c.run(*this);
    } catch (const ReplaceRefusal& e) {
      // The handler with the reason stands before the general one; a handler for a base class
      // placed earlier would catch the refusal first and keep just its message.
      outcome.reason = e.Reason();
    } catch (const QuillError& e) {
      outcome.message = e.what();
    }
    const ReplaceReason& r = outcome.reason;
    EXPECT_EQ(r.problem, c.problem) << c.name << ": " << outcome.message;
    const std::string message =
        r.problem == P::None ? outcome.message : cli::ReplaceReasonText(r, true);
    for (const std::string& part : c.expected) {
      EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
    }
    if (r.problem != P::None) {
      if (c.check) c.check(r);
      // The window's words name none of the command line's options, and a face that offers no
      // address of its own (the page) gets only the helps it names.
      EXPECT_EQ(WindowReasonText(r).find("--"), std::string::npos) << WindowReasonText(r);
      // Reasons about a named address are left out here, because their text has to mention that
      // address in the option's own terms.
      if (r.address == 0) {
        const cli::ReasonTerms named{"FIT", "FREE", "COUNT", "ACCEPT", "",    "",
                                     "",    "",     "",      false,    "KEEP"};
        const std::string text = cli::ReplaceReasonText(r, named);
        EXPECT_EQ(text.find("--"), std::string::npos) << text;
        // 24-bit colour beside fewer colours, for an opaque picture of too many, where the
        // face offers it there.
        EXPECT_EQ(text.find("KEEP") != std::string::npos,
                  r.problem == P::TooManyColours && r.opaque)
            << text;
      }
    }
    // A refused plan or write must leave the folder with the input alone: no output, no patch and
    // no partial file.
    EXPECT_EQ(Listing(dir_.Path()), std::vector<std::string>{"demo.raw"}) << c.name;
  }
  // Which pictures carry an ID: the command line words none and several.
  Open(odd);
  // Indices are returned in ascending order, and an ID that no picture carries gives an empty list
  // rather than an error.
  EXPECT_EQ(editor_->IndicesOfId(1, 0x0201), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(editor_->IndicesOfId(1, 0x0299).empty());
}

// A ChangeSet stores what was written whether or not it alters the file; ChangedRuns and
// CountChangedBytes then compare with the file. The writes here overlap, lie apart or repeat
// existing bytes to keep the two views distinct.
TEST(ChangeSetTest, LaterWritesWinAndRunsSplitAtSixteen) {
  const std::vector<std::uint8_t> file(64, 0xAA);
  ChangeSet c;
  c.Write(10, std::vector<std::uint8_t>(20, 0x01));
  c.Write(25, std::vector<std::uint8_t>(10, 0x02));   // overlaps the end
  c.Write(5, std::vector<std::uint8_t>{0xAA, 0x03});  // touches nothing new at 5
  c.Write(40, std::vector<std::uint8_t>(3, 0xAA));    // the same bytes: no change
  // The segments are 5 to 6, 10 to 34 and 40 to 42. The overlapping writes have merged, and the
  // last segment is kept although its bytes equal the file's, which is why End is 43.
  ASSERT_EQ(c.Segments().size(), 3u);
  EXPECT_EQ(c.End(), 43u);
  EXPECT_TRUE(c.Touches(34, 1));
  // Covers 35 to 39, exactly the gap between two segments: both ends are treated as exclusive.
  EXPECT_FALSE(c.Touches(35, 5));
  std::uint8_t b[4];
  c.Read(file, 23, b, 4);
  // Offsets 23 and 24 still hold the first write, 25 and 26 the second, which replaced the bytes
  // they share.
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{1, 1, 2, 2}));
  const auto runs = ChangedRuns(file, c);
  ASSERT_EQ(runs.size(), 3u);  // 6, then 10..34 as 16 + 9
  EXPECT_EQ(runs[0].offset, 6u);
  EXPECT_EQ(runs[1].after.size(), 16u);
  EXPECT_EQ(runs[2].offset, 26u);
  // One byte at 6 and 25 from 10 to 34. The AA at 5 and the three at 40 equal the file and do not
  // count.
  EXPECT_EQ(CountChangedBytes(file, c), 26u);
  // A line break in the title becomes a question mark; otherwise the rest of the title would start
  // a line of its own and be read as a patch entry. The address is the base plus the run's offset,
  // 0x44000000 + 6.
  EXPECT_EQ(PatchText("a\nb", {runs[0]}, 0x44000000), "; a?b\r\n44000006: AA 03\r\n");
}
