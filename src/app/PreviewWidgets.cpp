#include "PreviewWidgets.h"

#include <QPainter>

void DoubleClickWidget::mouseDoubleClickEvent(QMouseEvent*) {
  emit DoubleClicked();
}

void ColourPanel::SetColour(std::uint32_t c) {
  colour_ = QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  update();
}

void ColourPanel::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), colour_);
}

void PreviewImage::paintEvent(QPaintEvent*) {
  if (!image_.isNull()) QPainter(this).drawImage(0, 0, image_);
}
