#include "GridModel.h"

#include <QAbstractItemView>
#include <QPainter>

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : grid_.RowCount() - 1;
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : grid_.ColCount() - 1;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return QString::fromLatin1(grid_.Cell(index.column() + 1, index.row() + 1));
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromLatin1(grid_.Cell(section + 1, 0));
  return QString::fromLatin1(grid_.Cell(0, section + 1));
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const bool focused = view != nullptr && view->hasFocus() && view->currentIndex() == index;
  const QColor background = focused ? QColor(Qt::black) : QColor(0xCC, 0xFF, 0xCC);
  const QColor text = focused ? QColor(Qt::white) : option.palette.color(QPalette::Text);
  painter->save();
  painter->fillRect(option.rect, background);
  painter->setPen(text);
  painter->setFont(option.font);
  const QFontMetrics fm(option.font);
  painter->drawText(option.rect.topLeft() + QPoint(0, fm.ascent()), index.data().toString());
  painter->restore();
}
