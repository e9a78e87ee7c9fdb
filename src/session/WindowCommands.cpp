/*
 * Small commands that copy session texts to the clipboard, check the current row's cells or
 * convert the patch lines.
 */
#include "session/WindowCommands.h"

#include "base/Text.h"
#include "patch/PatchLines.h"
#include "session/Session.h"

namespace quill {

void CopyBase(Session& s) {
  s.SetClipboardText(s.baseText);
}
void CopyPit(Session& s) {
  s.SetClipboardText(s.pitText);
}

void CopyImageAddress(Session& s) {
  s.SetClipboardText(s.grid.Cell(GridColumn::ImgAdr, s.grid.CurrentRow()));
}

void ReadRowForReplace(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  const int row = s.grid.CurrentRow();
  // Both results are dropped; the calls matter for the error a bad cell raises, the size's before
  // the address's.
  CellToAddress(s.grid.Cell(GridColumn::Size, row));
  CellToAddress(s.grid.Cell(GridColumn::Address, row));
}

void ConvertPatchPage(Session& s) {
  s.patchLines = ConvertPatchLines(std::move(s.patchLines));
}

}  // namespace quill
