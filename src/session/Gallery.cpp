#include "session/Gallery.h"

#include "base/Error.h"
#include "base/Text.h"
#include "session/CurrentRow.h"
#include "session/Session.h"

namespace quill {

void Gallery::Reset(const Session& s) {
  std::vector<int> rows;
  for (int row = 1; row < s.grid.RowCount(); ++row) rows.push_back(row);
  Reset(s, rows);
}

void Gallery::Reset(const Session& s, const std::vector<int>& rows) {
  entries_.clear();
  next_ = 0;
  options_.iconPack = IsIconPackName(s.ActiveTabCaption());
  for (int row : rows) {
    if (!IsListedRow(s, row)) continue;
    GalleryEntry e;
    e.row = row;
    e.id = s.grid.Cell(GridColumn::Id, row);
    try {
      e.address = CellToAddress(s.grid.Cell(GridColumn::Address, row));
    } catch (const QuillError&) {
      continue;  // a cell that holds no address lists no picture
    }
    entries_.push_back(std::move(e));
  }
}

DecodeResult Gallery::DecodeNext(const FirmwareImage& image, PngPicture& picture) {
  const GalleryEntry& e = entries_[next_++];
  // Each thumbnail stands alone: nothing of the picture decoded before it carries over.
  palette_.fill(0);
  return DecodePicture(image, e.address, options_, palette_, bits_, picture);
}

}  // namespace quill
