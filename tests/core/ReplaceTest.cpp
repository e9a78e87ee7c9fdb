// Changing pictures in an image file: placement, the new file and its patch, the check before
// the rename, the quantiser and every refusal.
#include <gtest/gtest.h>

#include <functional>

#include "ReplaceFixtures.h"
#include "export/Encoder.h"
#include "replace/ImageEditor.h"
#include "replace/Quantise.h"

using namespace quill;
using namespace quill::test;

namespace {

class ReplaceTest : public ::testing::Test {
 public:
  void SetUp() override { Open(SampleBytes()); }
  void Open(const std::vector<std::uint8_t>& bytes) {
    WriteFile(path_ = dir_.File("demo.raw"), bytes);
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
  // The offsets at which two files differ.
  static std::vector<std::size_t> Differences(const std::vector<std::uint8_t>& a,
                                              const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> d;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) d.push_back(k);
    }
    return d;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<FirmwareImage> image_;
  std::unique_ptr<ImageEditor> editor_;
};

// Pack 1, picture 1: a 24 x 24 run-length picture in a place of 824 bytes.
constexpr std::uint32_t Pack = 1, Index = 1;

}  // namespace

TEST_F(ReplaceTest, InPlaceRoundTripChangesOnlyThePicturesPlace) {
  const PngPicture picture = Striped(16, 16, 6, true);
  const ReplacePlan plan = Replace(Pack, Index, picture);
  ASSERT_TRUE(plan.Ok()) << plan.message;
  EXPECT_FALSE(plan.moved);
  EXPECT_EQ(plan.address, plan.entry.start);
  EXPECT_EQ(plan.placeBytes, 824u);
  EXPECT_EQ(plan.reducedTo, 0);

  const std::string out = dir_.File("out.raw");
  EXPECT_EQ(editor_->Write(out, nullptr), 0u);
  const std::vector<std::uint8_t> written = ReadFile(out);
  ASSERT_EQ(written.size(), SampleBytes().size());
  EXPECT_TRUE(SamePixels(DecodeFromFile(written, Pack, Index), picture));
  const auto diff = Differences(SampleBytes(), written);
  ASSERT_FALSE(diff.empty());
  EXPECT_EQ(diff.size(), editor_->ChangedBytes());
  const std::size_t start = plan.entry.start - sample::SampleBase;
  EXPECT_GE(diff.front(), start);
  EXPECT_LT(diff.back(), start + plan.encodedBytes);
  EXPECT_EQ(ReadFile(path_), SampleBytes());  // the image is never written
}

