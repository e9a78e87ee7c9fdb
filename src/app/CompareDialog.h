// "Compare with…": what differs between the image in the window and another image file of the
// same firmware: the pictures that changed, added or gone, each before and after, and the
// bytes outside pictures that changed.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "compare/ImageDiff.h"

class PictureBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class CompareDialog : public QDialog {
  Q_OBJECT
 public:
  // diff compares the other file (b) with the image in the window (a); pictures kept. goTo
  // shows a picture of the window's image (pack, index).
  CompareDialog(quill::ImageDiff diff, const QString& otherName,
                std::function<void(std::uint32_t pack, std::uint32_t index)> goTo,
                QWidget* parent = nullptr);
  const quill::ImageDiff& Diff() const { return diff_; }

 private:
  void ShowRow(int row);

  quill::ImageDiff diff_;
  std::function<void(std::uint32_t, std::uint32_t)> goTo_;
  QLabel* summary_;
  QTreeWidget* list_;
  PictureBox* before_;
  PictureBox* after_;
  QLabel* detail_;
  QPlainTextEdit* other_;
  QPushButton* goToButton_;
};
