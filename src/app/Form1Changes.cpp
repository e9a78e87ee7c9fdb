// The window's undo, redo and "Changes" panel: changed pictures marked wherever they show.
#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeySequence>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTimer>
#include <map>

#include "ChangesPanel.h"
#include "CompareDialog.h"
#include "Form1.h"
#include "GalleryPage.h"
#include "GridModel.h"
#include "PngDrop.h"
#include "Words.h"
#include "base/Error.h"
#include "base/Files.h"
#include "base/Text.h"
#include "compare/ImageDiff.h"
#include "export/ExportFolder.h"
#include "firmware/FirmwareImage.h"
#include "patch/PatchApply.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/CurrentRow.h"
#include "session/ImportCommands.h"
#include "session/ReplaceCommands.h"

// Builds the Edit menu, the Changes dock, the PNG drop targets and the folder import action, and
// carries out undo, redo, revert, folder import, image comparison and patching. The menus, the
// save action, the grid and the gallery must exist before BuildChanges runs, since it inserts into
// them or attaches to them. Long work goes through RunInBackground and fills local results,
// working on a copied session or only reading the window's editor. The window's image is changed
// afterwards, inside Run, with history_ recording the step or replaying one. The busy_ flag keeps
// the commands from starting while such work runs, and RefreshChanges brings the marks, the panel
// and the menu texts up to date.
void Form1::BuildChanges() {
  editMenu_ = new QMenu(QStringLiteral("Edit"), this);
  editMenu_->setObjectName(QStringLiteral("EditMenu"));
  // insertMenu puts the new menu in front of the given action, so Edit stands just before the
  // picture menu.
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

  // Made without a parent: setWidget below hands the panel to the dock, which then owns it.
  changesPanel_ = new ChangesPanel;
  changesDock_ = new QDockWidget(QStringLiteral("Changes"), this);
  changesDock_->setObjectName(QStringLiteral("ChangesDock"));
  changesDock_->setWidget(changesPanel_);
  changesDock_->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, changesDock_);
  // Starts hidden; RefreshChanges opens it when the first change appears.
  changesDock_->hide();
  // The dock's own action is used for the menu entry, so its check mark follows the dock even when
  // the user closes it by its title bar.
  QAction* show = changesDock_->toggleViewAction();
  show->setObjectName(QStringLiteral("ShowChanges"));
  show->setText(QStringLiteral("Changes"));
  editMenu_->addAction(show);
  connect(changesPanel_, &ChangesPanel::PictureActivated, this, &Form1::GoToPicture);
  connect(changesPanel_, &ChangesPanel::RevertRequested, this, &Form1::RevertPicture);

  // A PNG dropped on a row or a thumbnail replaces that picture.
  auto listed = [this](int row) { return quill::IsListedRow(*session_, row) ? row : 0; };
  // Rows count from 1 here while the view's indexes count from 0, so the first line gives 1. That
  // leaves 0 free to mean that there is no picture under the pointer, which both drop targets also
  // return for a row that is not listed.
  auto* onGrid = new PngDropTarget(stringGrid1_, [this, listed](const QPoint& at) {
    const QModelIndex index = stringGrid1_->indexAt(at);
    return index.isValid() ? listed(index.row() + 1) : 0;
  });
  // A gallery index is only a position among the thumbnails, so the row comes from the model's
  // entry instead of from adding 1 as the grid does.
  auto* onGallery = new PngDropTarget(gallery_->View(), [this, listed](const QPoint& at) {
    const QModelIndex index = gallery_->View()->indexAt(at);
    return index.isValid() ? listed(gallery_->Model()->At(index.row()).row) : 0;
  });
  for (PngDropTarget* target : {onGrid, onGallery}) {
    connect(target, &PngDropTarget::PngDropped, this, [this](int row, const QString& png) {
      // After the drop has ended, so that the dialogs do not stand inside it.
      QTimer::singleShot(0, this, [this, row, png] {
        // Checked a second time because the listing may have changed between the drop and this
        // later turn of the event loop.
        if (!quill::IsListedRow(*session_, row)) return;
        // The row is selected first, so that the user sees the picture the dialogs are about.
        StringGrid1SelectCell(row);
        ReplaceRowWithPng(row, LocalPath(png));
      });
    });
  }

  QAction* import = importFolder1_ = new QAction(QStringLiteral("Import folder\u2026"), this);
  import->setObjectName(QStringLiteral("ImportFolder1"));
  import->setToolTip(
      QStringLiteral("Replace every picture whose PNG was changed in a folder "
                     "that \"Export every pack\" wrote"));
  connect(import, &QAction::triggered, this, &Form1::ImportFolder1Click);
  filleMenu_->insertAction(saveImageAs1_, import);
}

