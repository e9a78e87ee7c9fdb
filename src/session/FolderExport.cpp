/*
 * Saves pictures where the user chose, leaving decoding and writing to the session's other
 * commands. Those join folder and file name by plain concatenation, so a folder goes through
 * WithSeparator on its way to them. Both folder runs add to the caller's counts only after the
 * export returns: one SavedCount can total several runs, and an export that raises adds nothing.
 */
#include "session/FolderExport.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/Error.h"
#include "base/Text.h"
#include "export/ExportFolder.h"
#include "session/CatalogueCommands.h"
#include "session/ExportCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace fs = std::filesystem;

namespace quill {

std::string WithSeparator(std::string folder) {
  // An empty folder means the current one; a separator alone would name the root.
  if (folder.empty()) return std::string(".") + static_cast<char>(fs::path::preferred_separator);
  if (folder.back() != '/' && folder.back() != static_cast<char>(fs::path::preferred_separator)) {
    folder.push_back(static_cast<char>(fs::path::preferred_separator));
  }
  return folder;
}

void SavePictureAs(Session& s, int row, const std::string& path) {
  // Must come before the save, which writes the currentPicture that this sets. A cell without an
  // address raises before the preview or the file is touched.
  ShowPicture(s, CellToAddress(s.grid.Cell(GridColumn::Address, row)));
  s.currentPicture.SavePngFile(path);
}

void SaveListedPicturesTo(Session& s, const std::string& folder, SavedCount& saved) {
  CreateFolder(folder);
  const ExportSummary summary = ExportListedPack(s, WithSeparator(folder));
  saved.pictures += static_cast<int>(summary.pictures);
  saved.skipped.insert(saved.skipped.end(), summary.skipped.begin(), summary.skipped.end());
  saved.cancelled = summary.cancelled;
  ++saved.packs;
}

void ExportEveryPackInto(Session& s, const std::string& folder, SavedCount& saved,
                         const std::string& imageName) {
  CreateFolder(folder);
  const int shownTab = s.activeTab;
  const int shownRow = s.grid.CurrentRow();
  // Listed again as it was shown; that listing is no part of the export's progress.
  auto showAgain = [&] {
    const HeldProgress held{s};
    ChoosePack(s, shownTab);
    s.grid.SetCurrentRow(shownRow);
  };
  EveryPackOptions options;
  options.listPack0 = true;
  // Does nothing but has to be set: without it ExportEveryPack raises at the first pack that
  // cannot be listed.
  options.onUnlistablePack = [](int, const std::string&) {};
  options.manifest = IdentifyImage(s.image, s.firmwareName, imageName);
  try {
    const ExportSummary summary = ExportEveryPack(s, WithSeparator(folder), {}, options);
    saved.pictures += static_cast<int>(summary.pictures);
    saved.packs += static_cast<int>(summary.packs);
    saved.skipped.insert(saved.skipped.end(), summary.skipped.begin(), summary.skipped.end());
    saved.cancelled = summary.cancelled;
  } catch (...) {
    showAgain();
    throw;
  }
  showAgain();
}

}  // namespace quill
