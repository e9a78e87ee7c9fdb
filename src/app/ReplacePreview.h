// The replace dialog's first step: the new picture as the firmware would show it, at a colour
// count of the user's choice, with its size against its place and what the count costs in
// quality, before anything changes.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "session/ChangeHistory.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The picture for a colour count (0: its own colours), as the session works it out. It runs
// on a worker thread, so it must own (or share) what it reads, and nothing may change that
// while the dialog is open.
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

// Each colour count is worked out beside the window (reducing a large picture's colours takes
// a while); meanwhile the dialog says so and Replace waits for it. A result that a newer
// choice overtook is dropped.
class ReplacePreviewDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ReplacePreviewDialog(ReplacePreviewRequest request, QWidget* parent = nullptr);
  // Waits for a count still being worked out: what it reads must not change once it closes.
  ~ReplacePreviewDialog() override;
  // The colour count chosen: 0 for the picture's own colours.
  int Colours() const;
  // Shows the picture at another colour count (0: its own colours).
  void SetColours(int colours);
  const quill::ReplacementPreview& Shown() const { return shown_; }
  // True while the count chosen is being worked out.
  bool Computing() const { return computing_; }

 private:
  struct Outcome {
    quill::ReplacementPreview preview;
    QString error;
  };
  // What a worker hands over.
  struct Job {
    std::mutex mutex;
    Outcome outcome;
  };
  void Compute(int colours);
  void Start(int colours);
  void WorkerDone();
  void Finished(int colours, const Outcome& outcome);
  void Update();

  ReplacePreviewRequest request_;
  quill::ReplacementPreview shown_;
  QString error_;        // why the picture cannot be shown at this count
  int ownColours_ = -1;  // unknown until the picture's own colours are worked out
  bool computing_ = false;
  int computingColours_ = 0;  // the count chosen
  int startedColours_ = 0;    // the count the worker has in hand
  std::thread worker_;        // the count in hand, while it is worked out
  std::shared_ptr<Job> job_;
  PictureBox* now_;
  PictureBox* new_;
  QCheckBox* reduce_;
  QSpinBox* colours_;
  QLabel* size_;
  QLabel* fit_;
  QLabel* quality_;
  QPushButton* replace_;
};
