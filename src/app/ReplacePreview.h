// The replace dialog's first step: the new picture as the firmware would show it, at a colour
// count of the user's choice, with its size against its place and what the count costs in
// quality, before anything changes.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>

#include "session/ChangeHistory.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The picture for a colour count (0: its own colours), as the session works it out.
using ReplacementPreviewer = std::function<quill::ReplacementPreview(int colours)>;

struct ReplacePreviewRequest {
  QString id;    // the picture's ID, as the grid shows it
  QString file;  // the new picture's file name
  QImage now;    // the picture as it is
  ReplacementPreviewer preview;
};

// A picture drawn whole over a checkerboard, enlarged by a whole factor to fill its box.
class PictureBox : public QWidget {
  Q_OBJECT
 public:
  explicit PictureBox(QWidget* parent = nullptr);
  void SetImage(QImage image);
  const QImage& Image() const { return image_; }
  QSize sizeHint() const override { return {176, 176}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

class ReplacePreviewDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ReplacePreviewDialog(ReplacePreviewRequest request, QWidget* parent = nullptr);
  // The colour count chosen: 0 for the picture's own colours.
  int Colours() const;
  // Shows the picture at another colour count (0: its own colours).
  void SetColours(int colours);
  const quill::ReplacementPreview& Shown() const { return shown_; }

 private:
  void Compute(int colours);
  void Update();

  ReplacePreviewRequest request_;
  quill::ReplacementPreview shown_;
  QString error_;  // why the picture cannot be shown at this count
  int ownColours_ = 0;
  PictureBox* now_;
  PictureBox* new_;
  QCheckBox* reduce_;
  QSpinBox* colours_;
  QLabel* size_;
  QLabel* fit_;
  QLabel* quality_;
  QPushButton* replace_;
};
