#include "GalleryPage.h"

#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "PreviewWidgets.h"
#include "session/Session.h"

namespace {

// One turn of the event loop decodes at most this many pictures, or for about this long.
constexpr int PicturesPerSlice = 8;
constexpr int MillisecondsPerSlice = 12;
constexpr int CellWidth = GalleryPage::ThumbnailSize + 16;
constexpr int CellHeight = GalleryPage::ThumbnailSize + 26;

// A thumbnail of at most ThumbnailSize a side: small pictures grow by a whole factor with
// square pixels, large ones shrink smoothly.
QImage Thumbnail(const quill::PngPicture& p) {
  const int w = p.Width(), h = p.Height();
  const QImage image = PictureImage(p);
  const int size = GalleryPage::ThumbnailSize;
  if (w <= size && h <= size) {
    const int factor = std::max(1, std::min(size / w, size / h));
    return image.scaled(w * factor, h * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

class GalleryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QColor colour = Qt::black;
  bool checkerboard = false;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {CellWidth, CellHeight};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QRect cell = option.rect;
    const bool current = (option.state & QStyle::State_Selected) != 0;
    p->save();
    if (current) p->fillRect(cell, option.palette.color(QPalette::Highlight));
    const int size = GalleryPage::ThumbnailSize;
    const QRect box(cell.x() + (cell.width() - size) / 2, cell.y() + 4, size, size);
    const QImage thumbnail = index.data(GalleryModel::ThumbnailRole).value<QImage>();
    if (!thumbnail.isNull()) {
      const QRect picture(box.x() + (size - thumbnail.width()) / 2,
                          box.y() + (size - thumbnail.height()) / 2, thumbnail.width(),
                          thumbnail.height());
      if (checkerboard) {
        DrawCheckerboard(*p, picture);
      } else {
        p->fillRect(picture, colour);
      }
      p->drawImage(picture.topLeft(), thumbnail);
    } else {
      p->fillRect(box, option.palette.color(QPalette::Midlight));
      p->setPen(option.palette.color(QPalette::PlaceholderText));
      p->drawText(box, Qt::AlignCenter | Qt::TextWordWrap,
                  index.data(GalleryModel::NoteRole).toString());
    }
    if (index.data(GalleryModel::ChangedRole).toBool()) {
      // A changed picture: an amber frame and corner.
      const QColor amber(0xE8, 0xA3, 0x3D);
      p->setPen(QPen(amber, 2));
      p->drawRect(box.adjusted(-2, -2, 1, 1));
      p->setBrush(amber);
      p->drawPolygon(QPolygon({box.topRight() + QPoint(2, -2), box.topRight() + QPoint(-9, -2),
                               box.topRight() + QPoint(2, 9)}));
    }
    p->setPen(option.palette.color(current ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(QRect(cell.x(), box.bottom() + 3, cell.width(), cell.bottom() - box.bottom() - 3),
                Qt::AlignHCenter | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
    p->restore();
  }
};

}  // namespace

void GalleryModel::SetChangedRows(const std::vector<int>& rows) {
  for (std::size_t k = 0; k < items_.size(); ++k) {
    const bool changed = std::find(rows.begin(), rows.end(), items_[k].row) != rows.end();
    if (items_[k].changed == changed) continue;
    items_[k].changed = changed;
    const QModelIndex i = index(static_cast<int>(k));
    emit dataChanged(i, i, {ChangedRole, Qt::ToolTipRole});
  }
}

int GalleryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant GalleryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Item& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return item.id;
    case Qt::ToolTipRole: {
      QString tip = item.note.isEmpty() ? item.id : item.id + QStringLiteral(": ") + item.note;
      if (item.changed) tip += QStringLiteral(" (changed since the image was loaded)");
      if (!item.sizeNote.isEmpty()) tip += QLatin1Char('\n') + item.sizeNote;
      return tip;
    }
    case ThumbnailRole:
      return item.thumbnail;
    case NoteRole:
      return item.decoded ? item.note : QStringLiteral("\u2026");
    case ChangedRole:
      return item.changed;
    default:
      return {};
  }
}

void GalleryModel::SetItems(std::vector<Item> items) {
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

void GalleryModel::SetThumbnail(int index, QImage thumbnail, QString note) {
  Item& item = items_[static_cast<std::size_t>(index)];
  item.thumbnail = std::move(thumbnail);
  item.note = std::move(note);
  item.decoded = true;
  const QModelIndex i = this->index(index);
  emit dataChanged(i, i);
}

int GalleryModel::IndexOfRow(int row) const {
  // Rows are listed in order; the item of row r is near index r - 1.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].row == row) return static_cast<int>(i);
  }
  return -1;
}

GalleryPage::GalleryPage(QWidget* parent)
    : QWidget(parent), model_(new GalleryModel(this)), view_(new QListView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(view_);
  view_->setObjectName(QStringLiteral("GalleryView"));
  view_->setViewMode(QListView::IconMode);
  view_->setMovement(QListView::Static);
  view_->setResizeMode(QListView::Adjust);
  view_->setFlow(QListView::LeftToRight);
  view_->setWrapping(true);
  view_->setUniformItemSizes(true);
  view_->setGridSize(QSize(CellWidth, CellHeight));
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setDragEnabled(false);
  view_->setAcceptDrops(false);
  view_->viewport()->setAcceptDrops(false);
  view_->setItemDelegate(new GalleryDelegate(view_));
  view_->setModel(model_);
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (syncing_ || !current.isValid()) return;
            emit RowPicked(model_->At(current.row()).row);
          });
}

