#include "session/WindowCommands.h"

#include "base/Text.h"
#include "patch/PatchLines.h"
#include "session/Session.h"

namespace quill {

void Label3DblClick(Session& s) {
  s.SetClipboardText(s.label3);
}
void Label1DblClick(Session& s) {
  s.SetClipboardText(s.label1);
}

void CopyIMGadr1Click(Session& s) {
  s.SetClipboardText(s.grid.Cell(GridColumn::ImgAdr, s.grid.CurrentRow()));
}

void Replace1Click(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  const int row = s.grid.CurrentRow();
  CellToAddress(s.grid.Cell(GridColumn::Size, row));
  CellToAddress(s.grid.Cell(GridColumn::Address, row));
}

void Button1Click(Session& s) {
  s.memo1 = ConvertPatchLines(std::move(s.memo1));
}

}  // namespace quill
