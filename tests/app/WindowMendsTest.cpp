#include "WindowMendsTest.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSplitter>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "HelpDialogs.h"
#include "LargeWorkload.h"
#include "SampleImage.h"
#include "picture/PngPicture.h"

namespace {

// Every file under root by its path relative to root.
QStringList FilesUnder(const QString& root) {
  QStringList files;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
  files.sort();
  return files;
}

}  // namespace

void WindowMendsTest::initTestCase() {
  SetUpHome();
  largePath_ = dir_.filePath(QStringLiteral("large.raw"));
  const auto large = quill::sample::BuildLargeWorkload({.packs = 6, .picturesPerPack = 300});
  WriteBytes(largePath_, std::string(large.begin(), large.end()));
}

void WindowMendsTest::init() {
  OpenWindow();
}

void WindowMendsTest::cleanup() {
  form_.reset();
}

void WindowMendsTest::aShortFileAfterALongOneShowsWhatAFreshWindowShows() {
  // The sample cut inside the pictures of its second pack, before the tables of the others.
  const auto full = quill::sample::BuildSampleImage();
  const QString shortPath = dir_.filePath(QStringLiteral("short.raw"));
  WriteBytes(shortPath, std::string(full.begin(), full.begin() + 0x20800));
  // Labels, every pack's rows with the picture each shows, and the messages on the way.
  auto everything = [this] {
    QStringList seen{Text("Label3"), Text("Label1"), Text("Label4"), Text("Label8")};
    for (int tab = 0; tab < quill::PackTabCount; ++tab) {
      if (State().tabCaptions[static_cast<std::size_t>(tab)].empty()) continue;
      PickPack(tab);
      seen << QStringLiteral("pack %1").arg(tab);
      for (int row = 1; row + 1 < State().grid.RowCount(); ++row) {
        SelectRow(row);
        for (int c = 0; c < quill::GridColumns; ++c) seen << Cell(c, row);
        const QImage shown = Preview();
        seen << Text("Label2")
             << QString::number(qHashBits(shown.constBits(), shown.sizeInBytes()));
      }
    }
    for (const auto& e : dialogs_.errors) seen << QString::fromStdString(e);
    dialogs_.errors.clear();
    return seen;
  };
  LoadSample();
  Load(shortPath);
  QVERIFY(State().imageEditor != nullptr);
  const QStringList afterLong = everything();
  form_ = std::make_unique<Form1>(&dialogs_, &clipboard_);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  Load(shortPath);
  QCOMPARE(afterLong, everything());
}

