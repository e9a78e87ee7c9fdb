// The window's export commands: the pictures of grid rows decoded again and saved as PNG.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/ExportPictures.h"
#include "session/ExportManifest.h"

namespace quill {

class FirmwareImage;

struct Session;

// What a run of "Save ALL as PNG" (or of every pack) wrote and left out.
struct ExportSummary {
  struct Skipped {
    std::string path;           // the file the picture would have been saved as
    std::string reason;         // why it cannot be saved
    bool beyondTheEnd = false;  // it lies past the end of a file cut short
  };
  std::vector<std::string> files;  // each file written, once, in the order first written
  std::size_t pictures = 0;        // pictures saved; more than files when an ID repeats
  // Each picture saved, in row order: its row, address and pixel hash (VisiblePixelHash).
  struct Saved {
    std::string path;
    int row = 0;
    std::uint32_t address = 0;
    std::uint64_t pixels = 0;
  };
  std::vector<Saved> saved;
  std::vector<Skipped> skipped;  // pictures that cannot be saved, in row order
  std::size_t packs = 0;         // packs whose listed pictures were saved (a cancelled
                                 // pack counts when it saved any)
  bool cancelled = false;        // the run stopped at Session::cancel; files stay complete
};

// Decodes the picture of a grid row and saves it as folder + column 0 + ".png".
// Returns the path written.
std::string ExportPicture(Session& s, int row, const std::string& folder);
// "Save as PNG": the current row.
std::string SaveRowAsPng(Session& s, const std::string& folder);

// "Save ALL as PNG": rows 1 to row count - 2 with the progress bar, through ExportPictures on
// settings.jobs workers. Pictures that cannot be saved (empty, beyond the decoder's limits)
// are skipped and listed in the summary; the rest are written. Afterwards the preview,
// size text, picture report, current picture, the palette and the clipboard are as decoding and
// saving one row after the other leaves them: the last row shown, the clipboard holding the data
// address of the last run-length picture. A row whose column 8 is not a number, or a file
// that cannot be written, ends the run at that row with its message: the files of the rows
// before it stay, the bar stays visible at the last row done, and that row's picture (the
// one before it for a conversion failure) is the one shown. When Session::cancel becomes true
// the run ends after the pictures in flight are written, without an error. With showLast false
// (a caller that shows nothing, such as the command line) the last picture is not decoded
// again: only the palette is as decoding leaves it, the rest as it was before the run.
ExportSummary ExportListedPack(Session& s, const std::string& folder,
                               const ExportSettings& settings = {}, bool showLast = true);
// The same with workers kept by the caller, for runs over many packs.
ExportSummary ExportListedPack(Session& s, const std::string& folder, ExportWorkers& workers,
                               bool showLast = true);

// The one message a window shows after a run that skipped pictures: how many, and each
// file with its reason. Empty when nothing was skipped.
// The one line that stands for every skipped picture past the end of a file cut short: "4
// pictures: they lie beyond the end of the file (ADDRESS)"; "" when there is none.
std::string BeyondTheEndLine(const ExportSummary& summary);
std::string SkippedPicturesMessage(const ExportSummary& summary);

struct EveryPackOptions {
  // Runs before each pack's run with the tab and its folder name.
  std::function<void(int tab, const std::string& folderName)> beforePack;
  // When given, a pack that cannot be listed is left out (named in the summary's skipped
  // list by its folder, and passed here with the listing's message) and the run goes on;
  // when not, its message ends the run.
  std::function<void(int tab, const std::string& message)> onUnlistablePack;
  // The message of pack 0's listing when "Load RAW" could not list it (empty: it was listed).
  std::string pack0Failure;
  // Lists pack 0 again like every other pack (the window, where another pack may be shown),
  // instead of taking the listing that "Load RAW" made.
  bool listPack0 = false;
  // Shows each pack's last picture after its run, as ExportListedPack does.
  bool showLast = true;
  // When given, the run ends by writing the folder's manifest (ExportManifest.h) of this
  // image: the file saved last under each name, with its pack, position, ID, address and
  // pixel hash. It is not one of the summary's files.
  std::optional<ManifestImage> manifest;
};

// Every pack, as `export --all` does it: for each tab with a caption in turn, the change to
// that tab (pack 0 is listed already by "Load RAW") and "Save ALL as PNG" into out +
// PackFolderName(tab) + "/", a folder created when missing, all on one set of workers.
ExportSummary ExportEveryPack(Session& s, const std::string& out,
                              const ExportSettings& settings = {},
                              const EveryPackOptions& options = {});

}  // namespace quill
