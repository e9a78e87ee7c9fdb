// Panel3 (the background colour) and Image1 (the preview bitmap placed inside it); a
// double-click on either inverts the background.
#pragma once

#include <QImage>
#include <QWidget>

class DoubleClickWidget : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 signals:
  void DoubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class ColourPanel : public DoubleClickWidget {
  Q_OBJECT
 public:
  using DoubleClickWidget::DoubleClickWidget;
  void SetColour(std::uint32_t colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_ = Qt::black;
};

class PreviewImage : public DoubleClickWidget {
  Q_OBJECT
 public:
  using DoubleClickWidget::DoubleClickWidget;
  void SetImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};
