// The current row as the window shows it: a row that lists a picture, with the preview
// showing that row's picture, or nothing when the row lists none.
#pragma once

namespace quill {

struct Session;

// True for a row the last listing wrote: rows 1 to RowCount - 2 that hold an address in
// column 8. The grid's last row never is one: a listing of N pictures writes N - 1 rows and
// leaves the last row with whatever an earlier listing put there.
bool IsListedRow(const Session& s, int row);

// Empties the preview: no picture, no size, no report, Image1 back at its place at start.
void ClearPreview(Session& s);

// Moves the current row off the grid's last row onto the last listed row, then shows the
// current row's picture, or clears the preview when that row lists none. After a listing, a
// run of saves or a load, the marked row and the preview agree again. Only what is shown
// changes: the shared palette and the clipboard keep what the command before left in them.
void ShowCurrentRow(Session& s);

}  // namespace quill
