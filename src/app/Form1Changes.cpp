// The window's undo, redo and "Changes" panel: changed pictures marked wherever they show.
#include <QAction>
#include <QDockWidget>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "ChangesPanel.h"
#include "Form1.h"
#include "GalleryPage.h"
#include "GridModel.h"
#include "session/CatalogueCommands.h"
#include "session/CurrentRow.h"

namespace {

QString Latin1Text(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void Form1::BuildChanges() {
  editMenu_ = new QMenu(QStringLiteral("Edit"), this);
  editMenu_->setObjectName(QStringLiteral("EditMenu"));
  menuBar()->insertMenu(pictureMenu_->menuAction(), editMenu_);
  undo1_ = editMenu_->addAction(QStringLiteral("Undo"));
  undo1_->setObjectName(QStringLiteral("Undo1"));
  undo1_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  connect(undo1_, &QAction::triggered, this, &Form1::Undo1Click);
  redo1_ = editMenu_->addAction(QStringLiteral("Redo"));
  redo1_->setObjectName(QStringLiteral("Redo1"));
  redo1_->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  connect(redo1_, &QAction::triggered, this, &Form1::Redo1Click);
  editMenu_->addSeparator();

  changesPanel_ = new ChangesPanel;
  changesDock_ = new QDockWidget(QStringLiteral("Changes"), this);
  changesDock_->setObjectName(QStringLiteral("ChangesDock"));
  changesDock_->setWidget(changesPanel_);
  changesDock_->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, changesDock_);
  changesDock_->hide();
  QAction* show = changesDock_->toggleViewAction();
  show->setObjectName(QStringLiteral("ShowChanges"));
  show->setText(QStringLiteral("Changes"));
  editMenu_->addAction(show);
  connect(changesPanel_, &ChangesPanel::PictureActivated, this, &Form1::GoToPicture);
  connect(changesPanel_, &ChangesPanel::RevertRequested, this, &Form1::RevertPicture);
}

void Form1::RefreshChanges() {
  const std::vector<int> rows = quill::ChangedRows(*session_);
  gridModel_->SetChangedRows(QSet<int>(rows.begin(), rows.end()));
  gallery_->SetChangedRows(rows);
  const auto changes = quill::ChangedPictures(*session_);
  changesPanel_->SetChanges(changes);
  if (!changes.empty() && !changesShownOnce_) {
    changesShownOnce_ = true;
    changesDock_->show();
  }
  const std::string undo = history_.UndoText(*session_);
  const std::string redo = history_.RedoText(*session_);
  undo1_->setEnabled(!undo.empty());
  undo1_->setText(undo.empty() ? QStringLiteral("Undo")
                               : QStringLiteral("Undo ") + Latin1Text(undo));
  redo1_->setEnabled(!redo.empty());
  redo1_->setText(redo.empty() ? QStringLiteral("Redo")
                               : QStringLiteral("Redo ") + Latin1Text(redo));
}

void Form1::Undo1Click() {
  const QString what = Latin1Text(history_.UndoText(*session_));
  bool done = false;
  if (Run([&] { done = history_.Undo(*session_); }, GridCells) && done) {
    Say(QStringLiteral("Undid the %1").arg(what));
  }
}

void Form1::Redo1Click() {
  const QString what = Latin1Text(history_.RedoText(*session_));
  bool done = false;
  if (Run([&] { done = history_.Redo(*session_); }, GridCells) && done) {
    Say(QStringLiteral("Redid the %1").arg(what));
  }
}

void Form1::RevertPicture(std::uint32_t pack, std::uint32_t index) {
  bool done = false;
  if (Run([&] { done = history_.Revert(*session_, pack, index); }, GridCells) && done) {
    Say(QStringLiteral("Picture %1 of pack %2 is as it was loaded again (Ctrl+Z brings the "
                       "change back)")
            .arg(index)
            .arg(pack));
  }
}

void Form1::GoToPicture(std::uint32_t pack, std::uint32_t index) {
  if (static_cast<int>(pack) != session_->activeTab) PageControl2Change(static_cast<int>(pack));
  const int row = static_cast<int>(index) + 1;
  if (quill::IsListedRow(*session_, row)) StringGrid1SelectCell(row);
}
