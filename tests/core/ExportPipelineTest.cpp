// Export on worker threads: the same files and the same state as one picture after the
// other, pictures that cannot be saved skipped, and a write failure that leaves only
// complete files.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "Fixtures.h"
#include "LargeWorkload.h"
#include "base/Error.h"
#include "base/Text.h"
#include "picture/PngWriter.h"
#include "session/CatalogueCommands.h"
#include "session/ExportCommands.h"
#include "session/PreviewCommands.h"
#include "session/ReplaceCommands.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Every file under a folder with its bytes, by path relative to it (temporary files too).
std::map<std::string, std::vector<std::uint8_t>> Tree(const fs::path& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files[Utf8FromPath(fs::relative(e.path(), root))] = ReadFile(Utf8FromPath(e.path()));
    }
  }
  return files;
}

bool operator==(const ProgressBar& a, const ProgressBar& b) {
  return a.min == b.min && a.max == b.max && a.position == b.position && a.visible == b.visible;
}

// What the window shows after a command, and the decoder state it leaves.
struct WindowState {
  std::string sizeText;
  std::vector<std::string> pictureReport;
  std::optional<std::string> clipboard;
  Palette palette;
  std::vector<std::uint8_t> preview;
  ProgressBar bar;
  bool operator==(const WindowState&) const = default;
};

WindowState StateOf(const Session& s, const RecordingClipboard& clip) {
  const ProgressBar& b = s.progress;
  return {s.sizeText, s.pictureReport, clip.Text(), s.palette, s.previewBitmap.rgb, b};
}

// A small image of the large workload's kind: two packs of artwork of every kind.
const std::vector<std::uint8_t>& Workload() {
  static const std::vector<std::uint8_t> bytes =
      sample::BuildLargeWorkload({.packs = 2, .picturesPerPack = 120, .seed = 5});
  return bytes;
}

// The anchor pack alone, holding pictures (IDs from 0x0100).
std::vector<std::uint8_t> OnePack(const std::vector<std::vector<std::uint8_t>>& pictures) {
  sample::ImageWriter w(sample::SampleBase, 0x10000);
  w.U32(sample::SampleBase + 0x24, sample::SampleBase);
  const std::uint32_t descriptor = sample::SampleBase + 0x2000;
  sample::WritePack(w, descriptor, {"ICON_16BIT_V2", 0x0100, pictures});
  const std::uint32_t table = sample::SampleBase + 0x1000;
  w.U32(table, descriptor);
  w.U32(table + 4, 6);
  w.U32(table + 12, 1);
  return w.Data();
}

sample::Rgba Disc(int size, std::uint32_t colour) {
  sample::Rgba r{size, size, {}};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int dx = 2 * x - size + 1, dy = 2 * y - size + 1;
      r.Set(x, y, colour, dx * dx + dy * dy < size * size ? 255 : 0);
    }
  return r;
}

