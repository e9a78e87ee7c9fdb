/*
 * Shows the pixel under the pointer as text and the picture's palette as a grid of swatches.
 * InspectorPanel passes a new palette on to PaletteSwatches, and each ShowPixel call sets the
 * readout and the marked swatch together, so the two agree. The swatches keep their own copy of
 * the colours and repaint from it; a new palette drops the mark until the next ShowPixel.
 */
#include "InspectorPanel.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "Words.h"

namespace {

// The lowest byte is red, then green, then blue: 0x0000FF gives pure red, 0xFF0000 pure blue. The
// top byte is ignored.
QColor Colour(std::uint32_t value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

}  // namespace

PaletteSwatches::PaletteSwatches(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PaletteSwatches"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PaletteSwatches::SetPalette(std::vector<std::uint32_t> colours) {
  colours_ = std::move(colours);
  // The mark is an index into the old palette and would point at an unrelated entry of the new
  // one.
  marked_.reset();
  updateGeometry();
  update();
}

void PaletteSwatches::SetMarked(std::optional<int> index) {
  if (index == marked_) return;
  marked_ = index;
  update();
}

QSize PaletteSwatches::sizeHint() const {
  const int n = static_cast<int>(colours_.size());
  // Rounds up to whole rows: 20 colours give (20 + 15) / 16 = 2 rows, so 193 by 25 pixels. The
  // extra pixel holds the last right and bottom outline, which drawRect puts one pixel beyond the
  // swatch.
  const int rows = (n + Columns - 1) / Columns;
  return {Columns * Swatch + 1, std::max(rows, 1) * Swatch + 1};
}

void PaletteSwatches::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (std::size_t k = 0; k < colours_.size(); ++k) {
    const int i = static_cast<int>(k);
    const QRect r((i % Columns) * Swatch, (i / Columns) * Swatch, Swatch, Swatch);
    p.fillRect(r, Colour(colours_[k]));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r);
  }
  // Drawn after all swatches, or the neighbours' outlines would cover the mark. An index outside
  // the palette is kept but not drawn.
  if (marked_ && *marked_ >= 0 && *marked_ < static_cast<int>(colours_.size())) {
    const QRect r((*marked_ % Columns) * Swatch, (*marked_ / Columns) * Swatch, Swatch, Swatch);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(r.adjusted(1, 1, -1, -1));
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(r);
  }
}

InspectorPanel::InspectorPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("InspectorPanel"));
  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("PixelReadout"));
  readout_->setTextFormat(Qt::PlainText);
  readout_->setMinimumWidth(PaletteSwatches::Columns * PaletteSwatches::Swatch);
  paletteTitle_ = new QLabel(this);
  swatches_ = new PaletteSwatches(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(readout_);
  layout->addSpacing(6);
  layout->addWidget(paletteTitle_);
  layout->addWidget(swatches_);
  layout->addStretch(1);
  SetPalette({});
  ShowPixel(std::nullopt);
}

void InspectorPanel::SetPalette(std::vector<std::uint32_t> colours) {
  paletteTitle_->setText(
      colours.empty()
          ? QStringLiteral("No palette: this picture stores its colours "
                           "pixel by pixel.")
          : QStringLiteral("Palette: %1")
                .arg(Count(static_cast<long long>(colours.size()), "entry", "entries")));
  paletteTitle_->setWordWrap(true);
  swatches_->SetPalette(std::move(colours));
  // Asks the swatches, since the colours were moved into them one line earlier.
  swatches_->setVisible(!swatches_->Colours().empty());
}

void InspectorPanel::ShowPixel(const std::optional<quill::PixelInfo>& pixel) {
  if (!pixel) {
    readout_->setText(QStringLiteral("Point at the picture to read its pixels."));
    swatches_->SetMarked(std::nullopt);
    return;
  }
  QString text = QStringLiteral("x %1, y %2\nRGBA %3, %4, %5, %6\n")
                     .arg(pixel->x)
                     .arg(pixel->y)
                     .arg(pixel->red)
                     .arg(pixel->green)
                     .arg(pixel->blue)
                     .arg(pixel->alpha);
  text += pixel->paletteIndex ? QStringLiteral("Palette index %1").arg(*pixel->paletteIndex)
                              : QStringLiteral("No palette index");
  readout_->setText(text);
  swatches_->SetMarked(pixel->paletteIndex);
}

QString InspectorPanel::Readout() const {
  return readout_->text();
}