// Imports in three stages: the background run edits a copy of the session, the outcome is then
// sorted into cancelled, failed, nothing placeable, partly placeable or fully placeable, and only
// then does the window's editor take over the copy's state. Each return before that last stage
// leaves the image as it was.
void Form1::ImportFolder1Click() {
  if (busy_) return;
  if (!session_->imageEditor) {
    dialogs_->ShowError(this, "There is no image to import into: open one with Load RAW first.");
    return;
  }
  const auto dir = dialogs_->ChooseFolder(
      this, QStringLiteral("Import folder: the PNGs of an export of every pack"), ExportStart());
  if (!dir) return;
  // As quillrake-cli import --fit --free --keep-going: each edited picture at the best quality
  // its place allows down to the floor, moved into free space otherwise; what cannot be placed
  // is listed, and the user says whether the rest goes in.
  quill::ImportOptions options;
  options.replace.fit = true;
  options.replace.free = true;
  options.keepGoing = true;
  // The import reads and places every picture beside the window, on a copy of the image with
  // an editor of its own, so that browsing goes on and Cancel or a refusal leaves the image
  // as it was. The window's editor is only read meanwhile: nothing changes it while work runs.
  std::unique_ptr<quill::Session> copy = session_->CopyForWork();
  // Holding a shared pointer keeps the editor and its file bytes alive for as long as the work
  // reads them; const keeps the work from changing it through this pointer.
  const std::shared_ptr<const quill::ImageEditor> editor = session_->imageEditor;
  // The state is taken before the work starts, so the copy begins with the changes already made in
  // the window and the import adds to them.
  const quill::EditorState state = editor->State();
  quill::ImportResult result;
  bool cancelled = false;
  std::map<std::string, int> packOfFolder;
  // Maps each export folder's name back to its tab, so that progress can show which pack is being
  // read. Tabs without a caption get no entry.
  for (int j = 0; j < quill::PackTabCount; ++j) {
    const std::string& caption = session_->tabCaptions[static_cast<std::size_t>(j)];
    if (!caption.empty()) packOfFolder[quill::PackFolderName(j, caption)] = j;
  }
  const std::string error = RunInBackground(
      QStringLiteral("Importing %1").arg(ShownPath(*dir)),
      [&](quill::Session* s) {
        // The copy gets a new editor built from the same path and file bytes, and Restore then
        // lays the captured changes over its image. The copy therefore starts level with the
        // window but shares no editor with it.
        quill::FirmwareImage original(s->image.Size());
        original.LoadFromBuffer(editor->File().data(), editor->File().size());
        s->imageEditor = std::make_shared<quill::ImageEditor>(
            editor->Path(), std::span<const std::uint8_t>(editor->File()), original);
        s->imageEditor->Restore(s->image, state);
        // Set here and not with the other options because the cancel state belongs to the session
        // that does the work.
        options.replace.cancel = s->cancel;
        result = quill::ImportExportFolder(
            *s, *dir, options,
            [s, &packOfFolder](const std::string& folder) {
              // Throwing is how a cancel leaves the import from inside this callback; the
              // exception ends the whole run, so no partly imported copy is taken over.
              if (s->Cancelled()) throw quill::QuillError("The import was cancelled");
              // A folder that matches no caption is shown under tab 0; this only affects the
              // progress display.
              s->activeTab = packOfFolder.count(folder) != 0 ? packOfFolder.at(folder) : 0;
              s->ProgressChanged();
            },
            [s](const quill::PlanProgress& p) {
              // The planning stage reports counts for the whole import, so the tab is set to -1,
              // which is no tab's index.
              s->activeTab = -1;
              s->progress.max = static_cast<int>(p.total);
              s->progress.position = static_cast<int>(p.done);
              s->ProgressChanged();
            });
      },
      ImportProgress(), copy.get(), &cancelled,
      QStringLiteral("Cancelling: the image stays as it was\u2026"));
  // Tested before the error text, because a cancel also ends the work with an exception and should
  // be told as a cancel, not shown as a failure.
  if (cancelled) {
    Say(QStringLiteral("Import from %1 cancelled; nothing changed").arg(ShownPath(*dir)));
    return;
  }
  if (!error.empty()) {
    dialogs_->ShowError(this, error);
    Say(QStringLiteral("Nothing imported from %1").arg(ShownPath(*dir)));
    return;
  }
  // What is left to do, and what the manifest told.
  QString todo;
  // Collected once and used in three places: the report when nothing fits, the question about a
  // partial import, and the final report.
  for (const quill::ImportResult::Refused& r : result.refused) {
    todo += QStringLiteral("\n  %1: %2")
                .arg(ShownPath(r.file), MessageText(quill::WindowReasonText(r.reason)));
  }
  QString notes;
  if (!result.manifestNote.empty())
    notes += QStringLiteral("\n") + MessageText(result.manifestNote);
  if (result.manifestUsed) {
    notes += QStringLiteral(
        "\nOnly the PNGs edited since the export were taken (the folder's manifest says which).");
  }
  for (const std::string& f : result.changedInImage) {
    notes += QStringLiteral("\n  %1: changed here since the export, its PNG not edited: kept")
                 .arg(ShownPath(f));
  }
  // A conflict keeps the window's version of the picture and is only noted; it is counted neither
  // as replaced nor as refused.
  for (const quill::ImportResult::Conflict& c : result.conflicts) {
    notes += QStringLiteral(
                 "\n  %1: changed here since the export and edited in its PNG too: "
                 "kept as it is here")
                 .arg(ShownPath(c.file));
  }
  // Counts the pictures the import tried to place. With 5 replaced and 2 refused it is 7, and the
  // question below reads "5 of 7 edited pictures fit. Import the 5 that fit and list the rest?",
  // since arg fills both %1 markers with the same number.
  const std::size_t edited = result.replaced.size() + result.refused.size();
  if (!result.refused.empty()) {
    // With nothing to put in there is no choice to offer, so the list is shown and no history step
    // is recorded.
    if (result.replaced.empty()) {
      dialogs_->ShowReport(this, QStringLiteral("Import folder"),
                           (edited == 1 ? QStringLiteral("The edited picture cannot be placed; "
                                                         "nothing changed. To do:")
                                        : QStringLiteral("None of the %1 edited pictures can be "
                                                         "placed; nothing changed. To do:")
                                              .arg(edited)) +
                               todo + notes);
      Say(QStringLiteral("Nothing imported from %1").arg(ShownPath(*dir)));
      return;
    }
    const bool one = result.replaced.size() == 1;
    const QString go = one ? QStringLiteral("Import the one that fits")
                           : QStringLiteral("Import the %1 that fit").arg(result.replaced.size());
    const QString question =
        one ? QStringLiteral("1 of %1 edited pictures fits. Import it and list the rest?")
                  .arg(edited)
            : QStringLiteral(
                  "%1 of %2 edited pictures fit. Import the %1 that fit and list the "
                  "rest?")
                  .arg(result.replaced.size())
                  .arg(edited);
    // The copy already holds the pictures that fit, so declining simply drops it.
    if (!dialogs_->AskPartial(this, question, QStringLiteral("Left to do:") + todo, go)) {
      Say(QStringLiteral("Nothing imported from %1").arg(ShownPath(*dir)));
      return;
    }
  }
  // The copy's changes become one step of the window's image; the pack and row the user is on
  // are listed again with them.
  const int row = session_->grid.CurrentRow();
  Run(
      [&] {
        // Everything goes in within one Record call, so a single undo takes back the whole import
        // however many pictures it replaced.
        history_.Record(
            *session_, "import of " + QFileInfo(ShownPath(*dir)).fileName().toStdString(), [&] {
              if (result.replaced.empty()) return;
              // This replaces the editor's whole state instead of merging into it. Earlier changes
              // survive because the copy started from them, and that holds only as long as the
              // window's editor has not changed since the state was taken.
              session_->imageEditor->Restore(session_->image, copy->imageEditor->State());
              session_->changedSinceSave = true;
              // With no pack open there is no listing to rebuild. Otherwise the list is made anew
              // and the row is selected again only if it still exists.
              if (!session_->currentPack) return;
              quill::ListPictures(*session_);
              if (quill::IsListedRow(*session_, row)) quill::SelectPictureRow(*session_, row);
            });
      },
      Listing);
  const std::size_t n = result.replaced.size();
  QString report = QStringLiteral("Replaced %1, %2 unchanged, %3 skipped")
                       .arg(Count(static_cast<long long>(n), "picture", "pictures"))
                       .arg(result.unchanged)
                       .arg(result.skipped.size());
  if (!result.refused.empty())
    report += QStringLiteral(", %1 left to do").arg(result.refused.size());
  // The status line gets only the counts and the folder; the lines for single pictures are added
  // to the report afterwards.
  Say(report + QStringLiteral(" from ") + ShownPath(*dir));
  // The address is formatted on its own so that toUpper touches only the hex digits: 0x1A2B0
  // becomes 0001A2B0. The quality and its decibel figure are given only where the stored picture
  // is not exact.
  for (const quill::ImportResult::Replaced& r : result.replaced) {
    report += QStringLiteral("\n  %1: %2 %3 %4, %5")
                  .arg(ShownPath(r.file))
                  .arg(Count(r.encodedBytes, "byte", "bytes"))
                  .arg(r.moved ? QStringLiteral("moved to") : QStringLiteral("in place at"))
                  .arg(QStringLiteral("%1").arg(r.address, 8, 16, QLatin1Char('0')).toUpper())
                  .arg(r.exact ? QStringLiteral("exact")
                               : QStringLiteral("quality %1 (%2)")
                                     .arg(r.quality)
                                     .arg(QString::fromStdString(quill::DecibelText(r.psnr))));
  }
  if (!todo.isEmpty()) report += QStringLiteral("\nLeft to do:") + todo;
  for (const std::string& p : result.skipped)
    report += QStringLiteral("\n  skipped ") + ShownPath(p);
  report += notes;
  // These pictures were not asked for by the user but changed in looks through the import, so they
  // are listed with their ID as four hex digits, 0x2F as 002F.
  for (const quill::SideEffect& e : result.sideEffects) {
    report += QStringLiteral("\n  %1 of pack %2 looks different now (%3)")
                  .arg(QStringLiteral("%1").arg(e.id, 4, 16, QLatin1Char('0')).toUpper())
                  .arg(e.pack)
                  .arg(Count(e.pixels, "pixel", "pixels"));
  }
  dialogs_->ShowReport(this, QStringLiteral("Import folder"), report);
}

