// Panel3 (the background colour) and Image1 (the preview bitmap placed inside it).
#pragma once

#include <QImage>
#include <QWidget>

class ColourPanel : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  void SetColour(std::uint32_t colour);

 signals:
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QColor colour_ = Qt::black;
};

class PreviewImage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  void SetImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  const QImage& Image() const { return image_; }

 signals:
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QImage image_;
};
