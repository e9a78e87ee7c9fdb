// The "Gallery" page beside "PIcTable": every listed picture of the current pack as a
// thumbnail with its ID. Thumbnails are decoded a few at a time between the window's events,
// and only while the page is shown, so a pack of hundreds of pictures never holds the window.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <map>
#include <vector>

#include "picture/PngPicture.h"
#include "session/Gallery.h"

class QListView;

namespace quill {
struct Session;
}

class GalleryModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { ThumbnailRole = Qt::UserRole + 1, NoteRole, ChangedRole };
  struct Item {
    QString id;
    int row = 0;
    QImage thumbnail;  // null until decoded, or for a picture without pixels
    QString note;      // the picture's size, or why it has no pixels
    QString sizeNote;  // what it occupies, when that is not the listing's gap
    bool decoded = false;
    bool changed = false;  // the picture changed since the image was loaded
  };

  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void SetItems(std::vector<Item> items);
  void SetThumbnail(int index, QImage thumbnail, QString note);
  const Item& At(int index) const { return items_[static_cast<std::size_t>(index)]; }
  void SetChangedRows(const std::vector<int>& rows);
  // The item of a grid row, or -1.
  int IndexOfRow(int row) const;

 private:
  std::vector<Item> items_;
};

class GalleryPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int ThumbnailSize = 64;

  explicit GalleryPage(QWidget* parent = nullptr);
  // Starts over with the pictures the session lists now; decodes from that session.
  void Reset(const quill::Session& s);
  // The same for these rows in this order, as the grid shows them; notes add to the tooltips
  // of rows (what a moved picture occupies, as the grid's size cells say).
  void Reset(const quill::Session& s, const std::vector<int>& rows,
             const std::map<int, QString>& notes);
  // Marks the thumbnails of changed pictures (grid rows).
  void SetChangedRows(const std::vector<int>& rows) { model_->SetChangedRows(rows); }
  // Marks the thumbnail of a grid row as the current one.
  void SetCurrentRow(int row);
  // What the thumbnails are drawn over: the preview's colour, or a checkerboard.
  void SetBackground(QColor colour, bool checkerboard);
  int Count() const { return model_->rowCount(); }
  int DecodedCount() const { return static_cast<int>(gallery_.NextIndex()); }
  QListView* View() const { return view_; }
  const GalleryModel* Model() const { return model_; }

 signals:
  // The user picked the thumbnail of a grid row.
  void RowPicked(int row);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Schedule();
  void DecodeSlice();

  const quill::Session* session_ = nullptr;
  quill::Gallery gallery_;
  quill::PngPicture picture_;
  GalleryModel* model_;
  QListView* view_;
  QColor colour_ = Qt::black;
  bool checkerboard_ = false;
  bool scheduled_ = false;
  bool syncing_ = false;
};
