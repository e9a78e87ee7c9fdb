// "Compare with…": what differs between the image in the window and another image file of the
// same firmware: the pictures that changed, added or gone, each before and after, and the
// bytes outside pictures that changed.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "compare/ImageDiff.h"
#include "firmware/FirmwareImage.h"
#include "replace/FileBytes.h"

class PictureBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

// The two images compared, kept while the dialog shows their pictures: each picture is decoded
// when its row is chosen, so that a whole theme's differences do not all sit in memory.
struct ComparedImages {
  quill::FileBytes fileA, fileB;
  std::unique_ptr<quill::FirmwareImage> imageA = std::make_unique<quill::FirmwareImage>();
  std::unique_ptr<quill::FirmwareImage> imageB = std::make_unique<quill::FirmwareImage>();
  std::unique_ptr<quill::DiffPictureDecoder> decodeA, decodeB;
  // Loads both files and prepares their decoders.
  ComparedImages(quill::FileBytes a, quill::FileBytes b);
};

// What the dialog calls the two sides and itself: by default another file compared with the
// image in the window; a patch's preview names the image as it is and with the patch, and asks
// whether to apply it.
struct CompareWording {
  QString title;
  QString summary;  // empty: what differs, counted
  QString here = QStringLiteral("This image"), there;
  QString hereShort = QStringLiteral("Here"), thereShort = QStringLiteral("There");
  QString accept;  // a button that accepts the dialog ("Apply"), with Cancel; empty: Close
};

class CompareDialog : public QDialog {
  Q_OBJECT
 public:
  // diff compares the other file (b) with the image in the window (a), both in images. goTo
  // shows a picture of the window's image (pack, index).
  CompareDialog(quill::ImageDiff diff, std::shared_ptr<const ComparedImages> images,
                const QString& otherName,
                std::function<void(std::uint32_t pack, std::uint32_t index)> goTo,
                QWidget* parent = nullptr);
  CompareDialog(quill::ImageDiff diff, std::shared_ptr<const ComparedImages> images,
                CompareWording wording,
                std::function<void(std::uint32_t pack, std::uint32_t index)> goTo,
                QWidget* parent = nullptr);
  const quill::ImageDiff& Diff() const { return diff_; }

 private:
  void ShowRow(int row);

  quill::ImageDiff diff_;
  std::shared_ptr<const ComparedImages> images_;
  CompareWording wording_;
  std::function<void(std::uint32_t, std::uint32_t)> goTo_;
  QLabel* summary_;
  QTreeWidget* list_;
  PictureBox* before_;
  PictureBox* after_;
  QLabel* detail_;
  QPlainTextEdit* other_;
  QPushButton* goToButton_ = nullptr;  // none when the dialog asks before a change
};
