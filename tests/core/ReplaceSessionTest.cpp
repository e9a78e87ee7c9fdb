// The window's commands for changing pictures, through the session: replace a grid row, the
// answer when it does not fit, saving the image and the patch, and the unsaved-changes flag.
#include <gtest/gtest.h>

#include "ReplaceFixtures.h"
#include "session/ExportCommands.h"
#include "session/ImportCommands.h"
#include "session/PreviewCommands.h"
#include "session/ReplaceCommands.h"
#include "session/WindowCommands.h"

using namespace quill;
using namespace quill::test;

namespace {

class ReplaceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(image_ = dir_.File("demo.raw"), SampleBytes());
    s_.clipboard = &clipboard_;
    LoadRawKeepingFile(s_, image_);
    ChoosePack(s_, 1);
  }
  std::string Png(const PngPicture& p, const std::string& name) {
    p.SavePngFile(dir_.File(name));
    return dir_.File(name);
  }
  TempDir dir_;
  std::string image_;
  Session s_;
  RecordingClipboard clipboard_;
};

using Status = ReplacePictureResult::Status;

}  // namespace

TEST_F(ReplaceSessionTest, ReplaceRowListsThePackAgainAndShowsTheNewPicture) {
  const PngPicture picture = Striped(16, 16, 6, true);
  EXPECT_EQ(ReplaceRowPicture(s_, 2, std::nullopt).status, Status::Cancelled);
  EXPECT_FALSE(HasUnsavedChanges(s_));

  const ReplacePictureResult r = ReplaceRowPicture(s_, 2, Png(picture, "p.png"));
  ASSERT_EQ(r.status, Status::Replaced) << r.message;
  EXPECT_FALSE(r.moved);
  EXPECT_EQ(r.colours, 6);
  EXPECT_TRUE(HasUnsavedChanges(s_));
  EXPECT_EQ(s_.grid.CurrentRow(), 2);
  EXPECT_EQ(s_.grid.Cell(GridColumn::Xsz, 2), "16");  // listed again from the image in memory
  EXPECT_EQ(s_.sizeText, "16 : 16");
  EXPECT_TRUE(SamePixels(s_.currentPicture, picture));

  // Saving: never over the loaded file; the image and the patch each clear the flag.
  EXPECT_THROW(SaveChangedImage(s_, image_), QuillError);
  EXPECT_TRUE(HasUnsavedChanges(s_));
  SaveChangedImage(s_, dir_.File("new.raw"));
  EXPECT_FALSE(HasUnsavedChanges(s_));
  const auto saved = ReadFile(dir_.File("new.raw"));
  EXPECT_TRUE(SamePixels(DecodeFromFile(saved, 1, 1), picture));
  EXPECT_EQ(ReadFile(image_), SampleBytes());
  SaveChangedPatch(s_, dir_.File("new.vkp"));
  const auto patch = ReadFile(dir_.File("new.vkp"));
  EXPECT_EQ(ApplyPatch(SampleBytes(), std::string(patch.begin(), patch.end()), sample::SampleBase),
            saved);
}

TEST_F(ReplaceSessionTest, APictureThatDoesNotFitSaysWhatWouldHelp) {
  const std::string large = Png(Striped(24, 24, 120), "large.png");
  const auto before = s_.grid.Cell(GridColumn::Address, 2);
  const ReplacePictureResult r = ReplaceRowPicture(s_, 2, large);
  ASSERT_EQ(r.status, Status::DoesNotFit);
  EXPECT_EQ(r.placeBytes, SamplePlaceBytes(1, 1));
  EXPECT_GT(r.encodedBytes, r.placeBytes);
  ASSERT_TRUE(r.fitColours.has_value());
  ASSERT_TRUE(r.freeAddress.has_value());
  EXPECT_FALSE(HasUnsavedChanges(s_));
  EXPECT_EQ(s_.grid.Cell(GridColumn::Address, 2), before);

  // The window's two offers: fitting by colours, and erased space.
  ReplaceOptions fit;
  fit.fit = true;
  fit.minQuality = 0;  // as the window asks once the user chose fitting
  const ReplacePictureResult fitted = ReplaceRowPicture(s_, 2, large, fit);
  ASSERT_EQ(fitted.status, Status::Replaced);
  EXPECT_EQ(fitted.reducedTo, *r.fitColours);
  EXPECT_LE(fitted.colours, fitted.reducedTo);

  ReplaceOptions free;
  free.free = true;
  const ReplacePictureResult moved =
      ReplaceRowPicture(s_, 3, Png(Striped(64, 48, 200, true), "big.png"), free);
  ASSERT_EQ(moved.status, Status::Replaced) << moved.message;
  EXPECT_TRUE(moved.moved);
  EXPECT_EQ(s_.grid.Cell(GridColumn::Address, 3), Dec(moved.address));
  EXPECT_EQ(s_.sizeText, "64 : 48");

  const ReplacePictureResult many = ReplaceRowPicture(s_, 1, Png(Photo(32, 32), "photo.png"));
  EXPECT_EQ(many.status, Status::TooManyColours);
  EXPECT_NE(many.message.find("256 colours"), std::string::npos);

  SaveChangedImage(s_, dir_.File("new.raw"));
  const auto saved = ReadFile(dir_.File("new.raw"));
  EXPECT_TRUE(SamePixels(DecodeFromFile(saved, 1, 2), Striped(64, 48, 200, true)));
}

TEST_F(ReplaceSessionTest, ALoadDropsTheChangesAndThePlainLoadKeepsNoFile) {
  ASSERT_EQ(ReplaceRowPicture(s_, 1, Png(Striped(8, 8, 3), "p.png")).status, Status::Replaced);
  LoadRawKeepingFile(s_, image_);
  EXPECT_FALSE(HasUnsavedChanges(s_));
  EXPECT_TRUE(s_.imageEditor->Changes().Empty());

  Session plain;
  LoadRaw(plain, image_);
  try {
    ReplaceRowPicture(plain, 1, dir_.File("p.png"));
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("Load RAW"), std::string::npos);
  }
}

TEST_F(ReplaceSessionTest, ImportComparesWithTheListedPicturesWhateverTheGridShows) {
  // The encoder's "load pic" points column 8 of the current row elsewhere; the grid's texts
  // say nothing of the image, so an untouched export imports as unchanged and the view stays.
  std::filesystem::create_directory(dir_.Path() / "out");
  EveryPackOptions every;
  every.listPack0 = true;
  ExportEveryPack(s_, dir_.File("out/"), {}, every);
  ChoosePack(s_, 1);
  SelectPictureRow(s_, 2);
  s_.grid.SetCell(GridColumn::Address, 2, "1164967936");
  s_.grid.SetCell(GridColumn::Id, 3, "0100");
  const ImportResult r = ImportExportFolder(s_, dir_.File("out"), ImportOptions{}, nullptr);
  EXPECT_TRUE(r.replaced.empty());
  EXPECT_EQ(r.unchanged, 5 + 5 + 2 + 10 + 3);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(s_.activeTab, 1);
  EXPECT_EQ(s_.grid.Cell(GridColumn::Address, 2), "1164967936");
}
