/*
 * Holds the grid's texts as one vector per column, each grown when a cell in it is first written
 * or reserved. Reading never grows anything, and the row and column counts are not consulted for
 * cell access. WriteGridRow fills a picture's row through CellRef, so relisting reuses the strings
 * already there.
 */
#include "session/GridStore.h"

#include "base/Text.h"
#include "catalogue/PackTable.h"

namespace quill {

namespace {
// Cell returns a reference, so the empty answer needs a string that outlives the call.
const std::string EmptyCell;
}

void GridStore::SetRowCount(int n) {
  // Two rows at least, the titles and one more, so row 1 exists for the current row. Shrinking to
  // 3 rows moves a current row of 5 to 2.
  rowCount_ = n < 2 ? 2 : n;
  if (currentRow_ >= rowCount_) currentRow_ = rowCount_ - 1;
}

void GridStore::SetCurrentRow(int row) {
  if (row < 1) row = 1;
  if (row >= rowCount_) row = rowCount_ - 1;
  currentRow_ = row;
}

const std::string& GridStore::Cell(int col, int row) const {
  if (col < 0 || row < 0 || static_cast<std::size_t>(col) >= columns_.size()) return EmptyCell;
  const auto& column = columns_[col];
  // Columns may differ in length, so the row is checked against this column alone.
  return static_cast<std::size_t>(row) < column.size() ? column[row] : EmptyCell;
}

void GridStore::Reserve(int cols, int row) {
  if (columns_.size() < static_cast<std::size_t>(cols)) columns_.resize(cols);
  for (int c = 0; c < cols; ++c) {
    if (columns_[c].size() <= static_cast<std::size_t>(row)) columns_[c].resize(row + 1);
  }
}

// Neither index may be negative; SetCell checks that before calling. Use the reference before the
// same column grows again, since growing can move its strings.
std::string& GridStore::CellRef(int col, int row) {
  if (columns_.size() <= static_cast<std::size_t>(col)) columns_.resize(col + 1);
  auto& column = columns_[col];
  if (column.size() <= static_cast<std::size_t>(row)) column.resize(row + 1);
  return column[row];
}

void GridStore::SetCell(int col, int row, std::string_view text) {
  if (col < 0 || row < 0) return;
  CellRef(col, row).assign(text);
}

void WriteGridRow(GridStore& g, int row, const PictureEntry& e) {
  auto cell = [&](GridColumn c) -> std::string& {
    std::string& t = g.CellRef(Col(c), row);
    // The Append calls add to what is there, so the old text must go first; clearing leaves the
    // string's storage for reuse.
    t.clear();
    return t;
  };
  const auto& h = e.headerBytes;
  const PictureHeader header = e.Header();
  AppendHex(cell(GridColumn::Id), e.id, 4);
  AppendDec(cell(GridColumn::Xsz), header.width);
  AppendDec(cell(GridColumn::Ysz), header.height);
  if (header.kind == PictureKind::MonoBitmap) {
    cell(GridColumn::Type).assign("b/w");
    // Called only for its clearing: without these two calls a palette picture listed here earlier
    // would leave its texts beside "b/w".
    cell(GridColumn::Rle);
    cell(GridColumn::PalSz);
  } else {
    AppendHex(cell(GridColumn::Type), h[HeaderOffset::Kind], 2);
    std::string& rle = cell(GridColumn::Rle);
    AppendHex(rle, header.byte11, 2);
    rle.push_back(':');
    AppendHex(rle, header.byte13, 2);
    std::string& pal = cell(GridColumn::PalSz);
    AppendHex(pal, header.byte12, 2);
    pal.push_back(':');
    // The same byte in both notations: 255 gives "FF:255".
    AppendDec(pal, header.byte12);
  }
  AppendHex(cell(GridColumn::ImgAdr), e.start, 2);
  AppendHex(cell(GridColumn::ImgSz), e.size, 8);
  AppendDec(cell(GridColumn::Address), e.start);
  AppendDec(cell(GridColumn::Size), e.size);
}

}  // namespace quill
