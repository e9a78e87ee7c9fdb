// StringGrid1 as a table model over the core's cell store: grid row 0 is the header row and
// grid column 0 the header column; data cells are grid rows and columns from 1.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include "catalogue/GridStore.h"

class GridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit GridModel(const quill::GridStore& grid, QObject* parent = nullptr)
      : QAbstractTableModel(parent), grid_(grid) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void Reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  const quill::GridStore& grid_;
};

// Paints data cells: the focused cell black with white text, the others pale green, text at
// the cell's top-left corner.
class GridCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};
