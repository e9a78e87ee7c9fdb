// The replace preview at a chosen colour count, nothing changed until Replace; Ctrl+Z and
// Ctrl+Shift+Z; changed rows and thumbnails marked; the "Changes" panel with its Revert.
#include "ChangesTest.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QDockWidget>
#include <QDropEvent>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>

#include "ChangesPanel.h"
#include "CompareDialog.h"
#include "GalleryPage.h"
#include "GridModel.h"
#include "ReplacePreview.h"
#include "replace/ImageEditor.h"

namespace {

// Vertical stripes of up to `colours` hues, w x h, as a PNG file.
void WriteStripes(const QString& path, int w, int h, int colours) {
  quill::PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Over 256 colours, the rows darken too.
      const QColor c =
          QColor::fromHsv((x * colours / w) * 359 / colours, 200, colours > 256 ? 250 - y : 240);
      p.SetPixelColour(x, y, static_cast<std::uint32_t>(c.red() | c.green() << 8 | c.blue() << 16));
    }
  }
  p.SavePngFile(path.toStdString());
}

bool Marked(const QAbstractItemModel* grid, int row) {
  return grid->index(row - 1, 0).data(GridModel::ChangedRole).toBool();
}

}  // namespace

void ChangesTest::initTestCase() {
  SetUpHome();
}

void ChangesTest::init() {
  OpenWindow();
}

void ChangesTest::cleanup() {
  form_.reset();
}

void ChangesTest::Replace(const QString& png) {
  dialogs_.files.push_back(png.toStdString());
  Find<QAction>("ReplacePicture1")->trigger();
  QVERIFY2(dialogs_.errors.empty(), dialogs_.errors.empty() ? "" : dialogs_.errors[0].c_str());
}

