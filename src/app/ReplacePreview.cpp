#include "ReplacePreview.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "Dialogs.h"
#include "PreviewWidgets.h"
#include "Words.h"
#include "base/Error.h"
#include "base/Text.h"

namespace {

QString Bytes(std::uint32_t n) {
  return QLocale::c().toString(static_cast<qulonglong>(n)) +
         (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

}  // namespace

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
  const int zoom = std::max(1, std::min(width() / image_.width(), height() / image_.height()));
  const QSize size = image_.width() * zoom <= width() && image_.height() * zoom <= height()
                         ? image_.size() * zoom
                         : image_.size().scaled(this->size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  DrawCheckerboard(p, target);
  p.drawImage(target, image_);
  p.setPen(palette().color(QPalette::Mid));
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
  colours_->setKeyboardTracking(false);
  auto* count = new QHBoxLayout;
  count->addWidget(reduce_);
  count->addWidget(colours_);
  count->addWidget(new QLabel(QStringLiteral("colours"), this));
  count->addStretch(1);

  size_ = new QLabel(this);
  size_->setObjectName(QStringLiteral("PreviewSize"));
  fit_ = new QLabel(this);
  fit_->setObjectName(QStringLiteral("PreviewFit"));
  fit_->setWordWrap(true);
  quality_ = new QLabel(this);
  quality_->setObjectName(QStringLiteral("PreviewQuality"));
  quality_->setWordWrap(true);
  size_->setWordWrap(true);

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
  layout->addLayout(count);
  layout->addWidget(size_);
  layout->addWidget(fit_);
  layout->addWidget(quality_);
  layout->addWidget(buttons);
  resize(440, 420);

  // First the picture with its own colours: that says how many it has, and so what the
  // count offers (see Finished).
  reduce_->setEnabled(false);
  colours_->setEnabled(false);
  connect(reduce_, &QCheckBox::toggled, this, [this](bool on) {
    colours_->setEnabled(on);
    Compute(Colours());
  });
  connect(colours_, &QSpinBox::valueChanged, this, [this] { Compute(Colours()); });
  Compute(0);
}

ReplacePreviewDialog::~ReplacePreviewDialog() {
  if (worker_.joinable()) worker_.join();
}

void ReplacePreviewDialog::Compute(int colours) {
  computing_ = true;
  computingColours_ = colours;
  Update();
  if (!worker_.joinable()) Start(colours);
}

void ReplacePreviewDialog::Start(int colours) {
  startedColours_ = colours;
  // The worker hands its outcome over under the lock, then tells the dialog, which lives
  // until the worker has ended (its destructor waits).
  auto job = std::make_shared<Job>();
  job_ = job;
  worker_ = std::thread([this, job, preview = request_.preview, colours] {
    Outcome outcome;
    try {
      outcome.preview = preview(colours);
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
    QMetaObject::invokeMethod(this, &ReplacePreviewDialog::WorkerDone, Qt::QueuedConnection);
  });
}

void ReplacePreviewDialog::WorkerDone() {
  worker_.join();
  Outcome outcome;
  {
    const std::lock_guard<std::mutex> lock(job_->mutex);
    outcome = std::move(job_->outcome);
  }
  // One count at a time: the latest choice follows once the count in hand is done.
  if (startedColours_ != computingColours_) {
    Start(computingColours_);
    return;
  }
  Finished(computingColours_, outcome);
}

void ReplacePreviewDialog::Finished(int colours, const Outcome& outcome) {
  shown_ = outcome.preview;
  error_ = outcome.error;
  computing_ = false;
  if (ownColours_ < 0 && colours == 0) {
    ownColours_ = error_.isEmpty() ? shown_.pictureColours : 0;
    const bool tooMany = ownColours_ > 256;
    const QSignalBlocker quietCount(colours_), quietReduce(reduce_);
    colours_->setValue(tooMany ? 256 : std::max(2, ownColours_ - 1));
    reduce_->setChecked(tooMany);
    reduce_->setEnabled(!tooMany && error_.isEmpty());
    colours_->setEnabled(tooMany);
    if (tooMany) {
      Compute(256);
      return;
    }
  }
  Update();
}

int ReplacePreviewDialog::Colours() const {
  return reduce_->isChecked() ? colours_->value() : 0;
}

void ReplacePreviewDialog::SetColours(int colours) {
  if (colours == 0) {
    reduce_->setChecked(false);
    return;
  }
  reduce_->setChecked(true);
  colours_->setValue(colours);
}

void ReplacePreviewDialog::Update() {
  const quill::ReplacementPreview& p = shown_;
  replace_->setEnabled(error_.isEmpty() && !computing_);
  if (computing_) {
    // The picture shown so far stays until the new one is ready.
    size_->setText(computingColours_ == 0
                       ? QStringLiteral("Working out the picture with its own colours\u2026")
                       : QStringLiteral("Working out the picture with %1\u2026")
                             .arg(Count(computingColours_, "colour", "colours")));
    fit_->clear();
    quality_->clear();
    return;
  }
  if (!error_.isEmpty()) {
    new_->SetImage(QImage());
    size_->setText(error_);
    fit_->clear();
    quality_->clear();
    return;
  }
  new_->SetImage(p.pixels.Width() > 0 ? PictureImage(p.pixels) : QImage());
  if (p.pixels.Width() == 0) {
    size_->setText(QStringLiteral("The picture has %1 colours; the firmware holds at most 256.")
                       .arg(ownColours_ > 256 ? QStringLiteral("more than 256")
                                              : QString::number(ownColours_)));
  } else {
    size_->setText(QStringLiteral("%1 with %2; its place holds %3.")
                       .arg(Bytes(p.encodedBytes))
                       .arg(Count(p.colours, "colour", "colours"))
                       .arg(Bytes(p.placeBytes)));
  }
  if (p.fits) {
    fit_->setText(p.moves ? QStringLiteral("It will move to erased space.")
                          : QStringLiteral("It fits its place."));
    fit_->setStyleSheet(QStringLiteral("color: #1b6e20"));
  } else {
    fit_->setText(
        QStringLiteral("It does not fit as it is: after Replace you can choose fewer "
                       "colours or erased space."));
    fit_->setStyleSheet(QStringLiteral("color: #a33"));
  }
  if (p.pixels.Width() == 0) {
    quality_->clear();
  } else if (!p.psnr) {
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
