#include "GridModel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTableView>

namespace {

// What each column holds, for its title's tooltip (grid columns from 1).
QString ColumnTip(int column) {
  using C = quill::GridColumn;
  switch (static_cast<C>(column)) {
    case C::Xsz:
      return QStringLiteral("Width in pixels");
    case C::Ysz:
      return QStringLiteral("Height in pixels");
    case C::Type:
      return QStringLiteral(
          "The storage kind, the header's first byte in hex:\n"
          "b/w: black and white, 1 bit a pixel\n"
          "0F: true colour, 3 bytes a pixel\n"
          "?E (such as 3E): run-length palette; the first digit counts the alpha bits\n"
          "any other (such as 24): bit-packed palette; the first digit counts the alpha "
          "bits, the second the palette bits");
    case C::Rle:
      return QStringLiteral(
          "Header bytes 11 and 13 in hex, as 11:13.\n"
          "Run-length palette (Type ?E): byte 11 holds the run block size (first digit) and "
          "the palette bits (second digit); byte 13 is the number of alpha levels less one when "
          "the picture has alpha bits.\n"
          "Bit-packed palette: byte 11 is the number of palette colours less one.\n"
          "True colour: pixel bytes. Empty for black and white.");
    case C::PalSz:
      return QStringLiteral(
          "Header byte 12 in hex and in decimal, as hex:decimal.\n"
          "Run-length palette (Type ?E): the number of palette colours less one.\n"
          "Bit-packed palette: the number of alpha levels less one when the picture has "
          "alpha bits.\n"
          "True colour: a pixel byte. Empty for black and white.");
    case C::ImgAdr:
      return QStringLiteral("Where the picture's header begins: a flash address in hex");
    case C::ImgSz:
      return QStringLiteral(
          "The picture's bytes in hex: up to the next picture, or what it occupies once "
          "moved (tinted blue)");
    case C::Address:
      return QStringLiteral("Where the picture's header begins, in decimal");
    case C::Size:
      return QStringLiteral(
          "The picture's bytes in decimal: up to the next picture, or what it occupies once "
          "moved (tinted blue)");
    default:
      return {};
  }
}

// Draws the corner button of a table view as a column title.
class CornerTitle : public QObject {
 public:
  CornerTitle(QAbstractButton* corner, QString title)
      : QObject(corner), corner_(corner), title_(std::move(title)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != corner_ || event->type() != QEvent::Paint) return false;
    QStyleOptionHeader option;
    option.initFrom(corner_);
    option.state |= corner_->isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    option.rect = corner_->rect();
    option.position = QStyleOptionHeader::OnlyOneSection;
    option.text = title_;
    option.textAlignment = Qt::AlignCenter;
    QPainter painter(corner_);
    corner_->style()->drawControl(QStyle::CE_Header, &option, &painter, corner_);
    return true;
  }

 private:
  QAbstractButton* corner_;
  QString title_;
};

}  // namespace

void TitleGridCorner(QTableView* grid) {
  auto* corner = grid->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
  if (corner == nullptr) return;
  corner->setObjectName(QStringLiteral("GridCorner"));
  corner->setToolTip(QStringLiteral("The picture's ID, 4 hex digits: the name of its PNG"));
  corner->installEventFilter(new CornerTitle(corner, QStringLiteral("ID")));
}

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
  const bool sizeCell = column == quill::Col(quill::GridColumn::ImgSz) ||
                        column == quill::Col(quill::GridColumn::Size);
  switch (role) {
    case Qt::DisplayRole:
      if (marked && column == quill::Col(quill::GridColumn::ImgSz)) return other->second.hex;
      if (marked && column == quill::Col(quill::GridColumn::Size)) return other->second.decimal;
      return QString::fromLatin1(grid_->Cell(column, index.row() + 1));
    case Qt::ToolTipRole: {
      QStringList tips;
      if (marked && sizeCell) tips << other->second.tooltip;
      if (changed)
        tips << QStringLiteral("Changed since the image was loaded (Edit \u203a Changes)");
      return tips.isEmpty() ? QVariant() : QVariant(tips.join(QLatin1Char('\n')));
    }
    case ChangedRole:
      return changed;
    case MarkedRole:
      return marked && sizeCell;
    default:
      return {};
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::ToolTipRole && orientation == Qt::Horizontal) {
    const QString tip = ColumnTip(section + 1);
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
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
  // Size cells that show what a moved picture occupies rather than its listed gap: pale blue.
  if (index.data(GridModel::MarkedRole).toBool()) background = QColor(0xCC, 0xE0, 0xFF);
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
