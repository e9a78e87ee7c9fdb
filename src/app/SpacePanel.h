// The "Space" view: where the structures, pictures and erased space of the image lie, drawn as
// a strip that fills the panel row by row in address order, with the selected picture's bytes
// outlined; a click on a pack's pictures picks the picture there.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>

#include "compare/FlashMap.h"

class QLabel;

class SpaceStrip : public QWidget {
  Q_OBJECT
 public:
  explicit SpaceStrip(QWidget* parent = nullptr);
  void SetMap(const quill::FlashMap* map);
  // The selected bytes, as offsets from the base (end exclusive; none when end <= start).
  void SetSelection(std::uint64_t start, std::uint64_t end);
  // Where an offset is drawn, and the offset drawn at a point (none outside the strip).
  QPoint PointOf(std::uint64_t offset) const;
  std::optional<std::uint64_t> OffsetAt(QPoint point) const;
  QSize sizeHint() const override { return {260, 300}; }
  QSize minimumSizeHint() const override { return {120, 60}; }

 signals:
  void Clicked(std::uint64_t offset);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int Rows() const;
  std::uint64_t BytesPerRow() const;

  const quill::FlashMap* map_ = nullptr;
  std::uint64_t selStart_ = 0, selEnd_ = 0;
};

class SpacePanel : public QWidget {
  Q_OBJECT
 public:
  explicit SpacePanel(QWidget* parent = nullptr);
  void SetMap(quill::FlashMap map);
  void Clear();
  // The selected picture's bytes: address and length (0 for none).
  void SetSelection(std::uint32_t address, std::uint64_t bytes);
  SpaceStrip* Strip() const { return strip_; }
  const quill::FlashMap& Map() const { return map_; }

 signals:
  // An address the user clicked on the strip.
  void AddressClicked(std::uint32_t address);

 private:
  quill::FlashMap map_;
  bool hasMap_ = false;
  SpaceStrip* strip_;
  QLabel* legend_;
  QLabel* selection_;
};

// The colour the strip and the legend give a kind of bytes.
QColor MapKindColour(quill::MapKind kind);
