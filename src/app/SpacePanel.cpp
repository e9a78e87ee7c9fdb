/*
 * Draws a flash map as a strip of coloured rows, with the selection in words and a legend beneath
 * it. The panel owns the map and lends the strip a pointer to it. The strip works in offsets from
 * the base, and the panel adds or subtracts the base where addresses go out or come in. Painting,
 * clicks and tooltips work out the same row layout afresh from the current size, so they still
 * agree after a resize. A map has to be set before a selection can show.
 */
#include "SpacePanel.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "Words.h"

namespace {

constexpr int RowHeight = 6;

// Keeps the low 32 bits: base plus offset is summed in 64, while Hex8 takes a 32-bit value.
QString Address(std::uint64_t address) {
  return Hex8(static_cast<std::uint32_t>(address));
}

}  // namespace

QColor MapKindColour(quill::MapKind kind) {
  switch (kind) {
    case quill::MapKind::Pictures:
      return QColor(0x3b, 0x7d, 0xd8);
    case quill::MapKind::PackTable:
      return QColor(0xd6, 0x27, 0x28);
    case quill::MapKind::PackTables:
      return QColor(0xf0, 0x9a, 0x1a);
    case quill::MapKind::MenuData:
      return QColor(0x3a, 0xa6, 0x4b);
    case quill::MapKind::Erased:
      return QColor(0xd4, 0xd4, 0xd4);
    case quill::MapKind::Other:
      return QColor(0x8c, 0x8c, 0x8c);
    case quill::MapKind::Unloaded:
      return QColor(0xd9, 0xc7, 0xe8);
  }
  // Reached only by a value that matches no case above, so a kind added without a case would be
  // drawn black.
  return Qt::black;
}

SpaceStrip::SpaceStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SpaceStrip"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMouseTracking(true);
}

// Keeps the pointer, not a copy: the map must stay alive and in place until the next SetMap. The
// selection's offsets are kept too and apply to the new map until SetSelection replaces them.
void SpaceStrip::SetMap(const quill::FlashMap* map) {
  map_ = map;
  update();
}

void SpaceStrip::SetSelection(std::uint64_t start, std::uint64_t end) {
  selStart_ = start;
  selEnd_ = end;
  update();
}

int SpaceStrip::Rows() const {
  // At least one row, so that BytesPerRow can divide by it even at no height.
  return std::max(1, height() / RowHeight);
}

std::uint64_t SpaceStrip::BytesPerRow() const {
  if (map_ == nullptr || map_->size == 0) return 1;
  const auto rows = static_cast<std::uint64_t>(Rows());
  // Rounded up so that the last bytes still get a row: at a height of 60 there are 10 rows, and
  // 1,001 bytes give 101 a row, where 100 a row would need an eleventh.
  return std::max<std::uint64_t>(1, (map_->size + rows - 1) / rows);
}

// The x rounds down to a pixel and the y is the middle of the row. With 100 bytes a row and a
// width of 50, offset 205 lands at x 2, y 15.
QPoint SpaceStrip::PointOf(std::uint64_t offset) const {
  const std::uint64_t perRow = BytesPerRow();
  const auto x = static_cast<int>((offset % perRow) * static_cast<std::uint64_t>(width()) / perRow);
  const auto y = static_cast<int>(offset / perRow) * RowHeight;
  return {x, y + RowHeight / 2};
}

std::optional<std::uint64_t> SpaceStrip::OffsetAt(QPoint point) const {
  if (map_ == nullptr || width() <= 0 || point.x() < 0 || point.y() < 0 || point.x() >= width()) {
    return std::nullopt;
  }
  const std::uint64_t perRow = BytesPerRow();
  const auto row = static_cast<std::uint64_t>(point.y() / RowHeight);
  // Gives the first byte of the pixel, so it may lie before the offset PointOf was given: in the
  // same strip, x 2, y 15 gives 200 + 2 * 100 / 50 = 204.
  const std::uint64_t offset = row * perRow + static_cast<std::uint64_t>(point.x()) * perRow /
                                                  static_cast<std::uint64_t>(width());
  // Catches the unused end of the last row, the space below it, and a map of size 0.
  if (offset >= map_->size) return std::nullopt;
  return offset;
}

void SpaceStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Base));
  if (map_ == nullptr || map_->size == 0) return;
  const std::uint64_t perRow = BytesPerRow();
  const auto w = static_cast<std::uint64_t>(width());
  // Each span is drawn row by row; a span narrower than a pixel still shows as one.
  auto spans = [&](std::uint64_t start, std::uint64_t end, auto draw) {
    // Cuts the span at row ends: with 100 bytes a row, 150 to 320 becomes 150 to 200, 200 to 300
    // and 300 to 320.
    for (std::uint64_t at = start; at < end;) {
      const std::uint64_t row = at / perRow;
      const std::uint64_t rowEnd = std::min(end, (row + 1) * perRow);
      const auto x0 = static_cast<int>((at - row * perRow) * w / perRow);
      const auto x1 = static_cast<int>((rowEnd - row * perRow) * w / perRow);
      // One pixel line of each row stays empty, which sets the rows apart and leaves room for the
      // selection's outline.
      draw(QRect(x0, static_cast<int>(row) * RowHeight, std::max(1, x1 - x0), RowHeight - 1));
      at = rowEnd;
    }
  };
  for (const quill::MapRegion& r : map_->regions) {
    const QColor colour = MapKindColour(r.kind);
    spans(r.start, r.end, [&](const QRect& box) { p.fillRect(box, colour); });
  }
  if (selEnd_ > selStart_) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    // Painted after the regions, which would otherwise cover it, and cut at the map's size because
    // SetSelection accepts any end.
    spans(selStart_, std::min(selEnd_, map_->size), [&](const QRect& box) {
      p.fillRect(box, QColor(255, 220, 0));
      // A one-pixel outline reaches one pixel past the rectangle at the bottom; with the top
      // raised by one, both horizontal lines fall in the gaps between rows.
      p.drawRect(box.adjusted(0, -1, 0, 0));
    });
  }
}

void SpaceStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (const auto offset = OffsetAt(event->position().toPoint())) emit Clicked(*offset);
}

bool SpaceStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && map_ != nullptr) {
    auto* help = static_cast<QHelpEvent*>(event);
    const auto offset = OffsetAt(help->pos());
    if (!offset) {
      QToolTip::hideText();
      return true;
    }
    // Binary search for the first region that ends after the offset, so the regions must be in
    // address order. Ends are exclusive: with regions ending at 100 and 300, offset 100 finds the
    // second.
    const auto at =
        std::upper_bound(map_->regions.begin(), map_->regions.end(), *offset,
                         [](std::uint64_t o, const quill::MapRegion& r) { return o < r.end; });
    if (at == map_->regions.end()) return true;
    QString text =
        QStringLiteral("%1: %2 to %3, %4")
            .arg(QString::fromLatin1(quill::MapKindName(at->kind)), Address(map_->base + at->start),
                 Address(map_->base + at->end - 1), Bytes(at->Size()));
    if (!at->what.empty()) text += QStringLiteral("\n") + QString::fromLatin1(at->what.c_str());
    QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QWidget::event(event);
}

SpacePanel::SpacePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SpacePanel"));
  setMinimumWidth(250);  // room for the legend's rows on one line each
  strip_ = new SpaceStrip(this);
  legend_ = new QLabel(this);
  legend_->setObjectName(QStringLiteral("SpaceLegend"));
  legend_->setTextFormat(Qt::RichText);
  legend_->setWordWrap(true);
  selection_ = new QLabel(this);
  selection_->setObjectName(QStringLiteral("SpaceSelection"));
  selection_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  // Only the strip stretches, so extra height becomes more rows with fewer bytes in each.
  layout->addWidget(strip_, 1);
  layout->addWidget(selection_);
  layout->addWidget(legend_);
  connect(strip_, &SpaceStrip::Clicked, this, [this](std::uint64_t offset) {
    emit AddressClicked(static_cast<std::uint32_t>(map_.base + offset));
  });
}

void SpacePanel::SetMap(quill::FlashMap map) {
  map_ = std::move(map);
  hasMap_ = true;
  // The pointer is the same for every map, but the call is still needed to repaint and to undo the
  // nullptr that Clear sets.
  strip_->SetMap(&map_);
  // Per kind: its colour, its bytes and share of the file; then the largest erased run.
  QStringList rows;
  // The totals are indexed by the kind's number, so the kinds must count up from 0 without gaps.
  for (std::size_t k = 0; k < quill::MapKindCount; ++k) {
    const std::uint64_t n = map_.totals[k];
    if (n == 0) continue;
    const auto kind = static_cast<quill::MapKind>(k);
    // The first arg call fills %1 to %3 in one pass and the second fills %4: 2 MiB of a 16 MiB
    // file reads 12.5%.
    rows << QStringLiteral(
                "<tr><td><span style=\"background:%1\">&nbsp;&nbsp;&nbsp;&nbsp;</span>"
                "</td><td style=\"white-space:nowrap\">%2</td>"
                "<td align=\"right\" style=\"white-space:nowrap\">%3</td>"
                "<td align=\"right\">%4%</td></tr>")
                .arg(MapKindColour(kind).name(), QString::fromLatin1(quill::MapKindName(kind)),
                     Bytes(n))
                .arg(map_.size > 0 ? 100.0 * static_cast<double>(n) / static_cast<double>(map_.size)
                                   : 0.0,
                     0, 'f', 1);
  }
  QString largest = QStringLiteral("No erased run placement could use.");
  if (!map_.largestErased.empty()) {
    const quill::MapRegion& r = map_.largestErased.front();
    largest = QStringLiteral("Largest erased run: %1 at %2.")
                  .arg(Bytes(r.Size()), Address(map_.base + r.start));
  }
  legend_->setText(QStringLiteral("<table cellspacing=\"3\">%1</table>%2")
                       .arg(rows.join(QString()), largest.toHtmlEscaped()));
}

void SpacePanel::Clear() {
  hasMap_ = false;
  map_ = {};
  strip_->SetMap(nullptr);
  legend_->clear();
  selection_->clear();
}

void SpacePanel::SetSelection(std::uint32_t address, std::uint64_t bytes) {
  // An address below the base would wrap round to a huge offset in the subtraction below, so it
  // counts as no selection.
  if (!hasMap_ || bytes == 0 || address < map_.base) {
    strip_->SetSelection(0, 0);
    selection_->setText(hasMap_ ? QStringLiteral("Click a pack's pictures to pick one.")
                                : QString());
    return;
  }
  const std::uint64_t start = address - map_.base;
  strip_->SetSelection(start, start + bytes);
  selection_->setText(QStringLiteral("The picture shown: %1 at %2 (outlined).")
                          .arg(Bytes(bytes), Address(address)));
}