void ChangesTest::previewShowsThePictureBeforeAnythingChanges() {
  LoadSample();
  SelectRow(2);  // 0101: 64 x 48 in a place of 2212 bytes
  const QImage before = Preview();
  const QString png = dir_.filePath(QStringLiteral("stripes.png"));
  WriteStripes(png, 64, 48, 40);

  // The real dialog, worked by the user. As it is the picture does not fit its place, so the
  // dialog shows the first way out, fewer colours; the user looks at its own colours, then
  // takes 8. What it showed is checked once it has closed.
  struct Seen {
    QImage first, own, reduced;
    bool firstReduced = false, ownReduceOffered = false;
    int firstColours = 0;
    QString problem, firstFit, ownQuality, size, quality;
    int colours = 0;
    bool unchanged = false;
  } seen;
  dialogs_.preview = [&](const ReplacePreviewRequest& request) -> std::optional<ReplaceChoices> {
    ReplacePreviewDialog dialog(request, form_.get());
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return std::nullopt;
    // Each choice is worked out beside the window.
    auto ready = [&] { return QTest::qWaitFor([&] { return !dialog.Computing(); }); };
    if (!ready()) return std::nullopt;
    auto* shown = dialog.findChild<PictureBox*>(QStringLiteral("NewPicture"));
    auto* reduce = dialog.findChild<QCheckBox*>(QStringLiteral("ReduceColours"));
    auto text = [&](const char* name) {
      return dialog.findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    seen.first = shown->Image();
    seen.firstReduced = reduce->isChecked();
    seen.firstColours = dialog.Colours();
    seen.problem = text("PreviewProblem");
    seen.firstFit = text("PreviewFit");
    QTest::mouseClick(reduce, Qt::LeftButton);
    if (!ready()) return std::nullopt;
    seen.own = shown->Image();
    seen.ownReduceOffered = reduce->isEnabled();
    seen.ownQuality = text("PreviewQuality");
    QTest::mouseClick(reduce, Qt::LeftButton);
    dialog.findChild<QSpinBox*>(QStringLiteral("ColourCount"))->setValue(8);
    if (!ready()) return std::nullopt;
    seen.reduced = shown->Image();
    seen.size = text("PreviewSize");
    seen.quality = text("PreviewQuality");
    seen.colours = dialog.Shown().colours;
    seen.unchanged = State().imageEditor->Changes().Empty();
    SaveShot(&dialog, QStringLiteral("replace-preview.png"));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("ReplaceButton")),
                      Qt::LeftButton);
    return dialog.result() == QDialog::Accepted ? std::optional(dialog.Choices()) : std::nullopt;
  };
  Replace(png);
  QVERIFY(seen.firstReduced);
  QCOMPARE(seen.problem, QStringLiteral("As it is: Picture 1 (ID 0101) of pack 0 \"WALLPAPERS\" "
                                        "encodes to 2848 bytes, but its place holds 2212 bytes. "
                                        "Shown: fewer colours, %1.")
                             .arg(seen.firstColours));
  QCOMPARE(seen.firstFit, QStringLiteral("It fits its place."));
  QCOMPARE(seen.own.size(), QSize(64, 48));
  QVERIFY(seen.ownReduceOffered);
  QVERIFY2(seen.ownQuality.contains(QStringLiteral("exact")), qPrintable(seen.ownQuality));
  QVERIFY(seen.first != seen.own && seen.reduced != seen.own);
  QVERIFY2(seen.size.contains(QStringLiteral("its place holds 2212 bytes")), qPrintable(seen.size));
  QVERIFY2(seen.quality.contains(QStringLiteral(" dB PSNR")), qPrintable(seen.quality));
  QVERIFY(seen.colours >= 2 && seen.colours <= 8);
  QVERIFY(seen.unchanged);
  QVERIFY2(form_->Status().contains(QStringLiteral("reduced to")) &&
               form_->Status().contains(QStringLiteral(", quality ")),
           qPrintable(form_->Status()));
  QVERIFY(State().imageEditor->Pictures().at(0).pixels.Width() == 64);
  QVERIFY(Preview() != before);

  // Cancelled at the preview: nothing more changes.
  const auto changes = State().imageEditor->Changes().Segments();
  dialogs_.preview = [](const ReplacePreviewRequest&) { return std::optional<ReplaceChoices>(); };
  SelectRow(3);
  Replace(png);
  QCOMPARE(dialogs_.previewed.size(), std::size_t{2});
  QCOMPARE(form_->Status(), QStringLiteral("Picture 0102 left as it was"));
  QVERIFY(State().imageEditor->Changes().Segments() == changes);
}

