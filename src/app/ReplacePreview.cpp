/*
 * Shows the present picture beside the one that would replace it, recomputed whenever a choice
 * changes. A change runs Compute, which starts a worker thread or, if one is busy, just notes the
 * latest choices; the worker hands its outcome to WorkerDone on the dialog's thread. The first
 * outcome, for the picture as it is, goes to FirstShown, which picks the choices to offer and to
 * begin with; later ones go to Finished, and Update turns the state into text. Only the Job is
 * shared between the threads, under its mutex.
 */
#include "ReplacePreview.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "Dialogs.h"
#include "PreviewWidgets.h"
#include "Words.h"
#include "base/Error.h"
#include "base/Text.h"

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
  setMinimumSize(120, 120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PictureBox::SetImage(QImage image) {
  image_ = std::move(image);
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  if (image_.isNull()) return;
  // Whole factors keep the pixels square: a 50 by 60 picture in a 300 by 200 box gets min(6, 3) =
  // 3.
  const int zoom = std::max(1, std::min(width() / image_.width(), height() / image_.height()));
  // At factor 1 the picture may still be larger than the box; then it is shrunk with its
  // proportions kept, 400 by 300 in a 200 by 200 box to 200 by 150.
  const QSize size = image_.width() * zoom <= width() && image_.height() * zoom <= height()
                         ? image_.size() * zoom
                         : image_.size().scaled(this->size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  DrawCheckerboard(p, target);
  p.drawImage(target, image_);
  p.setPen(palette().color(QPalette::Mid));
  // drawRect paints one pixel beyond the rectangle's size, so the outline is pulled in to lie on
  // the picture's edge.
  p.drawRect(target.adjusted(0, 0, -1, -1));
}

ReplacePreviewDialog::ReplacePreviewDialog(ReplacePreviewRequest request, QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
  setObjectName(QStringLiteral("ReplacePreviewDialog"));
  setWindowTitle(QStringLiteral("Replace %1").arg(request_.id));
  auto* heading = new QLabel(
      QStringLiteral("Replace picture %1 with %2?").arg(request_.id, request_.file), this);
  heading->setWordWrap(true);

  now_ = new PictureBox(this);
  now_->setObjectName(QStringLiteral("NowPicture"));
  now_->SetImage(request_.now);
  new_ = new PictureBox(this);
  new_->setObjectName(QStringLiteral("NewPicture"));
  auto* pictures = new QGridLayout;
  pictures->addWidget(new QLabel(QStringLiteral("Now"), this), 0, 0, Qt::AlignHCenter);
  pictures->addWidget(new QLabel(QStringLiteral("New, as the firmware will show it"), this), 0, 1,
                      Qt::AlignHCenter);
  pictures->addWidget(now_, 1, 0);
  pictures->addWidget(new_, 1, 1);

  reduce_ = new QCheckBox(QStringLiteral("Reduce to"), this);
  reduce_->setObjectName(QStringLiteral("ReduceColours"));
  colours_ = new QSpinBox(this);
  colours_->setObjectName(QStringLiteral("ColourCount"));
  colours_->setRange(2, 256);
  // Reports a typed number only when it is complete; otherwise typing 128 would already start a
  // preview for 12.
  colours_->setKeyboardTracking(false);
  auto* count = new QHBoxLayout;
  count->addWidget(reduce_);
  count->addWidget(colours_);
  count->addWidget(new QLabel(QStringLiteral("colours"), this));
  count->addStretch(1);

  // The ways out of a picture that does not fit as it is, each shown where it helps.
  free_ =
      new QCheckBox(QStringLiteral("Move it to erased space if it does not fit its place"), this);
  free_->setObjectName(QStringLiteral("MoveToErasedSpace"));
  trueColour_ = new QCheckBox(QStringLiteral("Keep every colour: store it as 24-bit colour"), this);
  trueColour_->setObjectName(QStringLiteral("KeepEveryColour"));
  allowLarge_ = new QCheckBox(QStringLiteral("Write it as a palette picture anyway"), this);
  allowLarge_->setObjectName(QStringLiteral("WriteLargePalette"));
  allowLarge_->setToolTip(
      QStringLiteral("The palette forms count pixels in 16 bits; whether the device shows a "
                     "palette picture of more than 65,536 pixels is unknown."));
  // Which of them apply is known only from an outcome, so FirstShown, and Finished for erased
  // space, reveal them.
  for (QCheckBox* way : {free_, trueColour_, allowLarge_}) way->hide();

  auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    return l;
  };
  problem_ = label("PreviewProblem");
  problem_->setStyleSheet(QStringLiteral("color: #a33"));
  problem_->hide();
  sizeChange_ = label("PreviewSizeChange");
  sizeChange_->hide();
  size_ = label("PreviewSize");
  fit_ = label("PreviewFit");
  quality_ = label("PreviewQuality");

  auto* buttons = new QDialogButtonBox(this);
  replace_ = buttons->addButton(QStringLiteral("Replace"), QDialogButtonBox::AcceptRole);
  replace_->setObjectName(QStringLiteral("ReplaceButton"));
  replace_->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addLayout(pictures, 1);
  layout->addWidget(problem_);
  layout->addWidget(sizeChange_);
  layout->addLayout(count);
  layout->addWidget(trueColour_);
  layout->addWidget(allowLarge_);
  layout->addWidget(free_);
  layout->addWidget(size_);
  layout->addWidget(fit_);
  layout->addWidget(quality_);
  layout->addWidget(buttons);
  resize(480, 520);

  // First the picture as it is: that says how many colours it has, and so what the count
  // offers, and whether it needs a way out (see FirstShown).
  reduce_->setEnabled(false);
  colours_->setEnabled(false);
  // Shared by all the choices. The enabled states come first, then the whole set is read anew, so
  // a preview always stands for all the controls together.
  auto changed = [this] {
    EnableChoices();
    Compute(Choices());
  };
  connect(reduce_, &QCheckBox::toggled, this, changed);
  connect(colours_, &QSpinBox::valueChanged, this, changed);
  for (QCheckBox* way : {free_, trueColour_, allowLarge_}) {
    connect(way, &QCheckBox::toggled, this, changed);
  }
  Compute({});
}

ReplacePreviewDialog::~ReplacePreviewDialog() {
  // A std::thread destroyed while joinable ends the program, and the worker uses this dialog.
  // Closing during a computation therefore waits for it to finish.
  if (worker_.joinable()) worker_.join();
}

// Called on the dialog's thread, so these members need no lock. The worker stays joinable until
// WorkerDone has joined it; until then only the choices are replaced, and however many changes
// come in between, just the last one is computed next.
void ReplacePreviewDialog::Compute(const ReplaceChoices& choices) {
  computing_ = true;
  computingChoices_ = choices;
  Update();
  if (!worker_.joinable()) Start(choices);
}

void ReplacePreviewDialog::Start(const ReplaceChoices& choices) {
  // Kept so that WorkerDone can tell whether the outcome still matches what is wanted.
  startedChoices_ = choices;
  // The worker hands its outcome over under the lock, then tells the dialog, which lives
  // until the worker has ended (its destructor waits).
  auto job = std::make_shared<Job>();
  job_ = job;
  // The preview function is copied into the thread and runs there, so it must not touch widgets.
  // An exception leaving the thread would end the program, so those caught here travel as the
  // outcome's error text; bad_alloc stands before its base class, or its own sentence would never
  // be used.
  worker_ = std::thread([this, job, preview = request_.preview, choices] {
    Outcome outcome;
    try {
      outcome.preview = preview(choices);
    } catch (const quill::QuillError& e) {
      outcome.error = MessageText(e.what());
    } catch (const std::bad_alloc&) {
      outcome.error = QStringLiteral("There is not enough memory to show the picture.");
    } catch (const std::exception& e) {
      outcome.error = MessageText(e.what());
    }
    {
      const std::lock_guard<std::mutex> lock(job->mutex);
      job->outcome = std::move(outcome);
    }
    // Queued, so WorkerDone runs from the dialog's event loop and not on the worker. The outcome
    // must be stored before this call.
    QMetaObject::invokeMethod(this, &ReplacePreviewDialog::WorkerDone, Qt::QueuedConnection);
  });
}

void ReplacePreviewDialog::WorkerDone() {
  // The worker posts this call as its last act, so the join hardly waits. It also frees worker_
  // for Start: assigning to a thread that is still joinable would end the program.
  worker_.join();
  Outcome outcome;
  {
    const std::lock_guard<std::mutex> lock(job_->mutex);
    outcome = std::move(job_->outcome);
  }
  // One choice at a time: the latest follows once the one in hand is done.
  if (!(startedChoices_ == computingChoices_)) {
    // The outcome in hand is for superseded choices and is dropped. If the user went from 64 to 32
    // and back to 64 meanwhile, the choices are equal again and the outcome is used.
    Start(computingChoices_);
    return;
  }
  // A negative count means that the first outcome is still due; FirstShown replaces it.
  if (ownColours_ < 0) {
    FirstShown(outcome);
    return;
  }
  Finished(outcome);
}

void ReplacePreviewDialog::Finished(const Outcome& outcome) {
  // Another way may need erased space (24-bit colour takes more room): offered once it does.
  if (outcome.preview.freeAddress) free_->show();
  shown_ = outcome.preview;
  error_ = outcome.error;
  computing_ = false;
  // Last, because it reads the three members set above.
  Update();
}

// Handles the outcome for the unchanged picture: it reveals the ways out, sets the controls to the
// first suitable one, and either computes that or, when the picture can stay as it is, finishes at
// once.
void ReplacePreviewDialog::FirstShown(const Outcome& outcome) {
  const quill::ReplacementPreview& p = outcome.preview;
  // On an error the count becomes 0, not negative, so that the next outcome does not come here
  // again.
  ownColours_ = outcome.error.isEmpty() ? p.pictureColours : 0;
  const bool tooMany = ownColours_ > 256;
  using Problem = quill::ReplaceProblem;
  // The ways out this picture has, and the first of them, which the dialog shows at once. A
  // picture of more pixels than the palette forms count keeps every colour where it can, and is
  // otherwise written as a palette picture anyway.
  const bool readable = outcome.error.isEmpty();
  // Multiplied in 64 bits, where the product of two int sizes cannot overflow.
  const bool large = static_cast<std::uint64_t>(std::max(0, p.width)) *
                         static_cast<std::uint64_t>(std::max(0, p.height)) >
                     quill::PalettePixelLimit;
  const bool paletteLimit =
      large || tooMany || p.problem == Problem::TooLarge || p.problem == Problem::TooManyPixels ||
      p.problem == Problem::TooManyColours || p.problem == Problem::BelowFloor;
  trueColour_->setVisible(readable && paletteLimit && p.opaque);
  allowLarge_->setVisible(readable && (large || p.problem == Problem::TooLarge));
  free_->setVisible(readable && p.freeAddress.has_value());
  ReplaceChoices first;
  QString way;
  if (p.problem == Problem::NoRoom && p.fitColours) {
    // The order of the branches is the order of preference. When room is lacking, fewer colours
    // come before moving to erased space.
    first.colours = *p.fitColours;
    way = QStringLiteral("fewer colours, %1").arg(*p.fitColours);
  } else if (p.problem == Problem::NoRoom && p.freeAddress) {
    first.free = true;
    way = QStringLiteral("moved to erased space");
  } else if (!p.fits && trueColour_->isVisible() &&
             (large || p.problem == Problem::TooManyPixels)) {
    // For too many pixels, 24-bit colour comes before the reduction to 256 colours, as that would
    // not lower the pixel count.
    first.trueColour = true;
    way = QStringLiteral("24-bit colour");
  } else if (tooMany || p.problem == Problem::TooManyColours) {
    // The most the colour count box allows. A picture of 300 colours with no earlier way out
    // starts here, and also asks for the large palette form if that choice is offered.
    first.colours = 256;
    first.allowLarge = allowLarge_->isVisible();
    way = first.allowLarge ? QStringLiteral("256 colours, a palette picture anyway")
                           : QStringLiteral("256 colours");
  } else if (!p.fits && trueColour_->isVisible()) {
    first.trueColour = true;
    way = QStringLiteral("24-bit colour");
  } else if (!p.fits && allowLarge_->isVisible()) {
    first.allowLarge = true;
    way = QStringLiteral("a palette picture anyway");
  }
  if (!p.fits && outcome.error.isEmpty() && !p.summary.empty()) {
    problem_->setText(QStringLiteral("As it is: %1.%2")
                          .arg(MessageText(p.summary),
                               way.isEmpty() ? QString() : QStringLiteral(" Shown: %1.").arg(way)));
    problem_->show();
  }
  // The lines and choices shown now need room: the dialog grows rather than squeeze them.
  QTimer::singleShot(0, this, [this] {
    // Runs from the event loop, after the widgets just shown have entered the layout. Only the
    // height grows, and a dialog that is already taller is left alone.
    const QSize need = layout()->totalSizeHint();
    if (height() < need.height()) resize(width(), need.height());
  });
  // Each control set below would otherwise run the changed handler with a half-set mixture of
  // choices. The blockers last to the end of the method, so the preview is started explicitly
  // further down.
  const QSignalBlocker quietCount(colours_), quietReduce(reduce_), quietFree(free_),
      quietTrue(trueColour_), quietLarge(allowLarge_);
  // Without a reduction the box is preset to one colour fewer than the picture has, 39 for 40, so
  // that ticking the choice changes something. The spin box itself limits the value to 256.
  colours_->setValue(first.colours != 0 ? first.colours : std::max(2, ownColours_ - 1));
  reduce_->setChecked(first.colours != 0);
  free_->setChecked(first.free);
  trueColour_->setChecked(first.trueColour);
  allowLarge_->setChecked(first.allowLarge);
  chooses_ = outcome.error.isEmpty();
  EnableChoices();
  if (!(first == ReplaceChoices{})) {
    // WorkerDone has already joined the first worker, so this starts right away. Its outcome goes
    // to Finished, as ownColours_ is now set; until then the dialog still counts as computing.
    Compute(first);
    return;
  }
  Finished(outcome);
}

void ReplacePreviewDialog::EnableChoices() {
  // A picture of over 256 colours is reduced unless it keeps every colour; 24-bit colour has
  // no colour count and no pixel limit.
  const bool palette = chooses_ && !trueColour_->isChecked();
  // Over 256 colours the box keeps its state but cannot be changed, so the reduction FirstShown
  // ticked cannot be undone except through 24-bit colour.
  reduce_->setEnabled(palette && ownColours_ <= 256);
  colours_->setEnabled(palette && reduce_->isChecked());
  allowLarge_->setEnabled(palette);
}

int ReplacePreviewDialog::Colours() const {
  // 0 stands for the picture's own colours, as in ReplaceChoices and SetColours. The number in the
  // box is kept while it does not count.
  return reduce_->isChecked() && !trueColour_->isChecked() ? colours_->value() : 0;
}

ReplaceChoices ReplacePreviewDialog::Choices() const {
  ReplaceChoices c;
  c.colours = Colours();
  c.trueColour = trueColour_->isChecked();
  // Dropped with 24-bit colour, where it has no meaning. A tick left in the disabled box thus does
  // not make two equal requests look different.
  c.allowLarge = allowLarge_->isChecked() && !c.trueColour;
  c.free = free_->isChecked();
  return c;
}

void ReplacePreviewDialog::SetColours(int colours) {
  if (colours == 0) {
    reduce_->setChecked(false);
    return;
  }
  // Each of these two calls can trigger a preview. From an unticked box at 39, SetColours(64)
  // starts one for 39 and then notes 64, which WorkerDone starts next. The box limits the value to
  // 2 to 256.
  reduce_->setChecked(true);
  colours_->setValue(colours);
}

void ReplacePreviewDialog::Update() {
  const quill::ReplacementPreview& p = shown_;
  // Off while computing, so that Replace is pressed only for a preview that matches the choices. A
  // picture that does not fit leaves it on.
  replace_->setEnabled(error_.isEmpty() && !computing_);
  if (computing_) {
    // The picture shown so far stays until the new one is ready.
    const ReplaceChoices& c = computingChoices_;
    size_->setText(c.trueColour ? QStringLiteral("Working out the picture in 24-bit colour\u2026")
                   : c.colours == 0
                       ? QStringLiteral("Working out the picture with its own colours\u2026")
                       : QStringLiteral("Working out the picture with %1\u2026")
                             .arg(Count(c.colours, "colour", "colours")));
    fit_->clear();
    quality_->clear();
    return;
  }
  if (!error_.isEmpty()) {
    // Clears the previous picture, which would otherwise stand beside an error that does not
    // belong to it.
    new_->SetImage(QImage());
    size_->setText(error_);
    fit_->clear();
    quality_->clear();
    return;
  }
  // A new picture of another size takes its own size: said before anything changes.
  const QSize now = request_.now.size();
  // A width of 0 means that the outcome has no size to compare.
  if (p.width > 0 && (p.width != now.width() || p.height != now.height())) {
    sizeChange_->setText(QStringLiteral("The picture is %1 \u00d7 %2 now; it becomes %3 \u00d7 %4.")
                             .arg(now.width())
                             .arg(now.height())
                             .arg(p.width)
                             .arg(p.height));
    sizeChange_->show();
  }
  new_->SetImage(p.pixels.Width() > 0 ? PictureImage(p.pixels) : QImage());
  if (p.pixels.Width() == 0) {
    // Nothing to show: the reason says why.
    size_->setText(p.summary.empty() ? QString() : MessageText(p.summary) + QLatin1Char('.'));
  } else {
    size_->setText(QStringLiteral("%1%2; its place holds %3.")
                       .arg(Bytes(p.encodedBytes))
                       .arg(p.trueColour
                                ? QStringLiteral(" in 24-bit colour")
                                : QStringLiteral(" with ") + Count(p.colours, "colour", "colours"))
                       .arg(Bytes(p.placeBytes)));
  }
  if (p.fits) {
    fit_->setText(p.moves ? QStringLiteral("It will move to erased space.")
                          : QStringLiteral("It fits its place."));
    fit_->setStyleSheet(QStringLiteral("color: #1b6e20"));
  } else {
    // What is left to try: the ways shown above, else what Replace asks afterwards.
    const bool ways = free_->isVisible() || trueColour_->isVisible() || allowLarge_->isVisible() ||
                      (reduce_->isEnabled() && p.problem == quill::ReplaceProblem::NoRoom);
    // Reducing counts as a remaining way only when room is the problem and its box can be used;
    // the other ways count as soon as they are shown.
    fit_->setText(ways ? QStringLiteral("It does not fit as chosen: another choice above may "
                                        "make it fit.")
                       : QStringLiteral("It does not fit as chosen; Replace says what else can "
                                        "be done."));
    fit_->setStyleSheet(QStringLiteral("color: #a33"));
  }
  if (p.pixels.Width() == 0) {
    quality_->clear();
  } else if (!p.psnr) {
    // No PSNR value stands for no difference, so there is no number to print.
    quality_->setText(QStringLiteral("Quality: exact, every pixel as in the file."));
  } else {
    // The same measure and scale as the command line's --min-quality: colour under fully
    // transparent pixels does not count.
    quality_->setText(QStringLiteral("Quality: %1 of 100 (%2 PSNR against the file; 45 dB and "
                                     "above cannot be told apart).")
                          .arg(p.quality)
                          .arg(QString::fromStdString(quill::DecibelText(*p.psnr))));
  }
}