void WindowMendsTest::longWorkLeavesTheWindowAliveAndCancelsCleanly() {
  form_->SetProgressDelay(0);  // at once, however fast this machine exports
  Load(largePath_);
  PickPack(2);
  SelectRow(3);
  const QString folder = dir_.filePath(QStringLiteral("cancelled"));
  dialogs_.files.push_back(folder.toStdString());

  // While the export runs, the window's own loop goes on: its timers fire, a row can be
  // browsed, and the progress dialog names the work and counts it. Its Cancel ends the run.
  // The worker is held once it has saved a picture (not while it lists a pack) until then, so
  // that however fast it exports, or slowly screenshots are taken, the cancel comes while
  // pictures remain.
  std::atomic<bool> hold{true}, otherCount{false};
  form_->SetWorkHook([&hold, &otherCount](int done, int total) {
    // Every report counts the pictures saved of the 300 of a pack, not its listing's entries.
    if (total != 300) otherCount = true;
    while (hold && done >= 1 && total == 300) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  QElapsedTimer clock;
  clock.start();
  int ticks = 0;
  QString label;
  bool browsed = false, cancelled = false, loadDisabled = false;
  QTimer probe;
  connect(&probe, &QTimer::timeout, this, [&] {
    ++ticks;
    if (clock.elapsed() > 20000) hold = false;  // a dialog that never shows fails, not hangs
    auto* dialog = form_->findChild<QProgressDialog*>(QStringLiteral("WorkProgress"));
    if (dialog == nullptr || !dialog->isVisible() || dialog->value() < 1 || cancelled) return;
    SelectRow(5);
    browsed = State().grid.CurrentRow() == 5;
    loadDisabled = !Find<QAction>("LoadFF1")->isEnabled();
    label = dialog->labelText();
    SaveShot(dialog, QStringLiteral("progress-dialog.png"));
    Shot(QStringLiteral("window-while-exporting.png"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    cancelled = true;
    hold = false;
  });
  probe.start(5);
  Find<QAction>("ExportEveryPack")->trigger();
  probe.stop();

  QVERIFY(cancelled);
  QVERIFY(!otherCount);
  QVERIFY(browsed);
  QVERIFY(loadDisabled);
  QVERIFY(Find<QAction>("LoadFF1")->isEnabled());
  QVERIFY(ticks > 1);
  QVERIFY2(QRegularExpression(QStringLiteral("^Exporting every pack to %1\n"
                                             "Pack [1-6] of 6: [0-9]+ of 300 pictures$")
                                  .arg(QRegularExpression::escape(folder)))
               .match(label)
               .hasMatch(),
           qPrintable(label));
  QVERIFY(dialogs_.errors.empty());
  // The packs before the cancel were saved whole, the one it hit as far as it went; every
  // file is a complete PNG, none temporary, and the status line counts them.
  // The folder's manifest names what was written.
  QStringList files = FilesUnder(folder);
  QVERIFY(files.removeOne(QStringLiteral("quillrake-export.json")));
  QVERIFY(!files.isEmpty());
  QVERIFY(files.size() < 6 * 300);
  for (const QString& f : files) {
    QVERIFY2(f.endsWith(QStringLiteral(".png")), qPrintable(f));
    quill::PngPicture png;
    try {
      png.LoadPngFile(QDir(folder).filePath(f).toStdString());
    } catch (const std::exception& e) {
      QFAIL(e.what());
    }
  }
  const QString saved = files.size() == 1 ? QStringLiteral("1 picture")
                                          : QStringLiteral("%1 pictures").arg(files.size());
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Cancelled: saved %1 of ").arg(saved)),
           qPrintable(form_->Status()));
  QVERIFY(form_->Status().endsWith(folder + QStringLiteral("; every file there is complete")));
  // The window shows what the user browsed to meanwhile.
  QCOMPARE(State().activeTab, 2);
  QCOMPARE(State().grid.CurrentRow(), 5);
  VerifyPreviewShowsCurrentRow();
}

void WindowMendsTest::openingImportingAndEncodingRunBesideTheWindowAndCancel() {
  form_->SetProgressDelay(0);
  LoadSample();
  SelectRow(2);
  // While work runs, the image shown can be browsed and the progress dialog names the work;
  // its Cancel is clicked once it shows.
  struct Probe {
    QString label;
    bool browsed = false, cancelled = false;
  };
  auto probeWhile = [&](int row, const std::function<void()>& action) {
    Probe seen;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
      auto* dialog = form_->findChild<QProgressDialog*>(QStringLiteral("WorkProgress"));
      if (dialog == nullptr || !dialog->isVisible() || seen.cancelled) return;
      auto* cancel = dialog->findChild<QPushButton*>();
      if (cancel == nullptr) return;  // work without Cancel (reading the PNG) comes first
      SelectRow(row);
      seen.browsed = State().grid.CurrentRow() == row;
      seen.label = dialog->labelText();
      QTest::mouseClick(cancel, Qt::LeftButton);
      seen.cancelled = true;
    });
    probe.start(5);
    action();
    return seen;
  };

  // Opening: cancelled, the sample stays, at the row browsed to meanwhile.
  Probe seen = probeWhile(3, [&] { Load(largePath_); });
  QVERIFY(seen.cancelled && seen.browsed);
  QCOMPARE(seen.label, QStringLiteral("Opening large.raw"));
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));
  QCOMPARE(form_->Status(),
           QStringLiteral("Opening %1 cancelled; nothing changed").arg(largePath_));
  QCOMPARE(State().grid.CurrentRow(), 3);
  VerifyPreviewShowsCurrentRow();
  QVERIFY(dialogs_.errors.empty());

  // Opened without Cancel: the large image.
  Load(largePath_);
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("large.raw")));
  QVERIFY(Find<QAction>("LoadFF1")->isEnabled());

  // Importing (a folder with nothing to import, which still compares every pack): cancelled,
  // the image is as it was, every command back.
  const QString folder = dir_.filePath(QStringLiteral("empty-export"));
  QDir().mkpath(folder);
  dialogs_.files.push_back(folder.toStdString());
  seen = probeWhile(4, [&] { Find<QAction>("ImportFolder1")->trigger(); });
  QVERIFY(seen.cancelled && seen.browsed);
  QVERIFY2(seen.label.startsWith(QStringLiteral("Importing %1").arg(folder)),
           qPrintable(seen.label));
  QCOMPARE(form_->Status(),
           QStringLiteral("Import from %1 cancelled; nothing changed").arg(folder));
  QVERIFY(State().imageEditor->Changes().Empty());
  QVERIFY(!Find<QAction>("Undo1")->isEnabled());
  QCOMPARE(State().grid.CurrentRow(), 4);
  QVERIFY(Find<QAction>("ImportFolder1")->isEnabled());
  QVERIFY(dialogs_.errors.empty() && dialogs_.reports.empty());

  // Encoding a replacement: 0008 of pack 0 (240 x 266) by noise at 256 colours, which does not
  // fit, so the colours that would are searched for (about half a second here). Cancelled:
  // nothing changed, nothing asked.
  const QString noise = dir_.filePath(QStringLiteral("noise.png"));
  quill::PngPicture picture;
  picture.Reset(240, 266);
  std::uint32_t state = 1;
  for (int y = 0; y < 266; ++y) {
    for (int x = 0; x < 240; ++x) {
      state = state * 1664525u + 1013904223u;
      picture.SetPixelColour(x, y, state >> 8);
      picture.AlphaRow(y)[x] = 255;
    }
  }
  picture.SavePngFile(noise.toStdString());
  PickPack(0);
  SelectRow(9);
  dialogs_.files.push_back(noise.toStdString());
  dialogs_.preview = [](const ReplacePreviewRequest&) {
    return std::optional<ReplaceChoices>(ReplaceChoices{.colours = 256});
  };
  seen = probeWhile(5, [&] { Find<QAction>("ReplacePicture1")->trigger(); });
  QVERIFY(seen.cancelled && seen.browsed);
  QCOMPARE(seen.label, QStringLiteral("Encoding picture 0008"));
  QCOMPARE(form_->Status(), QStringLiteral("Picture 0008 left as it was"));
  QVERIFY(dialogs_.offers.empty());
  QVERIFY(State().imageEditor->Changes().Empty());
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("large.raw")));
  QVERIFY(dialogs_.errors.empty());
}

