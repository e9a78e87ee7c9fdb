#include "session/FolderExport.h"

#include <filesystem>
#include <functional>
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
  if (folder.empty()) return std::string(".") + static_cast<char>(fs::path::preferred_separator);
  if (folder.back() != '/' && folder.back() != static_cast<char>(fs::path::preferred_separator)) {
    folder.push_back(static_cast<char>(fs::path::preferred_separator));
  }
  return folder;
}

void SavePictureAs(Session& s, int row, const std::string& path) {
  ShowPicture(s, CellToAddress(s.grid.Cell(GridColumn::Address, row)));
  s.currentPicture.SavePngFile(path);
}

void SaveListedPicturesTo(Session& s, const std::string& folder, SavedCount& saved) {
  CreateFolder(folder);
  const ExportSummary summary = SaveALLasPNG1Click(s, WithSeparator(folder));
  saved.pictures += static_cast<int>(summary.pictures);
  saved.skipped.insert(saved.skipped.end(), summary.skipped.begin(), summary.skipped.end());
  saved.cancelled = summary.cancelled;
  ++saved.packs;
}

void ExportEveryPackInto(Session& s, const std::string& folder, SavedCount& saved) {
  CreateFolder(folder);
  const int shownTab = s.activeTab;
  const int shownRow = s.grid.CurrentRow();
  auto showAgain = [&] {
    PageControl2Change(s, shownTab);
    s.grid.SetCurrentRow(shownRow);
  };
  EveryPackOptions options;
  options.listPack0 = true;
  options.onUnlistablePack = [](int, const std::string&) {};
  // Progress counts the pictures saved: a pack's listing, which moves the same bar before its
  // pictures are saved, is not reported.
  const std::function<void()> report = s.onProgress;
  bool saving = false;
  options.beforePack = [&saving](int, const std::string&) { saving = true; };
  s.onProgress = [&] {
    if (!saving) return;
    if (report) report();
    if (!s.progressBar1.visible) saving = false;
  };
  struct RestoreProgress {
    Session& s;
    std::function<void()> report;
    ~RestoreProgress() { s.onProgress = report; }
  } restore{s, report};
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
