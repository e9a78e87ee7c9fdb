// StringGrid1 as a table model over the core's cell store: grid row 0 is the header row and
// grid column 0 the header column; data cells are grid rows and columns from 1. All ten
// columns are shown whatever the grid's column count, and the grid's last row, which no
// listing writes, shows empty and cannot be selected.
#pragma once

#include <QAbstractTableModel>
#include <QSet>
#include <QStyledItemDelegate>
#include <map>

#include "session/GridStore.h"

class QTableView;

class GridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // True for a row whose picture changed since the image was loaded.
  static constexpr int ChangedRole = Qt::UserRole + 1;

  explicit GridModel(const quill::GridStore* grid, QObject* parent = nullptr)
      : QAbstractTableModel(parent), grid_(grid) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Shows another store (after a load, the window shows a new session).
  void SetGrid(const quill::GridStore* grid);
  void Reload() {
    beginResetModel();
    endResetModel();
  }
  // The grid rows whose pictures changed since loading.
  void SetChangedRows(const QSet<int>& rows);
  // The grid's last row (a model row): never written by the last listing.
  bool IsLastRow(int modelRow) const { return modelRow == rowCount() - 1; }

  // A row whose picture occupies other bytes than its listed size (moved, or its gap spans
  // other pictures): IMG_sz and the size show what it occupies, and those two cells are
  // marked and say why in their tooltips.
  struct OtherSize {
    QString hex, decimal, tooltip;
  };
  // Grid rows (from 1) to what they show instead; takes effect with Reload.
  void SetOtherSizes(std::map<int, OtherSize> rows) { otherSizes_ = std::move(rows); }
  const std::map<int, OtherSize>& OtherSizes() const { return otherSizes_; }
  // The role under which data() tells the delegate that a cell is marked.
  static constexpr int MarkedRole = Qt::UserRole + 2;

 private:
  const quill::GridStore* grid_;
  QSet<int> changedRows_;
  std::map<int, OtherSize> otherSizes_;
};

// Titles the grid's corner, above the column of IDs, "ID", with a tooltip.
void TitleGridCorner(QTableView* grid);

// Paints data cells: the current row black with white text while the grid has the focus, dark
// green without it; the other cells pale green, or pale amber for a changed picture, whose
// first cell carries an amber bar, and pale blue for the size cells of a moved picture; text
// at the cell's top left, just off the line.
class GridCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int TextIndent = 2;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};
