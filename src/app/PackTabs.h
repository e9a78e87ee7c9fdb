// PageControl2's row of pack tabs, one for each of the image's packs (of at most 23); the tabs
// wrap onto further rows instead of scrolling.
#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "session/Session.h"

class QAbstractButton;
class QButtonGroup;

class PackTabs : public QWidget {
  Q_OBJECT
 public:
  explicit PackTabs(QWidget* parent = nullptr);
  void SetCaptions(const std::array<std::string, quill::PackTabCount>& captions, int active);
  QAbstractButton* Tab(int index) const;
  // The height of the tab rows after the last layout.
  int RowsHeight() const { return rowsHeight_; }

 signals:
  // The user picked a tab.
  void TabPicked(int index);
  void RowsHeightChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Relayout();
  QButtonGroup* group_;
  std::array<QAbstractButton*, quill::PackTabCount> tabs_{};
  int rowsHeight_ = 0;
};
