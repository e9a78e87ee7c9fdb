/*
 * Keeps each column as its own vector of texts that grows when written to, gives one shared empty
 * string for reads outside it, and lets the row setters change the counts without touching the
 * texts.
 */
#include "catalogue/GridStore.h"

namespace quill {

namespace {
const std::string EmptyCell;
}

void GridStore::SetRowCount(int n) {
  // At least two rows, so that row 1 exists: row 0 is never the current one.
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
  return static_cast<std::size_t>(row) < column.size() ? column[row] : EmptyCell;
}

void GridStore::Reserve(int cols, int row) {
  if (columns_.size() < static_cast<std::size_t>(cols)) columns_.resize(cols);
  for (int c = 0; c < cols; ++c) {
    if (columns_[c].size() <= static_cast<std::size_t>(row)) columns_[c].resize(row + 1);
  }
}

// col and row must not be negative; SetCell checks that before it calls this.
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

}  // namespace quill
