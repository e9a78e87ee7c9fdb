/*
 * Shows the differences between two firmware images as a table, with both sides of the chosen
 * picture below it and the differing bytes outside pictures under that. The constructor fills
 * everything but the picture area once from the diff; ShowRow fills that area whenever the current
 * row changes, decoding just that row's sides. A row's number is its index in diff_.pictures, so
 * the table must keep the order in which it was filled. ComparedImages holds the file bytes, the
 * loaded images and the decoders that ShowRow reads through. The wording decides between a dialog
 * for browsing and one that asks for consent.
 */
#include "CompareDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "PreviewWidgets.h"
#include "ReplacePreview.h"
#include "Words.h"
#include "base/Text.h"

namespace {

// There is no default branch, so a compiler can warn when a new kind is not handled. A value
// outside the four falls through to an empty string.
QString KindWords(quill::PictureKind kind) {
  switch (kind) {
    case quill::PictureKind::MonoBitmap:
      return QStringLiteral("mono bitmap");
    case quill::PictureKind::TrueColour24:
      return QStringLiteral("24-bit colour");
    case quill::PictureKind::RlePalette:
      return QStringLiteral("run-length palette");
    case quill::PictureKind::PackedPalette:
      return QStringLiteral("bit-packed palette");
  }
  return {};
}

QString SizeText(const quill::PictureSide& s) {
  return QStringLiteral("%1 \u00d7 %2").arg(s.width).arg(s.height);
}

// "a", or "a \u2192 b" when the two sides differ; one side alone where the other is missing.
template <typename F>
QString Sides(const quill::PictureDifference& d, F text) {
  // At least one side must be present: when a is missing, b is read without a check. Widths of 16
  // and 20 at height 16 give "16 × 16 → 20 × 16"; equal texts are shown once.
  if (d.a && d.b) {
    const QString a = text(*d.a), b = text(*d.b);
    return a == b ? a : a + QStringLiteral(" \u2192 ") + b;
  }
  return text(d.a ? *d.a : *d.b);
}

// Added and Gone are complete answers; just Changed goes on to say what changed. With 12 differing
// pixels and moved set the text is "pixels, moved". With neither, it is "bytes", so the cell is
// never empty for a picture that is listed as changed.
QString ChangeText(const quill::PictureDifference& d) {
  using C = quill::PictureDifference::Change;
  switch (d.change) {
    case C::Added:
      return QStringLiteral("added");
    case C::Gone:
      return QStringLiteral("gone");
    case C::Changed:
      break;
  }
  QStringList what;
  if (d.pixels > 0) what << QStringLiteral("pixels");
  if (d.moved) what << QStringLiteral("moved");
  if (what.isEmpty()) what << QStringLiteral("bytes");
  return what.join(QStringLiteral(", "));
}

// All five texts go into one arg call, which replaces the places in a single pass. A percent sign
// inside which, for example, is therefore not taken for another place to fill.
QString SideText(const QString& which, const quill::PictureSide& s) {
  return QStringLiteral("%1: %2, %3 at %4, %5")
      .arg(which, SizeText(s), KindWords(s.kind), Hex8(s.address),
           Count(static_cast<long long>(s.bytes), "byte", "bytes"));
}

}  // namespace

// The bytes are moved into the members first, and loading reads the members, because the
// parameters no longer hold them. The image objects exist already through their initialisers in
// the struct. Each image is loaded before its decoder is made from it.
ComparedImages::ComparedImages(quill::FileBytes a, quill::FileBytes b)
    : fileA(std::move(a)), fileB(std::move(b)) {
  imageA->LoadFromBuffer(fileA.data(), fileA.size());
  imageB->LoadFromBuffer(fileB.data(), fileB.size());
  decodeA = std::make_unique<quill::DiffPictureDecoder>(*imageA, fileA);
  decodeB = std::make_unique<quill::DiffPictureDecoder>(*imageB, fileB);
}

namespace {

// Leaves summary and accept empty, which makes the main constructor count the differences itself
// and offer Close and "Go to picture".
CompareWording ComparedWith(const QString& otherName) {
  CompareWording w;
  w.title = QStringLiteral("Compare with %1").arg(otherName);
  w.there = otherName;
  return w;
}

}  // namespace

CompareDialog::CompareDialog(quill::ImageDiff diff, std::shared_ptr<const ComparedImages> images,
                             const QString& otherName,
                             std::function<void(std::uint32_t, std::uint32_t)> goTo,
                             QWidget* parent)
    : CompareDialog(std::move(diff), std::move(images), ComparedWith(otherName), std::move(goTo),
                    parent) {}

