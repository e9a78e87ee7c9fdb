// The cells of StringGrid1: texts kept by column and row apart from the grid's counts, so a
// smaller count hides cells without losing them; a cell never written reads as empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class GridStore {
 public:
  static constexpr int DesignedColumns = 9;
  static constexpr int DesignedRows = 8;

  int ColCount() const { return colCount_; }
  int RowCount() const { return rowCount_; }
  int CurrentRow() const { return currentRow_; }
  void SetColCount(int n) { colCount_ = n < 1 ? 1 : n; }
  // Keeps the current row on a row that exists, as the grid moves its focus cell.
  void SetRowCount(int n);
  void SetCurrentRow(int row);

  const std::string& Cell(int col, int row) const;
  void SetCell(int col, int row, std::string_view text);
  // The stored text of a cell for rewriting in place (no allocation once it has room).
  std::string& CellRef(int col, int row);
  // Makes room for rows up to and including row in columns 0 to cols - 1.
  void Reserve(int cols, int row);

 private:
  int colCount_ = DesignedColumns;
  int rowCount_ = DesignedRows;
  int currentRow_ = 1;
  std::vector<std::vector<std::string>> columns_;
};

}  // namespace quill
