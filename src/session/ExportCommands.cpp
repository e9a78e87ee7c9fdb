#include "session/ExportCommands.h"

#include "base/Text.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace quill {

std::string ExportPicture(Session& s, int row, const std::string& folder) {
  const std::uint32_t address = CellToAddress(s.grid.Cell(GridColumn::Address, row));
  ShowPicture(s, address);
  std::string path = folder + s.grid.Cell(GridColumn::Id, row) + ".png";
  s.currentPicture.SavePngFile(path);
  return path;
}

std::string SaveasPNG2Click(Session& s, const std::string& folder) {
  return ExportPicture(s, s.grid.CurrentRow(), folder);
}

void SaveALLasPNG1Click(Session& s, const std::string& folder, std::vector<std::string>* written) {
  s.progressBar1.visible = true;
  s.progressBar1.max = s.grid.RowCount() - 2;
  s.ProgressChanged();
  for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
    std::string path = ExportPicture(s, row, folder);
    if (written != nullptr) written->push_back(std::move(path));
    s.progressBar1.position = row;
    s.ProgressChanged();
  }
  s.progressBar1.visible = false;
  s.ProgressChanged();
}

}  // namespace quill
