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

void CreateFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(fs::path(folder), error);
  if (!error && !fs::is_directory(fs::path(folder), error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) throw QuillError("Cannot create folder " + folder + ": " + error.message());
}

std::string WithSeparator(std::string folder) {
  if (folder.empty()) folder = ".";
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
  std::vector<std::string> written;
  try {
    SaveALLasPNG1Click(s, WithSeparator(folder), &written);
  } catch (...) {
    saved.pictures += static_cast<int>(written.size());
    throw;
  }
  saved.pictures += static_cast<int>(written.size());
  ++saved.packs;
}

void ExportEveryPack(Session& s, const std::string& folder, SavedCount& saved) {
  CreateFolder(folder);
  const int shownTab = s.activeTab;
  const int shownRow = s.grid.CurrentRow();
  auto showAgain = [&] {
    PageControl2Change(s, shownTab);
    s.grid.SetCurrentRow(shownRow);
  };
  try {
    for (int j = 0; j < PackTabCount; ++j) {
      const std::string name = s.tabCaptions[static_cast<std::size_t>(j)];
      if (name.empty()) continue;
      PageControl2Change(s, j);
      SaveListedPicturesTo(s, WithSeparator(folder) + PackFolderName(j, name), saved);
    }
  } catch (...) {
    showAgain();
    throw;
  }
  showAgain();
}

}  // namespace quill