void ChangesTest::previewOffersTheWaysOutOfAPictureThatDoesNotFit() {
  LoadSample();
  SelectRow(2);  // 0101: 64 x 48, a palette picture in a place of 2212 bytes
  const QString png = dir_.filePath(QStringLiteral("large.png"));
  WriteStripes(png, 260, 260, 40);  // 67,600 pixels: more than the palette forms count

  // The dialog says why as it is the picture cannot go, and its size change, and shows the
  // first way out; the user takes another, which needs erased space, and then that too.
  struct Seen {
    QString problem, sizeChange, firstFit, fit;
    bool keepChecked = false, largeShown = false, freeShown = false;
    bool firstTrueColour = false;
    int firstWidth = 0;
  } seen;
  dialogs_.preview = [&](const ReplacePreviewRequest& request) -> std::optional<ReplaceChoices> {
    ReplacePreviewDialog dialog(request, form_.get());
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return std::nullopt;
    auto ready = [&] { return QTest::qWaitFor([&] { return !dialog.Computing(); }); };
    auto text = [&](const char* name) {
      return dialog.findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    auto box = [&](const char* name) {
      return dialog.findChild<QCheckBox*>(QString::fromLatin1(name));
    };
    if (!ready()) return std::nullopt;
    seen.problem = text("PreviewProblem");
    seen.sizeChange = text("PreviewSizeChange");
    seen.firstFit = text("PreviewFit");
    seen.keepChecked = box("KeepEveryColour")->isChecked();
    seen.largeShown = box("WriteLargePalette")->isVisible();
    seen.firstTrueColour = dialog.Shown().trueColour;
    seen.firstWidth = dialog.Shown().pixels.Width();
    SaveShot(&dialog, QStringLiteral("replace-preview-ways.png"));
    QTest::mouseClick(box("KeepEveryColour"), Qt::LeftButton);
    QTest::mouseClick(box("WriteLargePalette"), Qt::LeftButton);
    if (!ready()) return std::nullopt;
    seen.freeShown = box("MoveToErasedSpace")->isVisible();
    QTest::mouseClick(box("MoveToErasedSpace"), Qt::LeftButton);
    if (!ready()) return std::nullopt;
    seen.fit = text("PreviewFit");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("ReplaceButton")),
                      Qt::LeftButton);
    return dialog.result() == QDialog::Accepted ? std::optional(dialog.Choices()) : std::nullopt;
  };
  Replace(png);
  QCOMPARE(seen.problem,
           QStringLiteral("As it is: The new picture for picture 1 (ID 0101) of pack 0 "
                          "\"WALLPAPERS\" has 67600 pixels; the palette forms count pixels in 16 "
                          "bits (65536 at most). Shown: 24-bit colour."));
  QCOMPARE(seen.sizeChange,
           QStringLiteral("The picture is 64 \u00d7 48 now; it becomes 260 \u00d7 260."));
  QVERIFY(seen.keepChecked && seen.largeShown);
  QVERIFY(seen.firstTrueColour);  // 24-bit colour, shown
  QCOMPARE(seen.firstWidth, 260);
  QVERIFY2(seen.firstFit.startsWith(QStringLiteral("It does not fit as chosen")),
           qPrintable(seen.firstFit));
  QVERIFY(seen.freeShown);
  QCOMPARE(seen.fit, QStringLiteral("It will move to erased space."));
  // Replace does what was chosen, and says with how many colours and what quality.
  QVERIFY(dialogs_.offers.empty());
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Replaced 0101: ")) &&
               form_->Status().contains(QStringLiteral(", moved to ")) &&
               form_->Status().contains(QStringLiteral("40 colours, quality 100 of 100")),
           qPrintable(form_->Status()));
  QCOMPARE(State().imageEditor->Pictures().at(0).pixels.Width(), 260);
}