TEST_F(ReplaceTest, OutIsTheWholeFileAlsoPastWhatLoadingReads) {
  std::vector<std::uint8_t> longer = SampleBytes();
  longer.resize(FirmwareImage::MaxLoadBytes + 1000, 0xFF);
  for (std::size_t k = FirmwareImage::MaxLoadBytes; k < longer.size(); ++k) {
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

TEST_F(ReplaceTest, MovedPictureRewritesItsOffsetAndNothingElse) {
  const PngPicture picture = Striped(64, 48, 200, true);
  const ReplacePlan refused = editor_->Plan(Pack, Index, picture, {});
  ASSERT_EQ(refused.problem, ReplaceProblem::NoRoom);
  EXPECT_NE(refused.message.find(Dec(refused.encodedBytes) + " bytes"), std::string::npos);
  EXPECT_NE(refused.message.find("824 bytes"), std::string::npos);
  EXPECT_NE(refused.message.find("--free"), std::string::npos);
  ASSERT_TRUE(refused.freeAddress.has_value());

  ReplaceOptions free;
  free.free = true;
  const ReplacePlan plan = Replace(Pack, Index, picture, free);
  ASSERT_TRUE(plan.Ok()) << plan.message;
  EXPECT_TRUE(plan.moved);
  EXPECT_EQ(plan.address, *refused.freeAddress);
  EXPECT_EQ(plan.address % 4, 0u);
  EXPECT_GE(plan.address - sample::SampleBase, editor_->Layout().top - plan.encodedBytes);

  const std::string out = dir_.File("out.raw"), patch = dir_.File("out.vkp");
  const std::size_t lines = editor_->Write(out, &patch);
  const std::vector<std::uint8_t> written = ReadFile(out);
  std::uint32_t start = 0;
  EXPECT_TRUE(SamePixels(DecodeFromFile(written, Pack, Index, &start), picture));
  EXPECT_EQ(start, plan.address);
  // Only the 3-byte offset entry and the new bytes in erased space differ.
  const std::size_t entry = editor_->Layout().Pack(Pack).OffsetEntry(Index) - sample::SampleBase;
  const std::size_t at = plan.address - sample::SampleBase;
  for (std::size_t k : Differences(SampleBytes(), written)) {
    EXPECT_TRUE((k >= entry && k < entry + 3) || (k >= at && k < at + plan.encodedBytes)) << k;
    if (k >= at) {
      EXPECT_EQ(SampleBytes()[k], 0xFF);
    }
  }
  // The patch applied to the input gives the output.
  const std::string text(reinterpret_cast<const char*>(ReadFile(patch).data()),
                         ReadFile(patch).size());
  EXPECT_EQ(text.rfind("; " + path_ + ": changed pack 1 picture 1 (ID 0201)\r\n", 0), 0u);
  EXPECT_EQ(lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  EXPECT_EQ(ApplyPatch(SampleBytes(), text, sample::SampleBase), written);
}

TEST_F(ReplaceTest, SecondMoveGoesAboveTheFirstAndBothSurvive) {
  ReplaceOptions free;
  free.free = true;
  const PngPicture a = Striped(64, 48, 200, true), b = Striped(40, 40, 90);
  const ReplacePlan first = Replace(Pack, Index, a, free);
  const ReplacePlan second = Replace(4, 0, b, free);
  ASSERT_TRUE(first.Ok() && second.Ok()) << first.message << second.message;
  EXPECT_GE(second.address, first.address + first.encodedBytes);
  const std::string out = dir_.File("out.raw");
  editor_->Write(out, nullptr);
  EXPECT_TRUE(SamePixels(DecodeFromFile(ReadFile(out), Pack, Index), a));
  EXPECT_TRUE(SamePixels(DecodeFromFile(ReadFile(out), 4, 0), b));
}

TEST_F(ReplaceTest, FitGivesTheAnswerOfTryingEveryCountInTurn) {
  const PngPicture picture = Striped(24, 24, 120);
  ReplaceOptions fit;
  fit.fit = true;
  const ReplacePlan plan = Replace(Pack, Index, picture, fit);
  ASSERT_TRUE(plan.Ok()) << plan.message;
  ASSERT_GT(plan.reducedTo, 1);
  ASSERT_LT(plan.reducedTo, 120);
  EXPECT_LE(plan.encoded.colours, plan.reducedTo);
  Quantiser q(picture);
  for (int k = 256; k >= plan.reducedTo; --k) {
    const std::size_t n = EncodeRlePicture(q.Reduce(k)).bytes.size();
    EXPECT_EQ(n <= plan.roomBytes, k == plan.reducedTo) << k << ": " << n;
  }
  const std::string out = dir_.File("out.raw");
  editor_->Write(out, nullptr);
  EXPECT_TRUE(SamePixels(DecodeFromFile(ReadFile(out), Pack, Index), q.Reduce(plan.reducedTo)));
}

TEST_F(ReplaceTest, QuantisedPicturesStayWithinTheirColourCount) {
  for (const PngPicture& picture : {Photo(48, 40), Striped(48, 40, 250, true)}) {
    Quantiser q(picture);
    for (int k : {2, 7, 64, 255}) {
      const PngPicture r = q.Reduce(k);
      EXPECT_LE(CountColours(r), k) << k;
      std::set<std::uint8_t> alphas;
      for (int y = 0; y < r.Height(); ++y) alphas.insert(r.AlphaRow(y), r.AlphaRow(y) + r.Width());
      EXPECT_LE(static_cast<int>(alphas.size()), k) << k;
      EXPECT_TRUE(SamePixels(r, q.Reduce(k))) << "the same count gives the same pixels";
    }
  }
  const PngPicture few = Striped(20, 10, 12, true);
  EXPECT_TRUE(SamePixels(QuantisePicture(few, 12), few)) << "nothing to reduce";
  EXPECT_GT(CountColours(Photo(48, 40)), 256);
}

TEST_F(ReplaceTest, AFailedCheckLeavesNothingBehind) {
  ReplacePlan plan = editor_->Plan(Pack, Index, Striped(16, 16, 6), {});
  ASSERT_TRUE(plan.Ok());
  plan.pixels.SetPixelColour(3, 3, plan.pixels.PixelColour(3, 3) ^ 1);  // not what was encoded
  editor_->Apply(*image_, plan);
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

TEST_F(ReplaceTest, EveryRefusalNamesWhatIsWrong) {
  const PngPicture small = Striped(16, 16, 6), large = Striped(64, 48, 200);
  // Pack 1's pictures 1 and 2 with one ID, and pack 4's picture 1 sharing picture 0's bytes.
  std::vector<std::uint8_t> odd = SampleBytes();
  const PackLayout& icons = editor_->Layout().Pack(1);
  const PackLayout& keys = editor_->Layout().Pack(4);
  odd[icons.descriptor.idTableAddress + 4 - sample::SampleBase] = 0x01;
  for (int k = 0; k < 3; ++k) {
    odd[keys.OffsetEntry(1) + k - sample::SampleBase] =
        odd[keys.OffsetEntry(0) + k - sample::SampleBase];
  }
  auto at = [](std::uint32_t address) {
    ReplaceOptions o;
    o.at = address;
    return o;
  };
  struct Case {
    const char* name;
    std::function<std::string(ReplaceTest&)> run;
    std::vector<std::string> expected;
  };
  auto plan = [](std::uint32_t pack, std::uint32_t index, const PngPicture& p, ReplaceOptions o) {
    return [=](ReplaceTest& t) { return t.editor_->Plan(pack, index, p, o).message; };
  };
  const std::uint32_t erased = *editor_->Plan(Pack, Index, large, {}).freeAddress;
  const std::vector<Case> cases = {
      {"index out of range", plan(1, 5, small, {}), {"lists pictures 0 to 4", "no picture 5"}},
      {"no such pack", plan(7, 0, small, {}), {"5 packs", "no pack 7"}},
      {"unknown ID",
       [](ReplaceTest& t) { return Dec(t.editor_->IndexOfId(1, 0x0299)); },
       {"ID 0299", "list IMAGE --pack 1"}},
      {"too many colours",
       plan(1, 1, Photo(32, 32), {}),
       {"more than 256 colours", "--colours", "--fit"}},
      {"no room", plan(1, 1, large, {}), {"824 bytes", "--free", "--at"}},
      {"no room, fewer colours would fit",
       plan(1, 1, Striped(24, 24, 120), {}),
       {"824 bytes", "--fit (", "colours fit)", "--free"}},
      {"address outside the file",
       plan(1, 1, large, at(0x45000000)),
       {"does not lie inside the image"}},
      {"address on a picture",
       plan(1, 1, large, at(0x440207B8)),
       {"lies on the bytes of picture 0"}},
      {"address not erased", plan(1, 1, large, at(0x440FD000)), {"is 01, not erased"}},
      {"address out of reach", plan(1, 1, large, at(0x44000100)), {"out of reach", "440207B8"}},
      {"address too high to load",
       plan(1, 1, large, at(erased + 0x2000000)),
       {"does not lie inside"}},
      {"OUT is the image",
       [](ReplaceTest& t) {
         return (t.editor_->Write(t.dir_.Folder() + "./demo.raw", nullptr), "");
       },
       {"is the image itself"}},
      {"OUT's folder missing",
       [](ReplaceTest& t) { return (t.editor_->Write(t.dir_.File("none/out.raw"), nullptr), ""); },
       {"does not exist", "create it first"}},
      {"OUT is a folder",
       [](ReplaceTest& t) { return (t.editor_->Write(t.dir_.Folder(), nullptr), ""); },
       {"is a folder"}},
      {"duplicate ID",
       [&](ReplaceTest& t) { return (t.Open(odd), Dec(t.editor_->IndexOfId(1, 0x0201))); },
       {"occurs 2 times", "positions 1, 2", "--index"}},
      {"shared bytes",
       [&](ReplaceTest& t) { return (t.Open(odd), t.editor_->Plan(4, 1, small, {}).message); },
       {"shared with picture 0 (ID 0500) of pack 4", "--free"}},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string message;
    try {
      message = c.run(*this);
    } catch (const QuillError& e) {
      message = e.what();
    }
    for (const std::string& part : c.expected) {
      EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
    }
    EXPECT_EQ(Listing(dir_.Path()), std::vector<std::string>{"demo.raw"}) << c.name;
  }
}

TEST(ChangeSetTest, LaterWritesWinAndRunsSplitAtSixteen) {
  const std::vector<std::uint8_t> file(64, 0xAA);
  ChangeSet c;
  c.Write(10, std::vector<std::uint8_t>(20, 0x01));
  c.Write(25, std::vector<std::uint8_t>(10, 0x02));   // overlaps the end
  c.Write(5, std::vector<std::uint8_t>{0xAA, 0x03});  // touches nothing new at 5
  c.Write(40, std::vector<std::uint8_t>(3, 0xAA));    // the same bytes: no change
  ASSERT_EQ(c.Segments().size(), 3u);
  EXPECT_EQ(c.End(), 43u);
  EXPECT_TRUE(c.Touches(34, 1));
  EXPECT_FALSE(c.Touches(35, 5));
  std::uint8_t b[4];
  c.Read(file, 23, b, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{1, 1, 2, 2}));
  const auto runs = ChangedRuns(file, c);
  ASSERT_EQ(runs.size(), 3u);  // 6, then 10..34 as 16 + 9
  EXPECT_EQ(runs[0].offset, 6u);
  EXPECT_EQ(runs[1].after.size(), 16u);
  EXPECT_EQ(runs[2].offset, 26u);
  EXPECT_EQ(CountChangedBytes(file, c), 26u);
  EXPECT_EQ(PatchText("a\nb", {runs[0]}, 0x44000000), "; a?b\r\n44000006: AA 03\r\n");
}
