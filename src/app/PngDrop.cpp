/*
 * Watches the drag and drop events of an item view's viewport and turns a PNG dropped on a picture
 * into the PngDropped signal. Each drag or drop event is decided here and returned as handled, so
 * the view's own drop code does not see it; other events pass through untouched.
 */
#include "PngDrop.h"

#include <QAbstractItemView>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

PngDropTarget::PngDropTarget(QAbstractItemView* view, std::function<int(const QPoint&)> rowAt)
    : QObject(view), view_(view), rowAt_(std::move(rowAt)) {
  view_->viewport()->setAcceptDrops(true);
  view_->viewport()->installEventFilter(this);
}

QString PngDropTarget::DroppedPng(const QMimeData* data) {
  if (data == nullptr) return {};
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    // The first local file alone decides: with a.txt before b.png the result is empty.
    return path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ? path : QString();
  }
  return {};
}

bool PngDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_->viewport()) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      // Ignored, a drag goes on to the window; a PNG is taken only over a picture.
      if (DroppedPng(e->mimeData()).isEmpty()) {
        e->ignore();
        return true;
      }
      // Entering must be accepted for the moves to come; a move over no picture is refused.
      if (event->type() == QEvent::DragEnter || rowAt_(e->position().toPoint()) > 0) {
        e->acceptProposedAction();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const QString png = DroppedPng(e->mimeData());
      // The position is looked up again at the drop, because entering was accepted without asking
      // for a row.
      const int row = png.isEmpty() ? 0 : rowAt_(e->position().toPoint());
      if (row <= 0) {
        e->ignore();
        return true;
      }
      e->acceptProposedAction();
      emit PngDropped(row, png);
      return true;
    }
    default:
      return false;
  }
}
