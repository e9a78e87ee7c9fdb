// Panel3, the preview: a panel of the background colour with Image1, the picture, placed in
// it. The picture zooms (fit, fit small pictures, or 1x to 16x by nearest neighbour) and shows its
// alpha over either the colour or a checkerboard; a picture larger than the panel scrolls. At 1x in
// a panel of the designed size, Image1 stands where the decoder placed it.
#pragma once

#include <QImage>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>

class QColor;
class QPainter;

namespace quill {
class PngPicture;
}

class PreviewImage : public QWidget {
  Q_OBJECT
 public:
  // From this enlargement on, lines between the pixels are drawn.
  static constexpr int PixelGridZoom = 8;

  explicit PreviewImage(QWidget* parent = nullptr);
  // composed: the picture over the background colour; picture: the same with its alpha.
  void SetImages(QImage composed, QImage picture);
  void SetCheckerboard(bool on);
  void SetSmooth(bool on);
  // Lines between the pixels from PixelGridZoom on (on at start).
  void SetPixelGrid(bool on);
  // The picture over the background colour, as the decoder composed it.
  const QImage& Image() const { return composed_; }
  const QImage& Picture() const { return picture_; }
  // The picture's pixel under a point of this widget, or (-1, -1).
  QPoint PixelAt(const QPoint& at) const;

 signals:
  // The pointer moved over the picture's pixel x, y; (-1, -1) when it left the picture.
  void PixelHovered(int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage composed_;
  QImage picture_;
  bool checkerboard_ = false;
  bool smooth_ = false;
  bool pixelGrid_ = true;
};

class PreviewPanel : public QScrollArea {
  Q_OBJECT
 public:
  // Fit small pictures: the largest whole factor that fits the panel, at least 1x (a larger
  // picture scrolls). The zoom a new window starts with.
  static constexpr int FitSmallZoom = -1;
  // Fit: as FitSmallZoom, but a picture larger than the panel shrinks to fit.
  static constexpr int FitZoom = 0;
  static constexpr int MaxZoom = 16;
  // The panel's designed size, which Image1's designed place refers to.
  static constexpr int DesignedWidth = 185;
  static constexpr int DesignedHeight = 237;

  explicit PreviewPanel(QWidget* parent = nullptr);
  void SetColour(std::uint32_t colour);
  QColor Colour() const;
  void SetCheckerboard(bool on);
  bool Checkerboard() const { return checkerboard_; }
  // Null images for no picture. designed: Image1's place at 1x in a panel of the designed
  // size. A picture of another size than the last one is scrolled to its centre.
  void SetPicture(const QImage& composed, const QImage& picture, QRect designed);
  // FitSmallZoom, FitZoom, or a factor from 1 to MaxZoom.
  void SetZoom(int zoom);
  int Zoom() const { return zoom_; }
  // The scale in effect: the factor, or what fitting chose (below 1 for a large picture).
  double Scale() const { return scale_; }
  void ZoomIn();
  void ZoomOut();
  PreviewImage* Image() const { return image_; }

 signals:
  void DoubleClicked();
  void ContextMenuRequested(const QPoint& globalPosition);
  void ZoomChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Place(bool centre);
  double FitScale(QSize room) const;

  QWidget* canvas_;
  PreviewImage* image_;
  QRect designed_;
  QSize pictureSize_;
  int zoom_ = FitSmallZoom;
  double scale_ = 1;
  bool checkerboard_ = false;
};

// Paints a checkerboard of light and mid grey squares over rect, aligned to its top-left.
void DrawCheckerboard(QPainter& painter, const QRect& rect);

// The picture with its alpha as an image of the window.
QImage PictureImage(const quill::PngPicture& picture);
