/*
 * Lists the pictures changed since the image was loaded and lets the user show or revert one. The
 * owner passes the whole list to SetChanges after a change; the panel rebuilds its rows, keeps the
 * chosen picture current where it can, and swaps the list for a hint when there is none. It alters
 * no picture itself: each row carries its pack and index, which go out with PictureActivated or
 * RevertRequested.
 */
#include "ChangesPanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Both values are stored on column 0 of a row, so readers must ask that column whichever one was
// clicked.
constexpr int PackRole = Qt::UserRole + 1;
constexpr int IndexRole = Qt::UserRole + 2;

// Upper-case hex padded with zeros: 0x1A with 4 digits is 001A. A longer value is not cut.
QString Hex(std::uint32_t value, int digits) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

ChangesPanel::ChangesPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ChangesPanel"));
  empty_ = new QLabel(
      QStringLiteral("No picture changed since the image was loaded. Replace one with "
                     "Picture \u203a Replace picture\u2026 (Ctrl+R) or drop a PNG on its row."),
      this);
  empty_->setWordWrap(true);
  empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("ChangesList"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Pack"), QStringLiteral("ID"), QStringLiteral("Now at")});
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list_->setToolTip(QStringLiteral("Double-click a picture to show it"));
  revert_ = new QPushButton(QStringLiteral("Revert picture"), this);
  revert_->setObjectName(QStringLiteral("RevertPicture"));
  revert_->setToolTip(QStringLiteral("Undo every change to the chosen picture"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(revert_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(empty_);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);

  // Copies the numbers out before a signal is emitted, because a receiver may call SetChanges,
  // which deletes the item.
  auto picked = [](QTreeWidgetItem* item) {
    return std::pair{item->data(0, PackRole).toUInt(), item->data(0, IndexRole).toUInt()};
  };
  auto activate = [this, picked](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    const auto [pack, index] = picked(item);
    emit PictureActivated(pack, index);
  };
  // Enter (activated) and a double-click; showing a picture twice does no harm.
  connect(list_, &QTreeWidget::itemActivated, this, activate);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, activate);
  connect(list_, &QTreeWidget::currentItemChanged, this, &ChangesPanel::UpdateButtons);
  connect(revert_, &QPushButton::clicked, this, [this, picked] {
    if (QTreeWidgetItem* item = list_->currentItem()) {
      const auto [pack, index] = picked(item);
      emit RevertRequested(pack, index);
    }
  });
  // Puts a new panel into its empty state: hint shown, list hidden, button disabled.
  SetChanges({});
}

void ChangesPanel::SetChanges(const std::vector<quill::ChangedPictureRow>& changes) {
  // The choice is remembered by pack and index, not by pointer, since clear() deletes the items.
  // With no current row, the pair of ~0u stands for no picture.
  const QTreeWidgetItem* current = list_->currentItem();
  const std::pair<std::uint32_t, std::uint32_t> was =
      current ? std::pair{current->data(0, PackRole).toUInt(), current->data(0, IndexRole).toUInt()}
              : std::pair{~0u, ~0u};
  list_->clear();
  for (const quill::ChangedPictureRow& c : changes) {
    auto* item = new QTreeWidgetItem(list_);
    // The caption is read as Latin-1, where every byte is a character, so no caption fails to
    // convert.
    item->setText(0, QStringLiteral("%1 %2").arg(c.pack).arg(QString::fromLatin1(c.packCaption)));
    item->setText(1, Hex(c.id, 4));
    item->setText(2, Hex(c.address, 8));
    item->setData(0, PackRole, c.pack);
    item->setData(0, IndexRole, c.index);
    item->setToolTip(0, QStringLiteral("Picture %1 of pack %2 %3, row %4 of its grid")
                            .arg(Hex(c.id, 4))
                            .arg(c.pack)
                            .arg(QString::fromLatin1(c.packCaption))
                            .arg(c.index + 1));
    if (std::pair{c.pack, c.index} == was) list_->setCurrentItem(item);
  }
  // When the remembered picture is gone, for example after its revert, or none was chosen, the
  // last row becomes current, so a filled list has a picture ready to revert.
  if (list_->currentItem() == nullptr && list_->topLevelItemCount() > 0) {
    list_->setCurrentItem(list_->topLevelItem(list_->topLevelItemCount() - 1));
  }
  empty_->setVisible(changes.empty());
  list_->setVisible(!changes.empty());
  // Called directly as well as by the signal, since an empty list that stays empty changes no
  // current item.
  UpdateButtons();
}

void ChangesPanel::UpdateButtons() {
  revert_->setEnabled(list_->currentItem() != nullptr);
}
