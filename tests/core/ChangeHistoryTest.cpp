// Changing pictures step by step through the session: the preview of a new picture, undo and
// redo of replacements, reverting one picture, and a failed command that changes nothing.
#include <gtest/gtest.h>

#include "ReplaceFixtures.h"
#include "session/ChangeHistory.h"
#include "session/ReplaceCommands.h"
#include "session/WindowCommands.h"

using namespace quill;
using namespace quill::test;

namespace {

// Gives each test its own folder, a session on a fresh copy of the sample with pack 1 listed, and
// an empty history. Saved images go beside demo.raw under other names, so it can be loaded again
// unchanged.
class ChangeHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(image_ = dir_.File("demo.raw"), SampleBytes());
    LoadRawKeepingFile(s_, image_);
    ChoosePack(s_, 1);
  }
  std::string Png(const PngPicture& p, const std::string& name) {
    p.SavePngFile(dir_.File(name));
    return dir_.File(name);
  }
  // Replaces a row's picture as one recorded step. The PNG is named after the row, so a second
  // replacement of a row overwrites its file, and a test can use row3.png again later.
  void Replace(int row, const PngPicture& p, const ReplaceOptions& options = {}) {
    const std::string png = Png(p, "row" + std::to_string(row) + ".png");
    history_.Record(s_, "replacement", [&] {
      const auto r = ReplaceRowPicture(s_, row, png, options);
      // ASSERT_EQ leaves only this lambda when it fails; the calling test runs on.
      ASSERT_EQ(r.status, ReplacePictureResult::Status::Replaced) << r.message;
    });
  }
  // The image in memory over the loaded file's length.
  std::vector<std::uint8_t> Memory() const {
    std::vector<std::uint8_t> bytes(SampleBytes().size());
    s_.image.ReadBytes(s_.image.BaseAddress(), bytes.data(), bytes.size());
    return bytes;
  }
  std::vector<std::uint8_t> Saved(const std::string& name) {
    SaveChangedImage(s_, dir_.File(name));
    return ReadFile(dir_.File(name));
  }
  TempDir dir_;
  std::string image_;
  Session s_;
  ChangeHistory history_;
};

}  // namespace

TEST_F(ChangeHistoryTest, PreviewShowsTheEncodedPictureAndChangesNothing) {
  const PngPicture six = Striped(16, 16, 6, true);
  ReplaceOptions options;
  const ReplacementPreview same = PreviewReplacement(s_, 2, six, options);
  EXPECT_TRUE(same.fits);
  EXPECT_EQ(same.colours, 6);
  EXPECT_FALSE(same.psnr.has_value());  // nothing lost
  EXPECT_TRUE(SamePixels(same.pixels, six));

  options.colours = 2;
  // A limit of two colours loses some of the six, so a PSNR now exists; it is absent when the
  // pixels come back exactly.
  const ReplacementPreview two = PreviewReplacement(s_, 2, six, options);
  EXPECT_TRUE(two.fits);
  EXPECT_LE(two.colours, 2);
  EXPECT_LT(two.encodedBytes, same.encodedBytes);
  ASSERT_TRUE(two.psnr.has_value());
  EXPECT_GT(*two.psnr, 0.0);

  // Too large for its place: still shown, with what it would cost.
  options.colours = 0;
  // Zero lifts the colour limit, which the reused options would otherwise carry over: all 120
  // colours are counted below.
  const ReplacementPreview large = PreviewReplacement(s_, 2, Striped(24, 24, 120), options);
  EXPECT_FALSE(large.fits);
  EXPECT_FALSE(large.message.empty());
  EXPECT_GT(large.encodedBytes, large.placeBytes);
  EXPECT_EQ(large.pixels.Width(), 24);
  EXPECT_EQ(large.colours, 120);

  EXPECT_TRUE(s_.imageEditor->Changes().Empty());
  EXPECT_EQ(Memory(), SampleBytes());
  EXPECT_THROW(PreviewReplacement(s_, 99, six, options), QuillError);
}