// The widgets are made before the signals that reach them are connected, and the first row is
// chosen last, so ShowRow finds its boxes, label and button in place.
CompareDialog::CompareDialog(quill::ImageDiff diff, std::shared_ptr<const ComparedImages> images,
                             CompareWording wording,
                             std::function<void(std::uint32_t, std::uint32_t)> goTo,
                             QWidget* parent)
    : QDialog(parent),
      diff_(std::move(diff)),
      images_(std::move(images)),
      wording_(std::move(wording)),
      goTo_(std::move(goTo)) {
  setObjectName(QStringLiteral("CompareDialog"));
  setWindowTitle(wording_.title);
  // Taken from the member, not from the parameter, which was moved from in the initialiser list.
  const QString& otherName = wording_.there;

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("CompareSummary"));
  summary_->setWordWrap(true);
  // A summary given by the caller replaces the counted one, but the sentences on pack tables and
  // file sizes below are added to either.
  QString summary = wording_.summary;
  if (summary.isEmpty()) {
    summary =
        diff_.Equal()
            ? QStringLiteral("This image and %1 are the same.").arg(otherName)
            : QStringLiteral("%1 against this image: %2; %3.")
                  .arg(otherName,
                       Count(static_cast<long long>(diff_.pictures.size()), "picture differs",
                             "pictures differ"),
                       Count(static_cast<long long>(diff_.otherBytes),
                             "byte outside pictures differs", "bytes outside pictures differ"));
  }
  if (!diff_.sameTable) {
    summary += QStringLiteral(
        " The pack tables differ: the pictures of the packs both images have are compared.");
  }
  if (diff_.sizeA != diff_.sizeB) {
    summary += QStringLiteral(" The files differ in size: %1 here, %2 there.")
                   .arg(Count(static_cast<long long>(diff_.sizeA), "byte", "bytes"),
                        Count(static_cast<long long>(diff_.sizeB), "byte", "bytes"));
  }
  summary_->setText(summary);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("CompareList"));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setHeaderLabels({QStringLiteral("Pack"), QStringLiteral("ID"), QStringLiteral("What"),
                          QStringLiteral("Pixels"), QStringLiteral("Size"), QStringLiteral("Kind"),
                          QStringLiteral("Address")});
  // Rows are added in the order of diff_.pictures and the list is not sorted; ShowRow and the go
  // lambda depend on that to get from a row back to its picture.
  for (const quill::PictureDifference& d : diff_.pictures) {
    QString id = QString::fromStdString(quill::Hex(d.id, 4));
    // occurrence counts from 0: the first picture with an ID shows the ID alone, and occurrence 1
    // shows it with "(2)".
    if (d.occurrence > 0) id += QStringLiteral(" (%1)").arg(d.occurrence + 1);
    auto* item = new QTreeWidgetItem(
        {QString::fromLatin1(d.pack.c_str()), id, ChangeText(d),
         d.change == quill::PictureDifference::Change::Changed ? QString::number(d.pixels)
                                                               : QString(),
         Sides(d, SizeText),
         Sides(d, [](const quill::PictureSide& s) { return KindWords(s.kind); }),
         Sides(d, [](const quill::PictureSide& s) { return Hex8(s.address); })});
    // Column 3 is Pixels, which is filled for changed pictures and left blank for added or gone
    // ones.
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    list_->addTopLevelItem(item);
  }
  for (int c = 0; c < list_->columnCount(); ++c) list_->resizeColumnToContents(c);

  before_ = new PictureBox(this);
  before_->setObjectName(QStringLiteral("BeforePicture"));
  after_ = new PictureBox(this);
  after_->setObjectName(QStringLiteral("AfterPicture"));
  detail_ = new QLabel(this);
  detail_->setObjectName(QStringLiteral("CompareDetail"));
  detail_->setWordWrap(true);
  auto* pictures = new QGridLayout;
  pictures->addWidget(new QLabel(wording_.here, this), 0, 0, Qt::AlignHCenter);
  pictures->addWidget(new QLabel(otherName, this), 0, 1, Qt::AlignHCenter);
  pictures->addWidget(before_, 1, 0);
  pictures->addWidget(after_, 1, 1);
  pictures->addWidget(detail_, 2, 0, 1, 2);

  other_ = new QPlainTextEdit(this);
  other_->setObjectName(QStringLiteral("CompareOtherBytes"));
  other_->setReadOnly(true);
  other_->setMaximumHeight(90);
  QStringList lines;
  for (const quill::ByteDifference& b : diff_.other) {
    // The ranges are offsets from diff_.base and end is exclusive, hence the - 1. With base
    // 0x1000, start 0x10 and end 0x14, the line reads from 0x1010 to 0x1013.
    const auto first = static_cast<std::uint32_t>(diff_.base + b.start);
    const auto last = static_cast<std::uint32_t>(diff_.base + b.end - 1);
    lines << QStringLiteral("%1 to %2: %3 in %4")
                 .arg(Hex8(first), Hex8(last),
                      Count(static_cast<long long>(b.bytes), "byte differs", "bytes differ"),
                      QString::fromLatin1(b.what.c_str()));
  }
  other_->setPlainText(lines.isEmpty() ? QStringLiteral("No byte outside pictures differs.")
                                       : lines.join(QLatin1Char('\n')));

  // An empty accept text means there is nothing to decide, so Close is enough. Both Close and
  // Cancel have the reject role and end in reject() through the connection below.
  auto* buttons = new QDialogButtonBox(
      wording_.accept.isEmpty() ? QDialogButtonBox::Close : QDialogButtonBox::Cancel, this);
  if (wording_.accept.isEmpty()) {
    goToButton_ = buttons->addButton(QStringLiteral("Go to picture"), QDialogButtonBox::ActionRole);
    goToButton_->setObjectName(QStringLiteral("CompareGoTo"));
    // Stays disabled until ShowRow meets a picture that the window's image has.
    goToButton_->setEnabled(false);
    // Also runs when a row is activated in the list, where the button's disabled state does not
    // help. So it checks for itself that a row is current, that side a exists and that goTo_ holds
    // a function; calling an empty one would throw.
    auto go = [this] {
      const int row = list_->indexOfTopLevelItem(list_->currentItem());
      if (row < 0) return;
      const quill::PictureDifference& d = diff_.pictures[static_cast<std::size_t>(row)];
      if (d.a && goTo_) goTo_(d.a->pack, d.a->index);
    };
    connect(goToButton_, &QPushButton::clicked, this, go);
    connect(list_, &QTreeWidget::itemActivated, this, go);
  } else {
    // Asked before a change, the dialog holds the window: no going to a picture from it.
    QPushButton* accept = buttons->addButton(wording_.accept, QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("CompareAccept"));
    accept->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  }
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // With no current item the index is -1, which ShowRow takes as a request to clear the picture
  // area.
  connect(list_, &QTreeWidget::currentItemChanged, this,
          [this] { ShowRow(list_->indexOfTopLevelItem(list_->currentItem())); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary_);
  layout->addWidget(list_, 2);
  layout->addLayout(pictures, 3);
  layout->addWidget(new QLabel(QStringLiteral("Bytes outside pictures"), this));
  layout->addWidget(other_);
  layout->addWidget(buttons);
  resize(640, 620);
  // Done after the connection above, so that this selection already shows the first picture. An
  // equal pair of images leaves the list without a current row.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
}

