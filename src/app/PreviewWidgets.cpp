/*
 * Draws the preview picture and works out its scale and place in a scrolling panel. PreviewPanel
 * holds the zoom mode and the picture's size; any change to them, or to the panel's size, goes
 * through Place, which derives the scale and sets the geometry of the canvas and the image.
 * PreviewImage simply stretches its picture over its own rectangle and translates pointer
 * positions back into picture pixels.
 */
#include "PreviewWidgets.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "picture/PngPicture.h"

namespace {

constexpr int CheckerSquare = 8;
// Zoom in and out step through these factors.
constexpr int ZoomSteps[] = {1, 2, 3, 4, 6, 8, 12, 16};

// The panel's colour behind the picture.
class ColourCanvas : public QWidget {
 public:
  using QWidget::QWidget;
  QColor colour = Qt::black;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

}  // namespace

void DrawCheckerboard(QPainter& p, const QRect& r) {
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  p.fillRect(r, QColor(0xD8, 0xD8, 0xD8));
  const QColor dark(0xA8, 0xA8, 0xA8);
  for (int y = 0; y < r.height(); y += CheckerSquare) {
    // Odd rows start one square further right: row 0 has dark squares at 0, 16, 32, row 1 at 8,
    // 24, 40. Squares that stick out at the right or bottom are cut by the clip.
    for (int x = ((y / CheckerSquare) % 2) * CheckerSquare; x < r.width(); x += 2 * CheckerSquare)
      p.fillRect(r.x() + x, r.y() + y, CheckerSquare, CheckerSquare, dark);
  }
  p.restore();
}

QImage PictureImage(const quill::PngPicture& p) {
  const int w = p.Width(), h = p.Height();
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = p.RgbRow(y);
    const std::uint8_t* alpha = p.AlphaRow(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // Three bytes per pixel in the source. Without an alpha channel the picture counts as
      // opaque, and the alpha row is not read.
      out[x] = qRgba(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], p.HasAlpha() ? alpha[x] : 255);
    }
  }
  return image;
}

void PreviewImage::SetImages(QImage composed, QImage picture) {
  composed_ = std::move(composed);
  picture_ = std::move(picture);
  update();
}

void PreviewImage::SetCheckerboard(bool on) {
  checkerboard_ = on;
  update();
}

void PreviewImage::SetSmooth(bool on) {
  smooth_ = on;
  update();
}

PreviewImage::PreviewImage(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends mouse moves only while a button is held, and PixelHovered would
  // stay silent.
  setMouseTracking(true);
}

void PreviewImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Enlarged pictures keep their pixels square; only a picture shrunk to fit is smoothed.
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
  if (checkerboard_ && !picture_.isNull()) {
    DrawCheckerboard(p, rect());
    p.drawImage(rect(), picture_);
  } else if (!composed_.isNull()) {
    p.drawImage(rect(), composed_);
  }
  // A pixel grid once pixels are large enough to tell apart: a thin line that shows on dark
  // and light pixels alike.
  if (!pixelGrid_ || composed_.isNull() || composed_.width() == 0 || composed_.height() == 0) {
    return;
  }
  const double sx = double(width()) / composed_.width();
  const double sy = double(height()) / composed_.height();
  if (sx < PixelGridZoom || sy < PixelGridZoom) return;
  p.setPen(QColor(128, 128, 128, 150));
  // Starts at 1, so only borders between two pixels get a line: 40 pixels shown 320 wide have
  // lines at 8, 16, up to 312.
  for (int x = 1; x < composed_.width(); ++x) {
    const int at = static_cast<int>(x * sx);
    p.drawLine(at, 0, at, height() - 1);
  }
  for (int y = 1; y < composed_.height(); ++y) {
    const int at = static_cast<int>(y * sy);
    p.drawLine(0, at, width() - 1, at);
  }
}

void PreviewImage::SetPixelGrid(bool on) {
  pixelGrid_ = on;
  update();
}

QPoint PreviewImage::PixelAt(const QPoint& at) const {
  if (composed_.isNull() || width() <= 0 || height() <= 0 || !rect().contains(at)) {
    return {-1, -1};
  }
  // Scales back in 64 bits so that the product cannot overflow. With 100 pixels shown 400 wide, x
  // 399 gives 39900 / 400 = 99, the last pixel; the contains() test above keeps the result inside
  // the picture.
  return {static_cast<int>(std::int64_t{at.x()} * composed_.width() / width()),
          static_cast<int>(std::int64_t{at.y()} * composed_.height() / height())};
}

void PreviewImage::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pixel = PixelAt(event->position().toPoint());
  emit PixelHovered(pixel.x(), pixel.y());
  QWidget::mouseMoveEvent(event);
}

void PreviewImage::leaveEvent(QEvent* event) {
  emit PixelHovered(-1, -1);
  QWidget::leaveEvent(event);
}

PreviewPanel::PreviewPanel(QWidget* parent)
    : QScrollArea(parent), canvas_(new ColourCanvas), image_(new PreviewImage(canvas_)) {
  setFrameShape(QFrame::NoFrame);
  // Place sizes the canvas itself; a resizable widget would be stretched by the scroll area
  // instead.
  setWidgetResizable(false);
  setWidget(canvas_);
  image_->setObjectName(QStringLiteral("Image1"));
  designed_ = QRect(5, 9, 176, 220);
  Place(true);
}

void PreviewPanel::SetColour(std::uint32_t c) {
  auto* canvas = static_cast<ColourCanvas*>(canvas_);
  canvas->colour = QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  canvas->update();
}