// Pushes the current changes to everything that shows them: the grid, the gallery, the panel and
// the undo and redo entries. All of it is worked out anew from the session and the history, so
// calling it more than once does no harm.
void Form1::RefreshChanges() {
  const std::vector<int> rows = quill::ChangedRows(*session_);
  gridModel_->SetChangedRows(QSet<int>(rows.begin(), rows.end()));
  gallery_->SetChangedRows(rows);
  const auto changes = quill::ChangedPictures(*session_);
  changesPanel_->SetChanges(changes);
  // The dock opens by itself only once. If the user closes it after that, further changes leave it
  // closed.
  if (!changes.empty() && !changesShownOnce_) {
    changesShownOnce_ = true;
    changesDock_->show();
  }
  // An empty text means there is no such step, so the same string decides both whether the entry
  // is enabled and what it is called.
  const std::string undo = history_.UndoText(*session_);
  const std::string redo = history_.RedoText(*session_);
  // Nothing changes the image while long work reads it.
  undo1_->setEnabled(!undo.empty() && !busy_);
  undo1_->setText(undo.empty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + Latin1(undo));
  redo1_->setEnabled(!redo.empty() && !busy_);
  redo1_->setText(redo.empty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + Latin1(redo));
}

void Form1::Undo1Click() {
  if (busy_) return;
  // Read before the undo, because afterwards the history would name the step before it.
  const QString what = Latin1(history_.UndoText(*session_));
  bool done = false;
  // Two conditions guard the message: Run must succeed, and the history must report that it really
  // undid something.
  if (Run([&] { done = history_.Undo(*session_); }, GridCells) && done) {
    Say(QStringLiteral("Undid the %1").arg(what));
  }
}