void WindowMendsTest::startsWithAHintAndOnlyTheCommandsThatCanAct() {
  // Nothing loaded: a hint instead of an empty grid and a black box; nothing to save.
  auto* hint = Find<QLabel>("EmptyHint");
  QVERIFY(hint->isVisible());
  QCOMPARE(hint->text(), QStringLiteral("Open a firmware image (Ctrl+O) or drop it here"));
  QVERIFY(!Grid()->isVisible());
  QVERIFY(!Panel()->isVisible());
  QVERIFY(!Find<QLabel>("ZoomLabel")->isVisible());
  const char* saving[] = {"SaveAsPngFile", "SaveAllToFolder", "ExportEveryPack",
                          "SaveasPNG2",    "SaveALLasPNG1",   "ReplacePicture1",
                          "SaveImageAs1",  "SavePatchAs1",    "ImportFolder1"};
  for (const char* name : saving) QVERIFY2(!Find<QAction>(name)->isEnabled(), name);
  QVERIFY(Find<QAction>("LoadFF1")->isEnabled());
  Shot(QStringLiteral("window-empty.png"));

  // Loaded: the grid and the preview instead, and the commands that act on a picture.
  LoadSample();
  QVERIFY(!hint->isVisible());
  QVERIFY(Grid()->isVisible() && Panel()->isVisible());
  QVERIFY(Find<QLabel>("ZoomLabel")->isVisible());
  for (const char* name : saving) {
    QCOMPARE(Find<QAction>(name)->isEnabled(), std::string_view(name) != "SavePatchAs1");
  }
  QCOMPARE(Find<QAction>("SaveAsPngFile")->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
}

void WindowMendsTest::anEmptyPictureOffersNothingToSave() {
  // The sample with 0104 (true colour, 176 x 220) made 0 pixels wide.
  const auto bytes = quill::sample::BuildSampleImage();
  std::string image(bytes.begin(), bytes.end());
  const std::string header("\x0F\xB0\x00\xDC\x00", 5);
  const std::size_t at = image.find(header);
  QVERIFY(at != std::string::npos);
  image[at + 1] = 0;
  const QString path = dir_.filePath(QStringLiteral("empty.raw"));
  WriteBytes(path, image);
  Load(path);
  SelectRow(5);
  QCOMPARE(Cell(1, 5), QStringLiteral("0"));
  // The commands on this picture alone are off and say why; those on the pack stay on.
  for (const char* name : {"SaveAsPngFile", "SaveasPNG2"}) {
    QVERIFY2(!Find<QAction>(name)->isEnabled(), name);
    QCOMPARE(Find<QAction>(name)->toolTip(),
             QStringLiteral("This picture is 0 \u00d7 220 pixels: there is nothing to save"));
  }
  for (const char* name : {"SaveAllToFolder", "SaveALLasPNG1", "ExportEveryPack"}) {
    QVERIFY2(Find<QAction>(name)->isEnabled(), name);
  }
  QTest::keyClick(Grid(), Qt::Key_S, Qt::ControlModifier);
  QVERIFY(dialogs_.suggested.empty());
  QVERIFY(dialogs_.errors.empty());
  // Any other row: on again.
  SelectRow(4);
  for (const char* name : {"SaveAsPngFile", "SaveasPNG2"}) {
    QVERIFY2(Find<QAction>(name)->isEnabled(), name);
    QCOMPARE(Find<QAction>(name)->toolTip(), Find<QAction>(name)->text());
  }
}

void WindowMendsTest::showsEveryColumnBesideThePreviewAndKeepsTheView() {
  LoadSample();
  SelectRow(2);
  // At the designed size every column shows whole, titled, beside the preview, the line
  // between them movable.
  auto* splitter = Find<QSplitter>("Splitter");
  QCOMPARE(splitter->count(), 2);
  QHeaderView* titles = Grid()->horizontalHeader();
  for (int c = 0; c < Grid()->model()->columnCount(); ++c) {
    QVERIFY2(!Grid()->model()->headerData(c, Qt::Horizontal).toString().isEmpty(),
             qPrintable(QString::number(c)));
    QVERIFY2(
        titles->sectionViewportPosition(c) + titles->sectionSize(c) <= Grid()->viewport()->width(),
        qPrintable(QString::number(c)));
  }
  QVERIFY(Panel()->width() >= 150);
  QVERIFY(splitter->widget(1)->geometry().right() >= splitter->width() - 2);
  Shot(QStringLiteral("window-designed-size.png"));

  // The view as the user leaves it comes back with the next window: background,
  // checkerboard, zoom, the window's size and the line between grid and preview.
  dialogs_.colours.push_back(0xFFFFFF);
  Find<QAction>("BackGroundColor1")->trigger();
  Find<QAction>("Checkerboard")->trigger();
  Find<QAction>("ZoomFit")->trigger();
  form_->resize(1000, 700);
  QTRY_COMPARE(form_->size(), QSize(1000, 700));
  splitter->setSizes({300, splitter->width() - 300 - splitter->handleWidth()});
  emit splitter->splitterMoved(300, 1);
  const QList<int> sizes = splitter->sizes();
  form_.reset();
  form_ = std::make_unique<Form1>(&dialogs_, &clipboard_);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QCOMPARE(form_->size(), QSize(1000, 700));
  QVERIFY(!Find<QAction>("Checkerboard")->isChecked());
  QCOMPARE(Panel()->Zoom(), int(PreviewPanel::FitZoom));
  QCOMPARE(Panel()->Colour(), QColor(Qt::white));
  LoadSample();
  QCOMPARE(Find<QSplitter>("Splitter")->sizes(), sizes);
}

void WindowMendsTest::fitLabelFollowsTheDrawnScale() {
  LoadSample();
  PickPack(1);
  SelectRow(1);  // 16 x 16
  Find<QAction>("ZoomFit")->trigger();
  auto* label = Find<QLabel>("ZoomLabel");
  const double before = Panel()->Scale();
  QCOMPARE(label->text(), QStringLiteral("Zoom Fit: %1\u00d7").arg(int(before)));
  form_->resize(form_->width() + 400, form_->height() + 400);
  QTRY_VERIFY(Panel()->Scale() > before);
  QCOMPARE(label->text(), QStringLiteral("Zoom Fit: %1\u00d7").arg(int(Panel()->Scale())));
}

void WindowMendsTest::helpSaysWhatTheProgramIsAndOffers() {
  QMenu* help = nullptr;
  for (QAction* a : form_->menuBar()->actions()) {
    if (a->text() == QStringLiteral("Help")) help = a->menu();
  }
  QVERIFY(help != nullptr);
  Find<QAction>("About")->trigger();
  auto* about = Find<QDialog>("AboutDialog");
  QVERIFY(about->isVisible());
  const QString text = Find<QLabel>("AboutText")->text();
  for (const QString& part :
       {QStringLiteral("Quillrake " QUILL_VERSION), QStringLiteral("GNU General Public License"),
        QStringLiteral("Qt " QT_VERSION_STR), QStringLiteral("libpng "),
        QStringLiteral("libdeflate "), QStringLiteral("libimagequant ")}) {
    QVERIFY2(text.contains(part), qPrintable(part));
  }
  about->close();

  // What the command-line program itself says of its commands: the one beside the program
  // (the build puts one beside the tests as beside the window), wrapped to the window.
  Find<QAction>("CommandLine")->trigger();
  const QString shown = Find<QPlainTextEdit>("CommandLineText")->toPlainText();
  QVERIFY2(shown.contains(QStringLiteral("Subcommands:")), qPrintable(shown));
  QVERIFY(shown.contains(QStringLiteral("export")));
  QCOMPARE(Find<QPlainTextEdit>("CommandLineText")->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  SaveShot(Find<QDialog>("CommandLineDialog"), QStringLiteral("window-command-line.png"));
  Find<QDialog>("CommandLineDialog")->close();
  QTRY_VERIFY(form_->findChildren<QDialog*>(QStringLiteral("CommandLineDialog")).isEmpty());
  // Beside the program, else on the PATH.
  const QString beside = FindCommandLineProgram(QCoreApplication::applicationDirPath());
  QCOMPARE(QFileInfo(beside).canonicalFilePath(),
           QFileInfo(QStringLiteral(QUILL_CLI_PATH)).canonicalFilePath());
  const QString nowhere = dir_.filePath(QStringLiteral("nowhere"));
  const QByteArray path = qgetenv("PATH");
  auto restore = qScopeGuard([&] { qputenv("PATH", path); });
  qputenv("PATH", QFileInfo(QStringLiteral(QUILL_CLI_PATH)).absolutePath().toLocal8Bit());
  QCOMPARE(QFileInfo(FindCommandLineProgram(nowhere)).canonicalFilePath(),
           QFileInfo(QStringLiteral(QUILL_CLI_PATH)).canonicalFilePath());
  qputenv("PATH", nowhere.toLocal8Bit());
  QVERIFY(FindCommandLineProgram(nowhere).isEmpty());
  // Neither: the dialog says where it looked and what to do.
  ShowCommandLine(form_.get(), FindCommandLineProgram(nowhere));
  QTRY_VERIFY(form_->findChildren<QPlainTextEdit*>(QStringLiteral("CommandLineText")).size() == 1);
  const QString missing = Find<QPlainTextEdit>("CommandLineText")->toPlainText();
  QVERIFY2(missing.startsWith(QStringLiteral("quillrake-cli, the command line program, is neither "
                                             "beside this program nor on the PATH.")),
           qPrintable(missing));
  SaveShot(Find<QDialog>("CommandLineDialog"), QStringLiteral("window-command-line-missing.png"));
}

void WindowMendsTest::theSavedImageIsTheOneTheWindowSpeaksOf() {
  // 0101 of the sample (64 x 48) replaced by six stripes, which take its place.
  const QString png = dir_.filePath(QStringLiteral("stripes.png"));
  quill::PngPicture stripes;
  stripes.Reset(64, 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      stripes.SetPixelColour(x, y, 0x203040u * static_cast<std::uint32_t>((x + y) / 4 % 6 + 1));
      stripes.AlphaRow(y)[x] = 255;
    }
  }
  stripes.SavePngFile(png.toStdString());
  LoadSample();
  SelectRow(2);
  dialogs_.files.push_back(png.toStdString());
  Find<QAction>("ReplacePicture1")->trigger();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw"), true));
  const QString saved = dir_.filePath(QStringLiteral("changed.raw"));
  dialogs_.files.push_back(saved.toStdString());
  Find<QAction>("SaveImageAs1")->trigger();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("changed.raw")));
  PickPack(0);
  SelectRow(3);  // 0102: 32 x 32, replaced by one colour
  const QString smaller = dir_.filePath(QStringLiteral("plain32.png"));
  stripes.Reset(32, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      stripes.SetPixelColour(x, y, 0x336699u);
      stripes.AlphaRow(y)[x] = 255;
    }
  }
  stripes.SavePngFile(smaller.toStdString());
  dialogs_.files.push_back(smaller.toStdString());
  Find<QAction>("ReplacePicture1")->trigger();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("changed.raw"), true));
  form_->close();
  QCOMPARE(dialogs_.questions.size(), std::size_t{1});
  QVERIFY2(dialogs_.questions[0].contains(QStringLiteral(" in changed.raw ")),
           qPrintable(dialogs_.questions[0]));
}