void ChangesTest::undoRedoAndRevertThroughTheChangesPanel() {
  LoadSample();
  auto* dock = Find<QDockWidget>("ChangesDock");
  auto* list = Find<QTreeWidget>("ChangesList");
  auto* gallery = Find<GalleryPage>("Gallery");
  QVERIFY(!dock->isVisible());
  QVERIFY(!Find<QAction>("Undo1")->isEnabled());
  SelectRow(2);
  const QImage first = Preview();
  const QString png = dir_.filePath(QStringLiteral("six.png"));
  WriteStripes(png, 16, 16, 6);
  Replace(png);
  SelectRow(3);
  Replace(png);

  // Marked in the grid and the gallery, listed in the panel that opened by itself.
  const QAbstractItemModel* grid = Grid()->model();
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Replaced 0102")),
           qPrintable(form_->Status()));
  QVERIFY(Marked(grid, 2) && Marked(grid, 3) && !Marked(grid, 1));
  auto thumbnailMarked = [&](int row) {
    const GalleryModel* m = gallery->Model();
    return m->index(m->IndexOfRow(row)).data(GalleryModel::ChangedRole).toBool();
  };
  QVERIFY(thumbnailMarked(2) && thumbnailMarked(3) && !thumbnailMarked(1));
  QVERIFY(dock->isVisible());
  QCOMPARE(list->topLevelItemCount(), 2);
  QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("0102"));
  QCOMPARE(Find<QAction>("Undo1")->text(), QStringLiteral("Undo replacement of 0102"));
  form_->resize(1000, 640);
  Shot(QStringLiteral("changes-panel.png"));

  // Ctrl+Z and Ctrl+Shift+Z, from the keyboard.
  QTest::keyClick(Grid(), Qt::Key_Z, Qt::ControlModifier);
  QVERIFY(!Marked(grid, 3));
  QCOMPARE(list->topLevelItemCount(), 1);
  QCOMPARE(form_->Status(), QStringLiteral("Undid the replacement of 0102"));
  QTest::keyClick(Grid(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(Marked(grid, 3));
  QCOMPARE(list->topLevelItemCount(), 2);

  // Revert 0101 alone: its row and picture as loaded, 0102 still changed.
  list->setCurrentItem(list->topLevelItem(0));
  QTest::mouseClick(Find<QPushButton>("RevertPicture"), Qt::LeftButton);
  QVERIFY(!Marked(grid, 2) && Marked(grid, 3));
  QCOMPARE(list->topLevelItemCount(), 1);
  SelectRow(2);
  QCOMPARE(Preview(), first);
  QCOMPARE(Cell(1, 2), QStringLiteral("64"));

  // Enter on a change shows its picture.
  SelectRow(1);
  list->setFocus();
  list->setCurrentItem(list->topLevelItem(0));
  QTest::keyClick(list, Qt::Key_Return);
  QCOMPARE(State().grid.CurrentRow(), 3);

  // Undo all: nothing is left changed; a new load starts a new history.
  while (Find<QAction>("Undo1")->isEnabled()) Find<QAction>("Undo1")->trigger();
  QVERIFY(State().imageEditor->Changes().Empty());
  QCOMPARE(list->topLevelItemCount(), 0);
  QVERIFY(Find<QAction>("Redo1")->isEnabled());
  dialogs_.unsavedAnswers.push_back(UnsavedAnswer::Discard);
  LoadSample();
  QVERIFY(!Find<QAction>("Redo1")->isEnabled());
}

void ChangesTest::captionStarFollowsUndoBackToTheSavedState() {
  LoadSample();
  SelectRow(2);
  const QString png = dir_.filePath(QStringLiteral("star.png"));
  WriteStripes(png, 16, 16, 4);
  Replace(png);
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw"), true));
  auto undo = [&] { QTest::keyClick(Grid(), Qt::Key_Z, Qt::ControlModifier); };
  auto redo = [&] { QTest::keyClick(Grid(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); };
  // Back to the image as loaded: nothing to save, and closing asks nothing.
  undo();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));
  redo();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw"), true));

  // Saved: undo leaves the saved file's state, redo comes back to it.
  dialogs_.files.push_back(dir_.filePath(QStringLiteral("saved.raw")).toStdString());
  Find<QAction>("SaveImageAs1")->trigger();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("saved.raw")));
  undo();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("saved.raw"), true));
  redo();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("saved.raw")));
  form_->close();
  QVERIFY(dialogs_.questions.empty());
}

bool ChangesTest::Drop(QWidget* viewport, const QPoint& at, const QString& file) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  if (!move.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  QTest::qWait(1);  // the replacement runs once the drop has ended
  return drop.isAccepted();
}

void ChangesTest::pngsDroppedOnRowsAndThumbnails() {
  LoadSample();
  SelectRow(1);
  const QString png = dir_.filePath(QStringLiteral("dropped.png"));
  WriteStripes(png, 16, 16, 5);

  // On a row: that row's picture, after its preview.
  QWidget* rows = Grid()->viewport();
  QVERIFY(Drop(rows, Grid()->visualRect(Grid()->model()->index(2, 0)).center(), png));
  QCOMPARE(dialogs_.previewed, std::vector<QString>{QStringLiteral("dropped.png")});
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Replaced 0102")),
           qPrintable(form_->Status()));
  QCOMPARE(State().grid.CurrentRow(), 3);
  // Below the rows: not taken. A firmware image goes on to the window, which opens it (after
  // asking about the change, here answered Cancel).
  QVERIFY(!Drop(rows, QPoint(5, rows->height() - 3), png));
  Drop(rows, Grid()->visualRect(Grid()->model()->index(0, 0)).center(), rawPath_);
  QCOMPARE(dialogs_.previewed.size(), std::size_t{1});
  QCOMPARE(dialogs_.questions.size(), std::size_t{1});

  // On a thumbnail of the gallery.
  Find<QTabWidget>("PageControl4")->setCurrentWidget(Find<GalleryPage>("Gallery"));
  QListView* thumbnails = Find<GalleryPage>("Gallery")->View();
  const GalleryModel* model = Find<GalleryPage>("Gallery")->Model();
  const QModelIndex first = model->index(model->IndexOfRow(1));
  QVERIFY(Drop(thumbnails->viewport(), thumbnails->visualRect(first).center(), png));
  QCOMPARE(State().grid.CurrentRow(), 1);
  QCOMPARE(State().imageEditor->Pictures().size(), std::size_t{2});
  QVERIFY(first.data(GalleryModel::ChangedRole).toBool());
  QVERIFY(dialogs_.errors.empty());
}