void GalleryPage::Reset(const quill::Session& s) {
  std::vector<int> rows;
  for (int row = 1; row < s.grid.RowCount(); ++row) rows.push_back(row);
  Reset(s, rows, {});
}

void GalleryPage::Reset(const quill::Session& s, const std::vector<int>& rows,
                        const std::map<int, QString>& notes) {
  session_ = &s;
  gallery_.Reset(s, rows);
  std::vector<GalleryModel::Item> items;
  items.reserve(gallery_.Entries().size());
  for (const quill::GalleryEntry& e : gallery_.Entries()) {
    GalleryModel::Item item;
    item.id = QString::fromLatin1(e.id);
    item.row = e.row;
    if (auto note = notes.find(e.row); note != notes.end()) item.sizeNote = note->second;
    items.push_back(std::move(item));
  }
  syncing_ = true;
  model_->SetItems(std::move(items));
  syncing_ = false;
  SetCurrentRow(s.grid.CurrentRow());
  Schedule();
}

void GalleryPage::SetCurrentRow(int row) {
  const int index = model_->IndexOfRow(row);
  syncing_ = true;
  if (index < 0) {
    view_->selectionModel()->clear();
  } else {
    const QModelIndex i = model_->index(index);
    view_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    view_->scrollTo(i);
  }
  syncing_ = false;
}

void GalleryPage::SetBackground(QColor colour, bool checkerboard) {
  auto* delegate = static_cast<GalleryDelegate*>(view_->itemDelegate());
  if (delegate->colour == colour && delegate->checkerboard == checkerboard) return;
  delegate->colour = colour;
  delegate->checkerboard = checkerboard;
  view_->viewport()->update();
}

void GalleryPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Schedule();
}

void GalleryPage::Schedule() {
  if (scheduled_ || gallery_.Done() || !isVisible()) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, &GalleryPage::DecodeSlice);
}

void GalleryPage::DecodeSlice() {
  scheduled_ = false;
  if (session_ == nullptr || !isVisible()) return;
  QElapsedTimer clock;
  clock.start();
  for (int n = 0; n < PicturesPerSlice && !gallery_.Done(); ++n) {
    const int index = static_cast<int>(gallery_.NextIndex());
    const quill::DecodeResult r = gallery_.DecodeNext(session_->image, picture_);
    if (r.Decoded() && picture_.Width() > 0 && picture_.Height() > 0) {
      model_->SetThumbnail(index, Thumbnail(picture_),
                           QStringLiteral("%1 \u00d7 %2").arg(r.Width()).arg(r.Height()));
    } else {
      model_->SetThumbnail(index, QImage(), QString::fromLatin1(r.EmptyReason()));
    }
    if (clock.elapsed() >= MillisecondsPerSlice) break;
  }
  Schedule();
}
