/*
 * Lays out a row of checkable buttons that wraps to the widget's width, and draws the tab page's
 * frame below them. SetCaptions decides which tabs show, and Relayout then places them and records
 * the height of the rows, which paintEvent uses as the frame's top edge. The constructor creates
 * every button before its first Relayout, which goes through the whole array.
 */
#include "PackTabs.h"

#include <QButtonGroup>
#include <QPainter>
#include <QStyleOption>
#include <QToolButton>

namespace {
constexpr int TabHeight = 20;
}

PackTabs::PackTabs(QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  for (int i = 0; i < quill::PackTabCount; ++i) {
    auto* tab = new QToolButton(this);
    tab->setCheckable(true);
    tab->setAutoRaise(false);
    tab->setObjectName(QStringLiteral("PackTab%1").arg(i));
    tab->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #8f8f91; border-bottom: none; border-top-left-radius: 3px;"
        " border-top-right-radius: 3px; padding: 1px 6px; background: #e4e4e4; }"
        "QToolButton:checked { background: palette(window); font-weight: bold; }"
        "QToolButton:disabled { background: transparent; border-color: #c8c8c8; }"));
    group_->addButton(tab, i);
    tabs_[static_cast<std::size_t>(i)] = tab;
  }
  connect(group_, &QButtonGroup::idClicked, this, &PackTabs::TabPicked);
  Relayout();
}

QAbstractButton* PackTabs::Tab(int index) const {
  return tabs_[static_cast<std::size_t>(index)];
}

void PackTabs::SetCaptions(const std::array<std::string, quill::PackTabCount>& captions,
                           int active) {
  for (int i = 0; i < quill::PackTabCount; ++i) {
    const std::string& caption = captions[static_cast<std::size_t>(i)];
    QAbstractButton* tab = tabs_[static_cast<std::size_t>(i)];
    tab->setText(QString::fromLatin1(caption));
    // Only the image's packs have tabs.
    tab->setHidden(caption.empty());
  }
  // The exclusive group unchecks the previous tab. idClicked answers only to clicks, so TabPicked
  // is not emitted here.
  if (active >= 0 && active < quill::PackTabCount)
    tabs_[static_cast<std::size_t>(active)]->setChecked(true);
  Relayout();
}

void PackTabs::resizeEvent(QResizeEvent*) {
  Relayout();
}

void PackTabs::Relayout() {
  int x = 2, y = 2;
  for (QAbstractButton* tab : tabs_) {
    if (tab->isHidden()) continue;
    const int w = std::max(24, tab->sizeHint().width());
    // At a width of 200, tabs of 80 start at 2 and 82; a third would end at 242, beyond 198, and
    // wraps. Without x > 2, a tab wider than the panel would leave an empty row above it.
    if (x + w > width() - 2 && x > 2) {
      x = 2;
      y += TabHeight;
    }
    tab->setGeometry(x, y, w, TabHeight);
    x += w;
  }
  const int height = y + TabHeight;
  if (height != rowsHeight_) {
    rowsHeight_ = height;
    emit RowsHeightChanged();
  }
}

void PackTabs::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionFrame frame;
  frame.initFrom(this);
  frame.rect = rect().adjusted(0, rowsHeight_, 0, 0);
  style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &p, this);
}