void Form1::Redo1Click() {
  if (busy_) return;
  // Taken before the redo for the same reason as in Undo1Click: the step moves on once it is done.
  const QString what = Latin1(history_.RedoText(*session_));
  bool done = false;
  if (Run([&] { done = history_.Redo(*session_); }, GridCells) && done) {
    Say(QStringLiteral("Redid the %1").arg(what));
  }
}

// Takes one picture back to its loaded form through the history, so the revert is itself a step
// that can be undone.
void Form1::RevertPicture(std::uint32_t pack, std::uint32_t index) {
  if (busy_) return;
  // Named by its ID and its pack's name, as the grid and the tabs show them.
  QString picture = QStringLiteral("Picture %1 of pack %2").arg(index).arg(pack);
  // The ID and caption are looked up before the revert, since the picture leaves the list of
  // changed ones with it. If it is not found, the message falls back to the plain index and pack
  // number.
  for (const quill::ChangedPictureRow& c : quill::ChangedPictures(*session_)) {
    if (c.pack == pack && c.index == index) {
      picture = QStringLiteral("Picture %1 of pack %2 %3")
                    .arg(QStringLiteral("%1").arg(c.id, 4, 16, QLatin1Char('0')).toUpper())
                    .arg(pack)
                    .arg(Latin1(c.packCaption));
    }
  }
  bool done = false;
  if (Run([&] { done = history_.Revert(*session_, pack, index); }, GridCells) && done) {
    Say(picture + QStringLiteral(" is as it was loaded again (Ctrl+Z brings the change back)"));
  }
}

