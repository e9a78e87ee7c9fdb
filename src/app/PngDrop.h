// PNG files dropped onto the pictures of an item view (the grid's rows, the gallery's
// thumbnails): over an item that stands for a picture the drop is taken and reported with the
// picture's grid row; anything else goes on to the window (which opens firmware images).
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>

class QAbstractItemView;
class QMimeData;

class PngDropTarget : public QObject {
  Q_OBJECT
 public:
  // rowAt: the grid row of the picture under a point of the view's viewport, or 0 for none.
  PngDropTarget(QAbstractItemView* view, std::function<int(const QPoint&)> rowAt);

  // The first local file among the dropped data when it is a PNG, or empty.
  static QString DroppedPng(const QMimeData* data);

 signals:
  void PngDropped(int row, const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractItemView* view_;
  std::function<int(const QPoint&)> rowAt_;
};