void ChangesTest::importsAFolderAsTheCommandLineDoes() {
  LoadSample();
  const QString exported = dir_.filePath(QStringLiteral("every"));
  QDir().mkpath(exported);
  dialogs_.files.push_back(exported.toStdString());
  Find<QAction>("ExportEveryPack")->trigger();
  // One picture drawn anew, larger than its place: it moves into erased space.
  QDirIterator found(exported, {QStringLiteral("0102.png")}, QDir::Files,
                     QDirIterator::Subdirectories);
  QVERIFY(found.hasNext());
  const QString changed = found.next();
  WriteStripes(changed, 64, 64, 150);
  QFile stray(exported + QStringLiteral("/notes.txt"));
  QVERIFY(stray.open(QIODevice::WriteOnly));
  stray.close();

  PickPack(1);
  SelectRow(2);
  dialogs_.files.push_back(exported.toStdString());
  Find<QAction>("ImportFolder1")->trigger();
  QVERIFY2(dialogs_.errors.empty(), dialogs_.errors.empty() ? "" : dialogs_.errors[0].c_str());
  QCOMPARE(dialogs_.reports.size(), std::size_t{1});
  const QString report = dialogs_.reports[0];
  QVERIFY2(report.startsWith(QStringLiteral("Import folder\nReplaced 1 picture, ")),
           qPrintable(report));
  QVERIFY2(
      report.contains(QStringLiteral("/0102.png: ")) && report.contains(QStringLiteral("moved to")),
      qPrintable(report));
  QVERIFY(report.contains(QStringLiteral("skipped notes.txt")));
  // Back on the pack and row the user was on, with the change listed and one step to undo.
  QCOMPARE(State().activeTab, 1);
  QCOMPARE(State().grid.CurrentRow(), 2);
  QCOMPARE(Find<QTreeWidget>("ChangesList")->topLevelItemCount(), 1);
  QVERIFY(Find<QAction>("Undo1")->text().startsWith(QStringLiteral("Undo import of every")));

  // The image saved is the one quillrake-cli import writes.
  const QString saved = dir_.filePath(QStringLiteral("imported.raw"));
  dialogs_.files.push_back(saved.toStdString());
  Find<QAction>("SaveImageAs1")->trigger();
  const QString cli = dir_.filePath(QStringLiteral("imported-cli.raw"));
  QProcess run;
  run.start(QStringLiteral(QUILL_CLI_PATH),
            {QStringLiteral("import"), rawPath_, exported, QStringLiteral("--out"), cli,
             QStringLiteral("--fit"), QStringLiteral("--free"), QStringLiteral("--keep-going")});
  QVERIFY(run.waitForFinished(60000));
  QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
  QFile a(saved), b(cli);
  QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  QVERIFY(a.readAll() == b.readAll());

  // A folder of which nothing can be placed changes nothing, and says why.
  Find<QAction>("Undo1")->trigger();
  WriteStripes(changed, 300, 300, 100);  // a palette picture above 65,536 pixels: refused
  dialogs_.files.push_back(exported.toStdString());
  Find<QAction>("ImportFolder1")->trigger();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(dialogs_.reports.size(), std::size_t{2});
  QVERIFY2(dialogs_.reports[1].contains(QStringLiteral("The edited picture cannot be placed; "
                                                       "nothing changed")) &&
               dialogs_.reports[1].contains(QStringLiteral("/0102.png: ")),
           qPrintable(dialogs_.reports[1]));
  QVERIFY(State().imageEditor->Changes().Empty());
  QCOMPARE(State().activeTab, 1);

  // Of two edited pictures one fits: the window asks, and imports it only when told to.
  WriteStripes(changed, 64, 64, 150);
  QDirIterator other(exported, {QStringLiteral("0101.png")}, QDir::Files,
                     QDirIterator::Subdirectories);
  QVERIFY(other.hasNext());
  WriteStripes(other.next(), 300, 300, 100);
  for (const bool go : {false, true}) {
    dialogs_.partialAnswers.push_back(go);
    dialogs_.files.push_back(exported.toStdString());
    Find<QAction>("ImportFolder1")->trigger();
    QVERIFY2(dialogs_.partialQuestions.back().startsWith(
                 QStringLiteral("1 of 2 edited pictures fits. Import it and list the rest?\n"
                                "Import the one that fits\nLeft to do:")),
             qPrintable(dialogs_.partialQuestions.back()));
    QCOMPARE(State().imageEditor->Pictures().size(), std::size_t{go ? 1u : 0u});
  }
  QVERIFY2(dialogs_.reports.back().contains(QStringLiteral("1 left to do")) &&
               dialogs_.reports.back().contains(QStringLiteral("/0101.png: ")),
           qPrintable(dialogs_.reports.back()));
}