// Shows a picture by switching to its pack's tab, if another is active, and then selecting its
// row. The tab comes first because rows are checked against the pack now listed. The index counts
// from 0 and rows from 1, so index 41 is row 42.
void Form1::GoToPicture(std::uint32_t pack, std::uint32_t index) {
  if (static_cast<int>(pack) != session_->activeTab) PageControl2Change(static_cast<int>(pack));
  const int row = static_cast<int>(index) + 1;
  if (quill::IsListedRow(*session_, row)) StringGrid1SelectCell(row);
}

// Compares the window's image with another file without changing either. It asks only for a loaded
// image, not for an editor, and opens the result in a window of its own.
void Form1::CompareWithImage() {
  if (busy_) return;
  if (!imageLoaded_) {
    dialogs_->ShowError(this, "There is no image to compare: open one with Load RAW first.");
    return;
  }
  const auto path = dialogs_->OpenRaw(this, LocalPath(QFileInfo(shownFile_).absolutePath()));
  if (!path) return;
  const QString name = QFileInfo(ShownPath(*path)).fileName();
  // This image as it now stands: its file with the window's changes over it. Nothing changes
  // the editor while the work runs.
  const std::shared_ptr<const quill::ImageEditor> editor = session_->imageEditor;
  const std::string here = LocalPath(shownFile_);
  quill::ImageDiff diff;
  std::shared_ptr<const ComparedImages> images;
  // Writes its results into the locals above, which are read only once RunInBackground has
  // returned. The session it is handed goes unnamed because the work needs just the editor and the
  // two paths.
  auto compare = [&](quill::Session*) {
    auto both = std::make_shared<const ComparedImages>(
        editor ? editor->CurrentFile() : quill::ImageEditor::ReadImageFile(here),
        quill::ImageEditor::ReadImageFile(*path));
    // A is this image and B the chosen one, the same order in which both files were given to
    // ComparedImages.
    diff = quill::DiffImages(*both->imageA, both->fileA, *both->imageB, both->fileB);
    images = std::move(both);
  };
  const std::string error =
      RunInBackground(QStringLiteral("Comparing with %1").arg(name), compare, {});
  if (!error.empty()) {
    dialogs_->ShowError(this, error);
    return;
  }
  Say(diff.Equal() ? QStringLiteral("%1 is the same as this image").arg(name)
                   : QStringLiteral("%1 differs from this image in %2")
                         .arg(name, Count(static_cast<long long>(diff.pictures.size()), "picture",
                                          "pictures")));
  // Allocated on the heap because it outlives this method: show does not wait, and the
  // delete-on-close attribute set below frees it.
  auto* dialog = new CompareDialog(
      std::move(diff), std::move(images), name,
      [this, compared = session_.get()](std::uint32_t pack, std::uint32_t index) {
        // The dialog stays open beside the window: the image may have been closed meanwhile.
        if (busy_) return;
        // The remembered session pointer is only compared, never followed, so it does not matter
        // that the session may be gone. The pack number is checked as well, because it is used as
        // a tab index and the other file may hold more packs than there are tabs.
        if (session_.get() != compared || pack >= static_cast<std::uint32_t>(quill::PackTabCount)) {
          Say(QStringLiteral("The image compared is no longer the one shown"));
          return;
        }
        GoToPicture(pack, index);
      },
      this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

// Works in the order read, check, try on a copy, preview, confirm, apply. The window's image is
// touched only in the last step, so a bad file, a mismatch or a refusal by the user leaves it
// unchanged.
void Form1::ApplyPatchFile() {
  if (busy_ || !session_->imageEditor) return;
  const auto path = dialogs_->OpenPatch(this, LocalPath(QFileInfo(shownFile_).absolutePath()));
  if (!path) return;
  const QString name = QFileInfo(ShownPath(*path)).fileName();
  // Read and checked against the image as it now stands, and what it would change worked out,
  // beside the window; nothing changes the editor meanwhile.
  const std::shared_ptr<const quill::ImageEditor> editor = session_->imageEditor;
  quill::Patch patch;
  quill::PatchCheck check;
  bool revert = false;
  quill::ImageDiff diff;
  std::shared_ptr<const ComparedImages> images;
  quill::PreparedPatch prepared;
  auto read = [&](quill::Session*) {
    const std::vector<std::uint8_t> text = quill::ReadFileLimited(*path, quill::MaxTextFileBytes);
    patch = quill::ParsePatchText(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    // The exception ends the work and its text reaches the user as the reason in the "cannot be
    // applied" message below.
    if (patch.lines.empty()) throw quill::QuillError("It holds no patch lines (AAAAAAAA: OLD NEW)");
    quill::FileBytes now = editor->CurrentFile();
    // The last argument gives the direction: false checks for applying the patch, true for taking
    // it back.
    check = quill::CheckPatch(patch, now, editor->Base(), false);
    // A patch that is there already can be taken back.
    if (check.mismatchCount > 0 && check.writtenAlready == patch.lines.size()) {
      // Tried only if every line is already written. For a patch of 3 lines with all 3 written,
      // the reverse check is made, and if it finds no mismatch the command becomes a take-back.
      // With only 2 of the 3 written the forward mismatches stand and are reported.
      const quill::PatchCheck back = quill::CheckPatch(patch, now, editor->Base(), true);
      if (back.mismatchCount == 0) {
        // The forward result is replaced too; otherwise its mismatches would stop the work at the
        // next test.
        check = back;
        revert = true;
      }
    }
    // A mismatch is not an error here: the work ends normally, with the diff and the prepared
    // patch left empty, and the list is shown after the run.
    if (check.mismatchCount > 0) return;
    // The patch is tried on a second set of bytes. This copy has to be made before "now" is moved
    // into the comparison as the unpatched side.
    std::vector<std::uint8_t> bytes(now.data(), now.data() + now.size());
    quill::ApplyPatch(patch, bytes, editor->Base(), revert);
    auto both = std::make_shared<const ComparedImages>(std::move(now), quill::FileBytes(bytes));
    diff = quill::DiffImages(*both->imageA, both->fileA, *both->imageB, both->fileB);
    images = std::move(both);
    // Worked out in the background so that applying it later is one short step; the const editor
    // is only read for it.
    prepared = editor->PreparePatch(patch, revert);
  };
  const std::string error = RunInBackground(QStringLiteral("Reading %1").arg(name), read, {});
  if (!error.empty()) {
    dialogs_->ShowError(
        this, name.toStdString() + " cannot be applied: " + error + "\n\nNothing was changed.");
    return;
  }
  const std::size_t lines = patch.lines.size();
  if (check.mismatchCount > 0) {
    std::string text =
        name.toStdString() + " does not match this image: " +
        Count(static_cast<long long>(check.mismatchCount), "line finds", "lines find")
            .toStdString() +
        " other bytes than it expects (of " + std::to_string(lines) + "):";
    for (const quill::PatchMismatch& m : check.mismatches) {
      text += '\n';
      text += quill::MismatchText(m);
    }
    // The list can be shorter than the count. With 25 mismatches and 20 of them listed, the dots
    // show that there are more.
    if (check.mismatchCount > check.mismatches.size()) text += "\n\u2026";
    dialogs_->ShowError(this, text + "\n\nNothing was changed.");
    Say(QStringLiteral("%1 was not applied").arg(name));
    return;
  }
  // These texts turn the comparison dialog into a preview with an accept button, worded for
  // applying or for taking back.
  CompareWording wording;
  wording.title = (revert ? QStringLiteral("Take back %1") : QStringLiteral("Apply %1")).arg(name);
  wording.there = revert ? QStringLiteral("Without the patch") : QStringLiteral("With the patch");
  wording.hereShort = QStringLiteral("Now");
  wording.thereShort = revert ? QStringLiteral("Without it") : QStringLiteral("With it");
  wording.accept = revert ? QStringLiteral("Take it back") : QStringLiteral("Apply");
  const QString changes =
      QStringLiteral("%1 and %2")
          .arg(Count(static_cast<long long>(diff.pictures.size()), "picture", "pictures"),
               Count(static_cast<long long>(diff.otherBytes), "byte outside pictures",
                     "bytes outside pictures"));
  // The values go into one arg call, which fills all markers in a single pass. Chained calls would
  // take a "%2" inside the file's name for a marker.
  wording.summary =
      revert
          ? QStringLiteral("%1 is applied to this image already. Taking it back (%2) changes %3.")
                .arg(name, Count(static_cast<long long>(lines), "line", "lines"), changes)
          : QStringLiteral("%1 (%2) changes %3.")
                .arg(name, Count(static_cast<long long>(lines), "line", "lines"), changes);
  // Lives on the stack because ConfirmPatch returns the answer before this method goes on. The
  // empty braces stand where CompareWithImage passes its jump to a picture, so the preview has
  // none.
  CompareDialog preview(std::move(diff), images, wording, {}, this);
  preview.resize(720, 640);
  if (!dialogs_->ConfirmPatch(this, preview)) {
    Say(QStringLiteral("%1 was not applied").arg(name));
    return;
  }
  // This is the name the step gets in the history.
  std::string what = revert ? "taking back " : "patch ";
  what += name.toStdString();
  const int row = session_->grid.CurrentRow();
  if (!Run(
          [&] {
            history_.Record(*session_, what, [&] {
              // The prepared patch was worked out from the editor as it stood during the read, so
              // nothing may change the image between that run and this call.
              session_->imageEditor->ApplyPatch(session_->image, std::move(prepared));
              // Comes before the test for an open pack, so that the changes are noted even when
              // there is no list to rebuild.
              quill::NoteChanges(*session_);
              if (!session_->currentPack) return;
              quill::ListPictures(*session_);
              if (quill::IsListedRow(*session_, row)) quill::SelectPictureRow(*session_, row);
            });
          },
          Listing)) {
    // The success message is skipped when Run reports failure.
    return;
  }
  // The hint about Ctrl+Z is turned round for a take-back, since undoing that puts the patch in
  // again.
  Say(QStringLiteral("%1 %2: %3 (Ctrl+Z %4)")
          .arg(revert ? QStringLiteral("Took back") : QStringLiteral("Applied"), name,
               Count(static_cast<long long>(lines), "line", "lines"),
               revert ? QStringLiteral("applies it again") : QStringLiteral("takes it back")));
}