// Any row outside diff_.pictures, including -1, clears both boxes and the text and disables the
// button.
void CompareDialog::ShowRow(int row) {
  if (row < 0 || row >= static_cast<int>(diff_.pictures.size())) {
    before_->SetImage({});
    after_->SetImage({});
    detail_->clear();
    if (goToButton_ != nullptr) goToButton_->setEnabled(false);
    return;
  }
  const quill::PictureDifference& d = diff_.pictures[static_cast<std::size_t>(row)];
  // Decoded as the row is chosen; a picture that cannot be decoded shows nothing.
  auto show = [](PictureBox* box, const quill::DiffPictureDecoder& decoder,
                 const std::optional<quill::PictureSide>& side) {
    QImage image;
    // A missing side, a decoder exception and a width of 0 all leave image null. SetImage still
    // runs below, so the picture of the previous row does not stay beside the new one's text.
    if (side) {
      try {
        const quill::PngPicture picture = decoder.Decode(*side);
        if (picture.Width() > 0) image = PictureImage(picture);
      } catch (const std::exception&) {
      }
    }
    box->SetImage(image);
  };
  // Each side goes with the decoder of its own file, since its address and size describe that
  // file's bytes.
  show(before_, *images_->decodeA, d.a);
  show(after_, *images_->decodeB, d.b);
  QStringList sides;
  if (d.a) sides << SideText(wording_.hereShort, *d.a);
  if (d.b) sides << SideText(wording_.thereShort, *d.b);
  if (d.change == quill::PictureDifference::Change::Changed) {
    sides << Count(static_cast<long long>(d.pixels), "pixel differs", "pixels differ");
  }
  detail_->setText(sides.join(QStringLiteral("; ")) + QLatin1Char('.'));
  // goTo_ needs a pack and index in the window's image, so a picture found just in the other file
  // cannot be visited.
  if (goToButton_ != nullptr) goToButton_->setEnabled(d.a.has_value());
}