void ChangesTest::comparesWithAnotherImage() {
  // The image as it stands, one picture replaced and not saved, against its file.
  LoadSample();
  SelectRow(2);  // 0101, 64 x 48
  const QString png = dir_.filePath(QStringLiteral("small.png"));
  WriteStripes(png, 16, 16, 6);
  Replace(png);
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Replaced 0101")),
           qPrintable(form_->Status()));
  SelectRow(4);

  dialogs_.files.push_back(rawPath_.toStdString());
  Find<QAction>("CompareWith")->trigger();
  auto* dialog = form_->findChild<CompareDialog*>(QStringLiteral("CompareDialog"));
  QVERIFY(dialog != nullptr && dialog->isVisible());
  QCOMPARE(form_->Status(), QStringLiteral("demo.raw differs from this image in 1 picture"));
  auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("CompareList"));
  QCOMPARE(list->topLevelItemCount(), 1);
  const QTreeWidgetItem* row = list->topLevelItem(0);
  QCOMPARE(row->text(0), QStringLiteral("WALLPAPERS"));
  QCOMPARE(row->text(1), QStringLiteral("0101"));
  QVERIFY2(row->text(2).startsWith(QStringLiteral("pixels")), qPrintable(row->text(2)));
  QCOMPARE(row->text(4), QStringLiteral("16 \u00d7 16 \u2192 64 \u00d7 48"));
  // Before and after, side by side, for the row chosen (the first, at once).
  QCOMPARE(dialog->findChild<PictureBox*>(QStringLiteral("BeforePicture"))->Image().size(),
           QSize(16, 16));
  QCOMPARE(dialog->findChild<PictureBox*>(QStringLiteral("AfterPicture"))->Image().size(),
           QSize(64, 48));
  SaveShot(dialog, QStringLiteral("compare-with.png"));
  // Go to picture shows it in the window.
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CompareGoTo")), Qt::LeftButton);
  QCOMPARE(State().grid.CurrentRow(), 2);

  // An image compared with its own file, undone back to it: the same.
  Find<QAction>("Undo1")->trigger();
  dialogs_.files.push_back(rawPath_.toStdString());
  Find<QAction>("CompareWith")->trigger();
  QCOMPARE(form_->Status(), QStringLiteral("demo.raw is the same as this image"));

  // The first dialog, still open once another image is opened, goes nowhere.
  LoadSample();
  SelectRow(4);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CompareGoTo")), Qt::LeftButton);
  QCOMPARE(form_->Status(), QStringLiteral("The image compared is no longer the one shown"));
  QCOMPARE(State().grid.CurrentRow(), 4);
}