// A true-colour header claiming w x h, without pixels.
std::vector<std::uint8_t> Claimed(int w, int h) {
  return {0x0F,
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

struct Outcome {
  WindowState shown;
  ExportSummary summary;
  std::string error;
};

// "Load RAW" of bytes, then every pack exported into dir with the given settings.
Outcome ExportAll(const std::vector<std::uint8_t>& bytes, const TempDir& dir,
                  const ExportSettings& settings) {
  Session s;
  RecordingClipboard clip;
  s.clipboard = &clip;
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  DiscoverPackTable(s);
  Outcome run;
  try {
    run.summary = ExportEveryPack(s, dir.Folder(), settings);
  } catch (const QuillError& e) {
    run.error = e.what();
  }
  run.shown = StateOf(s, clip);
  return run;
}

}  // namespace

Outcome ExportAll(const std::vector<std::uint8_t>& bytes, const TempDir& dir, unsigned jobs) {
  return ExportAll(bytes, dir, ExportSettings{.jobs = jobs});
}

TEST(ExportPipeline, EveryWorkerCountAndBudgetWritesTheFilesAndLeavesTheStateOfOneThread) {
  TempDir one;
  const Outcome a = ExportAll(Workload(), one, 1);
  ASSERT_EQ(a.error, "");
  const auto files = Tree(one.Path());
  EXPECT_EQ(files.size(), 240u);
  ASSERT_EQ(a.summary.files.size(), 240u);
  EXPECT_EQ(a.summary.pictures, 240u);
  // The default budget; one so small that every picture goes through alone; one that holds
  // a few of the workload's pictures and the storage of none between them.
  for (const ExportSettings settings :
       {ExportSettings{.jobs = 4}, ExportSettings{.jobs = 4, .memoryBudget = 1},
        ExportSettings{.jobs = 3, .memoryBudget = 1 << 20}}) {
    SCOPED_TRACE(settings.memoryBudget);
    TempDir many;
    const Outcome b = ExportAll(Workload(), many, settings);
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(files == Tree(many.Path()));
    for (std::size_t i = 0; i < 240; ++i) {
      EXPECT_EQ(a.summary.files[i].substr(one.Folder().size()),
                b.summary.files[i].substr(many.Folder().size()));
    }
    EXPECT_TRUE(a.shown == b.shown);
    EXPECT_FALSE(b.shown.bar.visible);
    EXPECT_EQ(b.shown.bar.position, b.shown.bar.max);
  }
}

#ifndef _WIN32
// A full disk made with a file size limit, as POSIX systems have it.
TEST(ExportPipeline, AWriteFailureLeavesOnlyTheCompleteFilesOfTheRowsBeforeIt) {
  // Without a limit: every file. The limit is set so that the last file larger than all
  // before it is the first to fail.
  TempDir reference;
  ASSERT_EQ(ExportAll(Workload(), reference, 1).error, "");
  const auto all = Tree(reference.Path());  // sorted: pack folders, then IDs in row order
  std::size_t largest = 0, index = 0, limit = 0;
  std::string failing;
  for (const auto& [path, bytes] : all) {
    if (bytes.size() > largest && index >= 20) {
      failing = path;
      limit = largest;
    }
    largest = std::max(largest, bytes.size());
    ++index;
  }
  ASSERT_NE(failing, "");

  std::vector<Outcome> runs;
  std::vector<std::map<std::string, std::vector<std::uint8_t>>> trees;
  for (unsigned jobs : {1u, 4u}) {
    TempDir dir;
    {
      FileSizeLimit fileSize(limit);
      runs.push_back(ExportAll(Workload(), dir, jobs));
    }
    trees.push_back(Tree(dir.Path()));
    EXPECT_EQ(runs.back().error,
              "Cannot write file " + dir.Folder() + failing + ": File too large");
  }
  // Exactly the files before the failing one, each complete; no temporary file.
  std::map<std::string, std::vector<std::uint8_t>> before(all.begin(), all.find(failing));
  EXPECT_TRUE(trees[0] == before);
  EXPECT_TRUE(trees[1] == before);
  // The window shows the failing picture, its bar still visible, as with one thread.
  EXPECT_TRUE(runs[0].shown == runs[1].shown);
  EXPECT_TRUE(runs[1].shown.bar.visible);
}
#endif

TEST(ExportPipeline, PicturesThatCannotBeSavedAreSkippedAndTheRestWritten) {
  const auto bytes = OnePack({sample::RlePicture(Disc(16, 0x2040C0)), Claimed(0, 0),
                              sample::RlePicture(Disc(9, 0x00FF00)), Claimed(4096, 4096),
                              sample::PackedPicture(Disc(12, 0xFF0000), true)});
  std::vector<ExportSummary> summaries;
  std::vector<WindowState> shown;
  for (unsigned jobs : {1u, 3u}) {
    Session s;
    RecordingClipboard clip;
    s.clipboard = &clip;
    s.image.LoadFromBuffer(bytes.data(), bytes.size());
    DiscoverPackTable(s);
    TempDir dir;
    summaries.push_back(ExportListedPack(s, dir.Folder(), {.jobs = jobs}));
    shown.push_back(StateOf(s, clip));
    const ExportSummary& sum = summaries.back();
    EXPECT_EQ(sum.files, (std::vector<std::string>{dir.File("0100.png"), dir.File("0102.png"),
                                                   dir.File("0104.png")}));
    EXPECT_EQ(sum.pictures, 3u);
    ASSERT_EQ(sum.skipped.size(), 2u);
    EXPECT_EQ(sum.skipped[0].path, dir.File("0101.png"));
    EXPECT_EQ(sum.skipped[0].reason, "width or height is 0");
    EXPECT_EQ(sum.skipped[1].path, dir.File("0103.png"));
    EXPECT_EQ(sum.skipped[1].reason, "more than 4194304 pixels, beyond the decoder's limit");
    EXPECT_EQ(Tree(dir.Path()).size(), 3u);
    EXPECT_EQ(SkippedPicturesMessage(sum),
              "Skipped 2 pictures that cannot be saved as PNG:\n" + dir.File("0101.png") +
                  ": width or height is 0\n" + dir.File("0103.png") +
                  ": more than 4194304 pixels, beyond the decoder's limit");
    EXPECT_EQ(s.sizeText, "12 : 12");  // the last picture shown
    EXPECT_EQ(s.progress.position, 5);
    EXPECT_FALSE(s.progress.visible);
  }
  EXPECT_TRUE(shown[0] == shown[1]);
  EXPECT_EQ(SkippedPicturesMessage(ExportSummary{}), "");
}

TEST(ExportPipeline, ARepeatedIdIsOneFileHoldingTheLaterPicture) {
  Session s;
  LoadSample(s);  // WALLPAPERS: 0100 to 0104
  s.grid.SetCell(0, 4, "0100");
  TempDir one, many;
  const ExportSummary a = ExportListedPack(s, one.Folder(), {.jobs = 1});
  const ExportSummary b = ExportListedPack(s, many.Folder(), {.jobs = 4});
  EXPECT_EQ(a.pictures, 5u);
  EXPECT_EQ(a.files, (std::vector<std::string>{one.File("0100.png"), one.File("0101.png"),
                                               one.File("0102.png"), one.File("0104.png")}));
  EXPECT_EQ(b.files.size(), 4u);
  EXPECT_TRUE(Tree(one.Path()) == Tree(many.Path()));
  // Row 4 (the mono arrow, 24 x 16) is what 0100.png holds.
  PngPicture p;
  p.LoadPngFile(many.File("0100.png"));
  EXPECT_EQ(p.Width(), 24);
  EXPECT_EQ(p.Height(), 16);
}

TEST(ExportPipeline, AKeptEncoderGivesTheBytesOfAFreshOne) {
  // Large, then small, then large again: nothing of one picture may leak into the next.
  Session s;
  LoadSample(s);
  PngEncoder kept;
  for (int row : {5, 4, 1, 5, 2, 3}) {
    ShowPicture(s, CellToAddress(s.grid.Cell(8, row)));
    EXPECT_EQ(kept.Encode(s.currentPicture), s.currentPicture.SavePngMemory()) << row;
  }
}

// What a session shows of an image: its labels, every pack's listing (or the message that
// ended it) and every file that exporting all packs writes.
namespace {

struct Seen {
  std::vector<std::string> texts;
  std::map<std::string, std::vector<std::uint8_t>> files;
};

Seen SeenIn(Session& s, const fs::path& out) {
  Seen shown;
  shown.texts = {s.baseText, s.pitText, s.packCountText, s.firmwareName};
  for (int tab = 0; tab < PackTabCount; ++tab) {
    const std::string& caption = s.tabCaptions[static_cast<std::size_t>(tab)];
    shown.texts.push_back("tab " + caption);
    if (caption.empty()) continue;
    try {
      ChoosePack(s, tab);
      for (int r = 1; r + 1 < s.grid.RowCount(); ++r) {
        for (int c = 0; c < GridColumns; ++c) shown.texts.push_back(s.grid.Cell(c, r));
      }
    } catch (const QuillError& e) {
      shown.texts.push_back(e.what());
    }
  }
  EveryPackOptions options;
  options.listPack0 = true;
  options.onUnlistablePack = [](int, const std::string&) {};
  ExportEveryPack(s, Utf8FromPath(out) + "/", {}, options);
  shown.files = Tree(out);
  return shown;
}

}  // namespace

TEST(ExportPipeline, ARunThatShowsNothingWritesTheSameFilesWithoutDecodingAgain) {
  // The command line shows nothing after an export: the last picture is not decoded again, so
  // the preview, Label2 and Memo6 stay as the last pack's listing left them.
  TempDir shown, unshown;
  Session s;
  RecordingClipboard clip;
  s.clipboard = &clip;
  s.image.LoadFromBuffer(Workload().data(), Workload().size());
  DiscoverPackTable(s);
  const Outcome reference = ExportAll(Workload(), shown, 2);
  ASSERT_EQ(reference.error, "");
  EveryPackOptions options;
  options.showLast = false;
  ASSERT_EQ(ExportEveryPack(s, unshown.Folder(), ExportSettings{.jobs = 2}, options).pictures,
            240u);
  EXPECT_TRUE(Tree(shown.Path()) == Tree(unshown.Path()));
  const WindowState after = StateOf(s, clip);
  EXPECT_TRUE(after.palette == reference.shown.palette);
  Session listed;
  listed.image.LoadFromBuffer(Workload().data(), Workload().size());
  DiscoverPackTable(listed);
  ChoosePack(listed, 1);
  EXPECT_EQ(after.pictureReport, listed.pictureReport);
  EXPECT_EQ(after.sizeText, listed.sizeText);
  EXPECT_NE(after.pictureReport, reference.shown.pictureReport);
}

TEST(ExportPipeline, AShortFileAfterALongOneShowsWhatAFreshSessionShows) {
  // The short file is the long one cut inside the pictures of its second pack, before the
  // other packs' tables: the bytes past its end must read as zero, not as the long file's.
  TempDir dir;
  const std::vector<std::uint8_t>& full = SampleBytes();
  const std::vector<std::uint8_t> cut(full.begin(), full.begin() + 0x20800);
  WriteFile(dir.File("long.raw"), full);
  WriteFile(dir.File("short.raw"), cut);
  // The window keeps the file (LoadRawKeepingFile); the command line reads it (LoadRaw).
  for (const bool keepingFile : {true, false}) {
    SCOPED_TRACE(keepingFile ? "file kept" : "file read");
    auto load = [&](Session& s, const std::string& path) {
      try {
        if (keepingFile) {
          LoadRawKeepingFile(s, path);
        } else {
          LoadRaw(s, path);
        }
      } catch (const QuillError&) {
      }
    };
    Session fresh;
    load(fresh, dir.File("short.raw"));
    const Seen expected = SeenIn(fresh, dir.Path() / "fresh");
    Session reused;
    load(reused, dir.File("long.raw"));
    load(reused, dir.File("short.raw"));
    const Seen got = SeenIn(reused, dir.Path() / "reused");
    EXPECT_EQ(got.texts, expected.texts);
    EXPECT_TRUE(got.files == expected.files);
    fs::remove_all(dir.Path() / "fresh");
    fs::remove_all(dir.Path() / "reused");
  }
}

TEST(ExportPipeline, ACancelledRunEndsWithCompleteFilesAndSaysWhatItSaved) {
  TempDir reference;
  ASSERT_EQ(ExportAll(Workload(), reference, 1).error, "");
  const auto all = Tree(reference.Path());
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    TempDir dir;
    Session s;
    s.image.LoadFromBuffer(Workload().data(), Workload().size());
    DiscoverPackTable(s);
    std::atomic<bool> cancel{false};
    s.cancel = &cancel;
    // Asked part way through the first pack, as from another thread.
    s.onProgress = [&] {
      if (s.progress.position >= 30) cancel = true;
    };
    const ExportSummary summary = ExportEveryPack(s, dir.Folder(), {.jobs = jobs});
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.packs, 1u);
    const auto written = Tree(dir.Path());
    // Every file there is one of the full run's, byte for byte; none half written or
    // temporary; the summary names exactly them.
    EXPECT_GE(written.size(), 30u);
    EXPECT_LT(written.size(), 120u);
    EXPECT_EQ(summary.pictures, written.size());
    EXPECT_EQ(summary.files.size(), written.size());
    for (const auto& [path, bytes] : written) {
      auto it = all.find(path);
      ASSERT_NE(it, all.end()) << path;
      EXPECT_TRUE(it->second == bytes) << path;
    }
    EXPECT_FALSE(s.progress.visible);
  }
}