QColor PreviewPanel::Colour() const {
  return static_cast<ColourCanvas*>(canvas_)->colour;
}

void PreviewPanel::SetCheckerboard(bool on) {
  checkerboard_ = on;
  image_->SetCheckerboard(on);
}

void PreviewPanel::SetPicture(const QImage& composed, const QImage& picture, QRect designed) {
  // Compared before the size is stored: a picture of the same size keeps the scroll position.
  const bool newSize = composed.size() != pictureSize_;
  pictureSize_ = composed.size();
  designed_ = designed;
  image_->SetImages(composed, picture);
  Place(newSize);
}

void PreviewPanel::SetZoom(int zoom) {
  zoom_ = std::clamp(zoom, FitSmallZoom, MaxZoom);
  Place(true);
  // Place reports only a changed scale. This also covers a new mode that happens to give the same
  // scale, so listeners can be told twice for one call.
  emit ZoomChanged();
}

void PreviewPanel::ZoomIn() {
  // Steps from the scale in effect, not from the mode, so it also works while fitting: a fitted 5x
  // goes to 6x, 0.4x to 1x. The result is a fixed factor, which ends the fitting.
  for (int step : ZoomSteps) {
    if (step > scale_) {
      SetZoom(step);
      return;
    }
  }
  SetZoom(MaxZoom);
}

void PreviewPanel::ZoomOut() {
  if (scale_ <= 1) return;  // below 1x only fitting shrinks a picture
  int next = 1;
  // The last step below the scale wins: 7x goes to 6x, 6x to 4x.
  for (int step : ZoomSteps) {
    if (step < scale_) next = step;
  }
  SetZoom(next);
}

double PreviewPanel::FitScale(QSize room) const {
  const int w = pictureSize_.width(), h = pictureSize_.height();
  if (w <= 0 || h <= 0) return 1;
  const double s =
      std::min(static_cast<double>(room.width()) / w, static_cast<double>(room.height()) / h);
  // A picture that fits is enlarged by a whole factor, so that its pixels stay square.
  return s >= 1 ? std::min<double>(MaxZoom, std::floor(s)) : s;
}

// Recomputes scale, canvas and image position; centre also scrolls to the middle. ZoomChanged is
// emitted once the new scale is set but before the widgets are moved, so a listener may read
// Scale() but not yet the new geometry.
void PreviewPanel::Place(bool centre) {
  QSize room = maximumViewportSize();
  const double before = scale_;
  if (zoom_ == FitZoom) {
    scale_ = FitScale(room);
  } else if (zoom_ == FitSmallZoom) {
    scale_ = std::max(1.0, FitScale(room));
  } else {
    scale_ = zoom_;
  }
  // Fitting follows the panel's size and the picture's: whoever shows the scale hears of it.
  if (scale_ != before) emit ZoomChanged();
  const bool empty = pictureSize_.isEmpty();
  const int w =
      empty ? designed_.width() : static_cast<int>(std::lround(pictureSize_.width() * scale_));
  const int h =
      empty ? designed_.height() : static_cast<int>(std::lround(pictureSize_.height() * scale_));
  // A scroll bar in one direction takes room from the other.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The second pass sees the room the first bar took. With 200 by 200, bars of 15 and a picture of
  // 190 by 250, pass one leaves 185 by 200; now 190 no longer fits across, and pass two leaves 185
  // by 185.
  for (int pass = 0; pass < 2; ++pass) {
    const QSize full = maximumViewportSize();
    room = QSize(full.width() - (h > room.height() ? bar : 0),
                 full.height() - (w > room.width() ? bar : 0));
  }
  const int canvasWidth = std::max(room.width(), w);
  const int canvasHeight = std::max(room.height(), h);
  // The designed centre, moved by half of the room beyond the designed size.
  const int centreX = designed_.left() + designed_.width() / 2 + (canvasWidth - DesignedWidth) / 2;
  const int centreY =
      designed_.top() + designed_.height() / 2 + (canvasHeight - DesignedHeight) / 2;
  // With the starting place and the designed width, the centre is 5 + 88 = 93, and a 176 wide
  // picture stands at 93 - 88 = 5 again. The canvas is at least as large as the picture, so the
  // clamp's upper bound is never negative.
  const int left = std::clamp(centreX - w / 2, 0, canvasWidth - w);
  const int top = std::clamp(centreY - h / 2, 0, canvasHeight - h);
  canvas_->resize(canvasWidth, canvasHeight);
  image_->setGeometry(left, top, w, h);
  image_->SetSmooth(scale_ < 1);
  if (centre) {
    // Must follow the canvas resize, since the scroll bars' ranges depend on its size.
    horizontalScrollBar()->setValue((canvasWidth - room.width()) / 2);
    verticalScrollBar()->setValue((canvasHeight - room.height()) / 2);
  }
}

void PreviewPanel::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  Place(false);
}

void PreviewPanel::wheelEvent(QWheelEvent* event) {
  // Ctrl and the wheel zoom by one step per event, whatever the size of the delta; without Ctrl
  // the scroll area scrolls.
  if (event->modifiers() & Qt::ControlModifier) {
    const int delta = event->angleDelta().y();
    if (delta > 0) ZoomIn();
    if (delta < 0) ZoomOut();
    event->accept();
    return;
  }
  QScrollArea::wheelEvent(event);
}

void PreviewPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  emit DoubleClicked();
}

void PreviewPanel::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  emit ContextMenuRequested(event->globalPos());
}
