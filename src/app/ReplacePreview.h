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

// What the user chose in the preview, for Replace to ask for.
struct ReplaceChoices {
  int colours = 0;          // reduce to at most this many colours first (0: its own)
  bool free = false;        // move it to erased space when it does not fit its place
  bool trueColour = false;  // store it as 24-bit colour, which keeps every colour
  bool allowLarge = false;  // a palette picture of more pixels than the decoder counts
  bool operator==(const ReplaceChoices&) const = default;
};

// The picture under the choices, as the session works it out. It runs on a worker thread, so
// it must own (or share) what it reads, and nothing may change that while the dialog is open.
using ReplacementPreviewer = std::function<quill::ReplacementPreview(const ReplaceChoices&)>;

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
  // Everything chosen: the colour count and the ways out of a picture that does not fit.
  ReplaceChoices Choices() const;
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
  void Compute(const ReplaceChoices& choices);
  void Start(const ReplaceChoices& choices);
  void WorkerDone();
  void Finished(const Outcome& outcome);
  // The first answer, the picture as it is: what it offers, and the first way out shown.
  void FirstShown(const Outcome& outcome);
  void EnableChoices();
  void Update();

  ReplacePreviewRequest request_;
  quill::ReplacementPreview shown_;
  QString error_;         // why the picture cannot be shown under these choices
  int ownColours_ = -1;   // unknown until the picture as it is is worked out
  bool chooses_ = false;  // the picture as it is could be read: the choices apply
  bool computing_ = false;
  ReplaceChoices computingChoices_;  // the choices made
  ReplaceChoices startedChoices_;    // the choices the worker has in hand
  std::thread worker_;               // the choices in hand, while they are worked out
  std::shared_ptr<Job> job_;
  PictureBox* now_;
  PictureBox* new_;
  QCheckBox* reduce_;
  QSpinBox* colours_;
  QCheckBox* free_;
  QCheckBox* trueColour_;
  QCheckBox* allowLarge_;
  QLabel* problem_;
  QLabel* sizeChange_;
  QLabel* size_;
  QLabel* fit_;
  QLabel* quality_;
  QPushButton* replace_;
};
