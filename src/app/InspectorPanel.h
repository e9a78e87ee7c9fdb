// The "Pixel Inspector" panel beside the preview: the pixel under the pointer (x, y, red,
// green, blue, alpha and palette index) and the palette of the picture as swatches, the
// pixel's entry marked.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "session/PixelInspector.h"

class QLabel;

class PaletteSwatches : public QWidget {
  Q_OBJECT
 public:
  static constexpr int Columns = 16;
  static constexpr int Swatch = 12;
  explicit PaletteSwatches(QWidget* parent = nullptr);
  void SetPalette(std::vector<std::uint32_t> colours);
  void SetMarked(std::optional<int> index);
  const std::vector<std::uint32_t>& Colours() const { return colours_; }
  std::optional<int> Marked() const { return marked_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<std::uint32_t> colours_;
  std::optional<int> marked_;
};

class InspectorPanel : public QWidget {
  Q_OBJECT
 public:
  explicit InspectorPanel(QWidget* parent = nullptr);
  // The palette of the picture shown (empty for none).
  void SetPalette(std::vector<std::uint32_t> colours);
  // The pixel under the pointer, or nothing when the pointer is not over the picture.
  void ShowPixel(const std::optional<quill::PixelInfo>& pixel);
  QString Readout() const;

 private:
  QLabel* readout_;
  QLabel* paletteTitle_;
  PaletteSwatches* swatches_;
};
