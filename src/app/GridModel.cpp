#include "GridModel.h"

#include <QAbstractItemView>
#include <QPainter>

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : grid_->RowCount() - 1;
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : quill::GridColumns - 1;
}

void GridModel::SetGrid(const quill::GridStore* grid) {
  beginResetModel();
  grid_ = grid;
  endResetModel();
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || IsLastRow(index.row())) return {};
  return QString::fromLatin1(grid_->Cell(index.column() + 1, index.row() + 1));
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromLatin1(grid_->Cell(section + 1, 0));
  if (IsLastRow(section)) return QString();
  return QString::fromLatin1(grid_->Cell(0, section + 1));
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || IsLastRow(index.row())) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  // Only a row that lists a picture is marked: before any listing nothing is.
  const bool current = view != nullptr && view->currentIndex().isValid() &&
                       view->currentIndex().row() == index.row() &&
                       !index.siblingAtColumn(quill::Col(quill::GridColumn::Address) - 1)
                            .data()
                            .toString()
                            .isEmpty();
  const bool focused = current && view->hasFocus();
  QColor background(0xCC, 0xFF, 0xCC);
  QColor text = option.palette.color(QPalette::Text);
  if (current) {
    background = focused ? QColor(Qt::black) : QColor(0x2E, 0x5E, 0x3E);
    text = Qt::white;
  }
  painter->save();
  painter->fillRect(option.rect, background);
  painter->setClipRect(option.rect);
  painter->setPen(text);
  painter->setFont(option.font);
  const QFontMetrics fm(option.font);
  painter->drawText(option.rect.topLeft() + QPoint(TextIndent, fm.ascent()),
                    index.data().toString());
  painter->restore();
}
