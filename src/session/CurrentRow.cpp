#include "session/CurrentRow.h"

#include "session/CatalogueCommands.h"
#include "session/Session.h"

namespace quill {

bool IsListedRow(const Session& s, int row) {
  return row >= 1 && row <= s.grid.RowCount() - 2 && !s.grid.Cell(GridColumn::Address, row).empty();
}

void ClearPreview(Session& s) {
  // Image1's designed place and size, as the window starts with them.
  s.previewRect = Rect{5, 9, 176, 220};
  s.sizeText.clear();
  s.pictureReport.clear();
  s.previewBitmap.Resize(s.previewRect.width, s.previewRect.height);
  s.previewBitmap.Fill(s.backgroundColour);
  s.currentPicture.Reset(0, 0);
}

void ShowCurrentRow(Session& s) {
  const int last = s.grid.RowCount() - 1;
  if (s.grid.CurrentRow() == last && IsListedRow(s, last - 1)) s.grid.SetCurrentRow(last - 1);
  if (IsListedRow(s, s.grid.CurrentRow())) {
    // For the eyes only: the shared palette and the clipboard stay as the command left them
    // (after "Save ALL", the clipboard holds the last run-length address of the run).
    const Palette palette = s.palette;
    Clipboard* clipboard = s.clipboard;
    s.clipboard = nullptr;
    try {
      ReshowCurrentRow(s);
    } catch (...) {
      s.palette = palette;
      s.clipboard = clipboard;
      throw;
    }
    s.palette = palette;
    s.clipboard = clipboard;
  } else {
    ClearPreview(s);
  }
}

}  // namespace quill