void ChangesTest::appliesAPatchAsOneStep() {
  // The patch of one replacement, saved and undone.
  LoadSample();
  SelectRow(2);  // 0101, 64 x 48
  const QString png = dir_.filePath(QStringLiteral("small.png"));
  WriteStripes(png, 16, 16, 6);
  Replace(png);
  const QString patch = dir_.filePath(QStringLiteral("small.vkp"));
  dialogs_.files.push_back(patch.toStdString());
  Find<QAction>("SavePatchAs1")->trigger();
  const quill::FileBytes replaced = State().imageEditor->CurrentFile();
  Find<QAction>("Undo1")->trigger();
  QCOMPARE(Cell(1, 2), QStringLiteral("64"));

  // Applied: what it changes is shown first, then it is one step to undo.
  dialogs_.files.push_back(patch.toStdString());
  QString summary;
  dialogs_.confirmPatch = [&](CompareDialog& preview) {
    summary = preview.findChild<QLabel*>(QStringLiteral("CompareSummary"))->text();
    auto* list = preview.findChild<QTreeWidget*>(QStringLiteral("CompareList"));
    if (list->topLevelItemCount() != 1 || list->topLevelItem(0)->text(1) != "0101") return false;
    preview.show();
    SaveShot(&preview, QStringLiteral("apply-patch.png"));
    return true;
  };
  Find<QAction>("ApplyPatch")->trigger();
  QVERIFY2(dialogs_.errors.empty(), dialogs_.errors.empty() ? "" : dialogs_.errors[0].c_str());
  QVERIFY2(summary.startsWith(QStringLiteral("small.vkp (")) &&
               summary.endsWith(QStringLiteral("changes 1 picture and 0 bytes outside pictures.")),
           qPrintable(summary));
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Applied small.vkp: ")),
           qPrintable(form_->Status()));
  QCOMPARE(Cell(1, 2), QStringLiteral("16"));
  const quill::FileBytes applied = State().imageEditor->CurrentFile();
  QVERIFY(std::equal(applied.data(), applied.data() + applied.size(), replaced.data(),
                     replaced.data() + replaced.size()));
  QCOMPARE(Find<QAction>("Undo1")->text(), QStringLiteral("Undo patch small.vkp"));

  // Once more: it is there already, and can be taken back (declined here).
  dialogs_.files.push_back(patch.toStdString());
  QString title;
  dialogs_.confirmPatch = [&](CompareDialog& preview) {
    title = preview.windowTitle();
    return false;
  };
  Find<QAction>("ApplyPatch")->trigger();
  QCOMPARE(title, QStringLiteral("Take back small.vkp"));
  QCOMPARE(form_->Status(), QStringLiteral("small.vkp was not applied"));
  QCOMPARE(Cell(1, 2), QStringLiteral("16"));

  Find<QAction>("Undo1")->trigger();
  QCOMPARE(Cell(1, 2), QStringLiteral("64"));
  QCOMPARE(State().imageEditor->PatchLines(), std::size_t{0});

  // A patch for other bytes is refused with the lines that do not match.
  const QString other = dir_.filePath(QStringLiteral("other.vkp"));
  {
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("; not this image\r\n44000010: 5A5A A5A5\r\n");
  }
  dialogs_.files.push_back(other.toStdString());
  Find<QAction>("ApplyPatch")->trigger();
  QVERIFY(!dialogs_.errors.empty());
  QVERIFY2(QString::fromStdString(dialogs_.errors.back())
               .startsWith(QStringLiteral("other.vkp does not match this image: 1 line finds "
                                          "other bytes than it expects (of 1):\nline 2 at "
                                          "44000010 expects 5A5A, finds ")),
           qPrintable(QString::fromStdString(dialogs_.errors.back())));
}
