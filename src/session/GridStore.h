// The cells of the picture grid: texts kept by column and row apart from the grid's counts, so a
// smaller count hides cells without losing them; a cell never written reads as empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct PictureEntry;

// The grid's columns: row 0 holds the titles of Xsz to IMG_sz, column 0 the picture ID.
enum class GridColumn : int {
  Id = 0,       // ID, 4 hex digits
  Xsz = 1,      // width, decimal
  Ysz = 2,      // height, decimal
  Type = 3,     // "b/w" or the kind byte in hex
  Rle = 4,      // bytes 11 and 13 in hex
  PalSz = 5,    // byte 12 in hex and in decimal
  ImgAdr = 6,   // start, hex
  ImgSz = 7,    // size, 8 hex digits
  Address = 8,  // start, decimal: what selection, export and the background commands read
  Size = 9,     // size, decimal
};
inline constexpr int GridColumns = 10;
inline constexpr int Col(GridColumn c) {
  return static_cast<int>(c);
}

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
  const std::string& Cell(GridColumn col, int row) const { return Cell(Col(col), row); }
  void SetCell(int col, int row, std::string_view text);
  void SetCell(GridColumn col, int row, std::string_view text) { SetCell(Col(col), row, text); }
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

// Writes the ten cells of a listed picture into row, reusing the cells' storage.
void WriteGridRow(GridStore& grid, int row, const PictureEntry& entry);

}  // namespace quill
