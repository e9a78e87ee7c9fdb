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

void GridModel::SetChangedRows(const QSet<int>& rows) {
  if (rows == changedRows_) return;
  changedRows_ = rows;
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (role == ChangedRole || role == Qt::ToolTipRole) {
    const bool changed = index.isValid() && changedRows_.contains(index.row() + 1);
    if (role == ChangedRole) return changed;
    return changed ? QStringLiteral("Changed since the image was loaded (Edit \u203a Changes)")
                   : QVariant();
  }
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
  const bool changed = index.data(GridModel::ChangedRole).toBool();
  QColor background = changed ? QColor(0xFC, 0xE3, 0xB8) : QColor(0xCC, 0xFF, 0xCC);
  QColor text = option.palette.color(QPalette::Text);
  if (current) {
    background = focused ? QColor(Qt::black) : QColor(0x2E, 0x5E, 0x3E);
    text = Qt::white;
  }
  painter->save();
  painter->fillRect(option.rect, background);
  if (changed && index.column() == 0) {
    painter->fillRect(QRect(option.rect.topLeft(), QSize(3, option.rect.height())),
                      QColor(0xE8, 0xA3, 0x3D));
  }
  painter->setClipRect(option.rect);
  painter->setPen(text);
  painter->setFont(option.font);
  const QFontMetrics fm(option.font);
  painter->drawText(option.rect.topLeft() + QPoint(TextIndent, fm.ascent()),
                    index.data().toString());
  painter->restore();
}