namespace {

// The queued answers, but the program's own "Save image as" dialog.
class RealSaveDialogs : public FakeDialogs {
 public:
  std::optional<std::string> SaveImage(QWidget* parent, const std::string& proposed,
                                       const std::string& openImage) override {
    return QtDialogs().SaveImage(parent, proposed, openImage);
  }
};

}  // namespace

void WindowMendsTest::saveImageAsRefusesTheLoadedFileWithOneMessage() {
  RealSaveDialogs dialogs;
  const auto closeFirst = qScopeGuard([this] { form_.reset(); });  // before dialogs goes
  form_ = std::make_unique<Form1>(&dialogs, &clipboard_);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  dialogs.files.push_back(rawPath_.toStdString());
  Find<QAction>("LoadFF1")->trigger();
  const QString saved = dir_.filePath(QStringLiteral("other.raw"));
  // The real dialog, driven by a timer: the loaded file's name written and accepted, the
  // message read and closed, then another name. The name goes into the name field as typing
  // would put it (the dialog keeps a focused field's text when a file is selected from
  // outside), after the list's selection is cleared (typing with the focus there clears it).
  // The dialog lists its folder in the background and may set its own name when that ends,
  // so a name is accepted only once a later tick still reads it. The accept is queued rather
  // than run from the timer, because the message it brings up holds it (a timer does not fire
  // again while its own handler runs). A watchdog closes whatever is left open, so that a
  // dialog that does not behave fails the test instead of hanging it.
  int step = 0;
  QStringList messages;
  QElapsedTimer clock;
  clock.start();
  QTimer driver;
  connect(&driver, &QTimer::timeout, this, [&] {
    auto* dialog = form_->findChild<QFileDialog*>(QStringLiteral("SaveImageDialog"));
    auto* box = form_->findChild<QMessageBox*>(QStringLiteral("OwnImageRefusal"));
    if (clock.elapsed() > 20000) {
      if (box != nullptr) box->reject();
      if (dialog != nullptr) dialog->reject();
      return;
    }
    if (box != nullptr && box->isVisible()) {
      if (step == 1) messages << box->text();
      step = 2;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      return;
    }
    if (dialog == nullptr || !dialog->isVisible() || (step != 0 && step != 2)) return;
    const QString target = step == 0 ? rawPath_ : saved;
    if (dialog->selectedFiles() != QStringList{target}) {
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"))) {
        list->clearSelection();
      }
      if (name != nullptr) name->setText(QFileInfo(target).fileName());
      return;
    }
    step = step == 0 ? 1 : 3;
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  driver.start(20);
  Find<QAction>("SaveImageAs1")->trigger();
  driver.stop();

  QCOMPARE(messages, QStringList{OwnImageRefusal(QStringLiteral("demo.raw"))});
  QVERIFY(dialogs.errors.empty());  // nothing more from the window
  QVERIFY(QFileInfo::exists(saved));
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("other.raw")));
}
