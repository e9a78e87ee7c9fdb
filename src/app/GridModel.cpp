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
  if (!index.isValid() || IsLastRow(index.row())) return {};
  const int column = index.column() + 1;
  const bool changed = changedRows_.contains(index.row() + 1);
  const auto other = otherSizes_.find(index.row() + 1);
  const bool marked = other != otherSizes_.end();
  switch (role) {
    case Qt::DisplayRole:
      if (marked && column == quill::Col(quill::GridColumn::ImgSz)) return other->second.hex;
      if (marked && column == quill::Col(quill::GridColumn::Size)) return other->second.decimal;
      return QString::fromLatin1(grid_->Cell(column, index.row() + 1));
    case Qt::ToolTipRole: {
      QStringList tips;
      if (marked) tips << other->second.tooltip;
      if (changed)
        tips << QStringLiteral("Changed since the image was loaded (Edit \u203a Changes)");
      return tips.isEmpty() ? QVariant() : QVariant(tips.join(QLatin1Char('\n')));
    }
    case ChangedRole:
      return changed;
    case MarkedRole:
      return marked;
    default:
      return {};
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    // The decimal columns have no title in the grid's header row; the window gives them the
    // titles the command line's listing uses.
    const QString title = QString::fromLatin1(grid_->Cell(section + 1, 0));
    if (!title.isEmpty()) return title;
    if (section + 1 == quill::Col(quill::GridColumn::Address)) return QStringLiteral("Address");
    if (section + 1 == quill::Col(quill::GridColumn::Size)) return QStringLiteral("Size");
    return title;
  }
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
  // A picture whose size cells show what it occupies rather than its listed gap: pale blue,
  // the whole row unless it is marked as changed, its size cells always.
  if (index.data(GridModel::MarkedRole).toBool()) {
    const int column = index.column() + 1;
    if (!changed || column == quill::Col(quill::GridColumn::ImgSz) ||
        column == quill::Col(quill::GridColumn::Size)) {
      background = QColor(0xCC, 0xE0, 0xFF);
    }
  }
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