TEST_F(ChangeHistoryTest, UndoAndRedoPutBackTheBytesTheListingAndThePreview) {
  const std::string before = s_.grid.Cell(GridColumn::Address, 3);
  Replace(2, Striped(16, 16, 6, true));
  ReplaceOptions free;
  free.free = true;
  Replace(3, Striped(64, 48, 200, true), free);  // moved into erased space
  ASSERT_NE(s_.grid.Cell(GridColumn::Address, 3), before);
  const auto both = Saved("both.raw");
  EXPECT_EQ(ChangedRows(s_), (std::vector<int>{2, 3}));

  ASSERT_TRUE(history_.Undo(s_));
  EXPECT_EQ(s_.grid.Cell(GridColumn::Address, 3), before);
  EXPECT_EQ(ChangedRows(s_), std::vector<int>{2});
  ASSERT_TRUE(history_.Undo(s_));
  EXPECT_FALSE(history_.Undo(s_));
  // Undo takes the changes out of the record instead of adding opposite ones, so nothing is left
  // to save.
  EXPECT_TRUE(s_.imageEditor->Changes().Empty());
  EXPECT_EQ(Memory(), SampleBytes());
  EXPECT_TRUE(ChangedPictures(s_).empty());

  ASSERT_TRUE(history_.Redo(s_));
  ASSERT_TRUE(history_.Redo(s_));
  EXPECT_FALSE(history_.Redo(s_));
  // Redo also selects the row it changed, and the size shown is the new picture's.
  EXPECT_EQ(s_.grid.CurrentRow(), 3);
  EXPECT_EQ(s_.sizeText, "64 : 48");
  // Redo has to restore the moved picture to the same place, or the two files would differ.
  EXPECT_EQ(Saved("again.raw"), both);

  // A new step drops what could be redone; a new load drops every step.
  ASSERT_TRUE(history_.Undo(s_));
  Replace(1, Striped(8, 8, 3));
  EXPECT_EQ(history_.RedoText(s_), "");
  // The history is not told of the load; it has to notice by itself that its steps belong to an
  // earlier one.
  LoadRawKeepingFile(s_, image_);
  EXPECT_EQ(history_.UndoText(s_), "");
  EXPECT_FALSE(history_.Undo(s_));
}

TEST_F(ChangeHistoryTest, RevertingOnePictureKeepsTheOthersAsTheyWere) {
  ReplaceOptions free;
  free.free = true;
  const PngPicture big = Striped(64, 48, 200, true);
  Replace(3, big, free);
  Replace(2, Striped(16, 16, 6, true));
  Replace(2, Striped(16, 16, 4, true));  // twice: both are undone together

  // Revert takes the pack and a picture index counted from 0, one less than the row. Index 5 was
  // never replaced, so it answers false.
  EXPECT_FALSE(history_.Revert(s_, 1, 5));
  ASSERT_TRUE(history_.Revert(s_, 1, 1));  // row 2
  const auto reverted = Saved("reverted.raw");

  // Compares with a session that never touched row 2. Equal files show that the revert left no
  // trace of either replacement and did not disturb the moved picture of row 3.
  Session only3;  // the same image with row 3's replacement alone
  LoadRawKeepingFile(only3, image_);
  ChoosePack(only3, 1);
  ASSERT_EQ(ReplaceRowPicture(only3, 3, dir_.File("row3.png"), free).status,
            ReplacePictureResult::Status::Replaced);
  SaveChangedImage(only3, dir_.File("only3.raw"));
  EXPECT_EQ(ReadFile(dir_.File("only3.raw")), reverted);
  ASSERT_EQ(ChangedPictures(s_).size(), 1u);
  EXPECT_EQ(ChangedPictures(s_)[0].index, 2u);

  // The revert is a step of its own.
  ASSERT_TRUE(history_.Undo(s_));
  // Rows come in the order they were replaced, not by number, and row 2 appears once although it
  // was replaced twice.
  EXPECT_EQ(ChangedRows(s_), (std::vector<int>{3, 2}));
  // Now the older change goes first, while row 2's later ones still stand; after both reverts the
  // sample's bytes must be back.
  ASSERT_TRUE(history_.Revert(s_, 1, 2));
  ASSERT_TRUE(history_.Revert(s_, 1, 1));
  EXPECT_EQ(Memory(), SampleBytes());
}

TEST_F(ChangeHistoryTest, ACommandThatFailsHalfwayChangesNothing) {
  Replace(2, Striped(16, 16, 6, true));
  const auto memory = Memory();
  const std::string png = Png(Striped(8, 8, 3), "p.png");
  // The first replacement has already been made when the throw comes, so Record has to roll it
  // back and pass the error on.
  EXPECT_THROW(history_.Record(s_, "import",
                               [&] {
                                 ReplaceRowPicture(s_, 1, png);
                                 throw QuillError("the second picture failed");
                               }),
               QuillError);
  // Compared with the state after row 2's replacement, not with the sample: the rollback stops at
  // the start of the failed step.
  EXPECT_EQ(Memory(), memory);
  EXPECT_EQ(ChangedRows(s_), std::vector<int>{2});
  // The failed import leaves no step behind, so the next undo is still the earlier replacement.
  EXPECT_EQ(history_.UndoText(s_), "replacement");
}
