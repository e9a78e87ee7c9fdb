// The window through its real widgets, offscreen: its designed look and commands (loading,
// selecting, backgrounds, saving into ~/pic/, errors, the snapping pages, the hidden
// commands), and what it shows soundly where showing the bare data misled: all ten columns
// at widths that fit, the unwritten last row, the current row and the preview agreeing, tabs
// without a pack, the caption.
#include "Form1Test.h"

#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "GridModel.h"
#include "Startup.h"
#include "base/Text.h"
#include "base/Version.h"

void Form1Test::initTestCase() {
  SetUpHome();
  packPath_ = dir_.filePath(QStringLiteral("demo.txt"));
  WriteBytes(packPath_, quill::sample::BuildSampleLanguagePack());
}

void Form1Test::init() {
  OpenWindow();
}

void Form1Test::cleanup() {
  form_.reset();
}

void Form1Test::startsAsDesigned() {
  QCOMPARE(form_->windowTitle(), Caption());
  QCOMPARE(Find<QTabWidget>("PageControl1")->size(), QSize(777, 557));
  QCOMPARE(Find<QTabWidget>("PageControl1")->currentIndex(), 1);
  QVERIFY(!Tabs()->isVisible());
  QVERIFY(!Find<QProgressBar>("ProgressBar1")->isVisible());
  for (const char* hidden : {"CopyIMGadr1", "Replace1", "calcRLEDATAADR1"})
    QVERIFY(!Find<QAction>(hidden)->isVisible());
  QVERIFY(Find<QAction>("SaveasPNG2")->isVisible());
  QCOMPARE(Find<QAction>("LoadFF1")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  QCOMPARE(Text("Label5"), QStringLiteral("Base"));
  QCOMPARE(Text("Label7"), QStringLiteral("Pic Pack's"));
  QCOMPARE(Grid()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Xsz"));
  QCOMPARE(Grid()->columnWidth(5), 60);
  QCOMPARE(Grid()->model()->rowCount(), 7);
  QVERIFY(Preview().isNull());
  Shot(QStringLiteral("window-start.png"));
}

void Form1Test::captionHasNoSuffix() {
  SetUpApplication();
  QCOMPARE(QGuiApplication::applicationName(), QStringLiteral("Quillrake"));
  // No display name of its own: the platform would append it to every caption.
  QCoreApplication::setApplicationName(QStringLiteral("probe"));
  QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
  SetUpApplication();
  LoadSample();
  QCOMPARE(form_->windowTitle(), Caption(QStringLiteral("demo.raw")));
}

void Form1Test::loadsTheSampleImage() {
  LoadSample();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(Text("Label3"), QStringLiteral("44000000"));
  QCOMPARE(Text("Label1"), QStringLiteral("44001000"));
  QCOMPARE(Text("Label4"), QStringLiteral("5"));
  QCOMPARE(Text("Label8"), QStringLiteral("QR-7 Demo Firmware 0.7"));
  QVERIFY(Tabs()->isVisible());
  QCOMPARE(Tabs()->Tab(1)->text(), QStringLiteral("ICON_16BIT_V2"));
  QCOMPARE(Tabs()->Tab(5)->text(), QString());
  QVERIFY(Tabs()->Tab(0)->isChecked());
  QCOMPARE(Grid()->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0100"));
  QCOMPARE(Cell(3, 1), QStringLiteral("0F"));
  QCOMPARE(Cell(3, 4), QStringLiteral("b/w"));
  // At the designed size grid and preview share the room below the tab rows, side by side.
  const int shift = std::max(0, Tabs()->RowsHeight() - 24);
  QCOMPARE(Tabs()->geometry(), QRect(0, 48, 769, 481));
  QCOMPARE(Find<QWidget>("Splitter")->geometry(), QRect(8, 96 + shift, 761, 425 - shift));
  QCOMPARE(Find<QTabWidget>("PageControl4")->height(), 425 - shift);
  QCOMPARE(Find<QWidget>("Panel2")->height(), 425 - shift);
  SelectRow(2);
  // A new window fits small pictures: a whole enlargement.
  QVERIFY(Panel()->Scale() >= 2);
  QCOMPARE(Image1()->size(), QSize(64, 48) * int(Panel()->Scale()));
  QVERIFY(Panel()->viewport()->rect().contains(Image1()->geometry()));
  Shot(QStringLiteral("window-listed.png"));

  PickPack(3);
  QCOMPARE(State().activeTab, 3);
  QCOMPARE(Grid()->model()->rowCount(), 11);
  QCOMPARE(Grid()->model()->headerData(8, Qt::Vertical).toString(), QStringLiteral("0408"));
  QCOMPARE(form_->Status(), QStringLiteral("FONT_DIGITS: 10 pictures listed"));
}

void Form1Test::allColumnsFitTheirTexts() {
  LoadSample();
  // What a title needs: in listing order no title shows the sort indicator.
  QHeaderView* titles = Grid()->horizontalHeader();
  auto TitleWidth = [titles](int section) {
    titles->setSortIndicatorShown(false);
    const int width = titles->sectionSizeHint(section);
    titles->setSortIndicatorShown(true);
    return width;
  };
  static const int Designed[] = {32, 29, 27, 33, 39, 60, 64, 50, 50};
  const QFontMetrics cells(Grid()->font());
  for (int pack : {2, 0, 1, 3, 4}) {  // the pack of 3 pictures first
    PickPack(pack);
    QCOMPARE(Grid()->model()->columnCount(), 9);
    for (int c = 1; c <= 9; ++c) {
      QVERIFY(!Grid()->isColumnHidden(c - 1));
      const int width = Grid()->columnWidth(c - 1);
      QVERIFY2(width >= Designed[c - 1], qPrintable(QStringLiteral("column %1").arg(c)));
      QVERIFY(width >= TitleWidth(c - 1));
      for (int row = 1; row < Grid()->model()->rowCount(); ++row) {
        QVERIFY2(
            cells.horizontalAdvance(Cell(c, row)) + GridCellDelegate::TextIndent < width,
            qPrintable(QStringLiteral("column %1 row %2: %3").arg(c).arg(row).arg(Cell(c, row))));
      }
    }
  }
  // The columns past the picture count are there in the data as well: column 8 holds the
  // address that selection reads.
  PickPack(2);
  QCOMPARE(State().grid.ColCount(), 3);
  QCOMPARE(Cell(8, 1), QString::fromStdString(State().grid.Cell(8, 1)));
}

void Form1Test::lastRowShowsEmptyAndCannotBeSelected() {
  LoadSample();
  PickPack(3);  // ten digits: rows 1 to 10 listed, row 11 not
  PickPack(2);  // two icons: rows 1 and 2 listed; row 3 keeps a digit's cells in the data
  QCOMPARE(Grid()->model()->rowCount(), 3);
  QCOMPARE(QString::fromStdString(State().grid.Cell(0, 3)), QStringLiteral("0402"));
  QCOMPARE(Grid()->model()->headerData(2, Qt::Vertical).toString(), QString());
  for (int c = 1; c <= 9; ++c) QCOMPARE(Cell(c, 3), QString());

  SelectRow(2);
  const QString shown = Text("Label2");
  SelectRow(3);
  QCOMPARE(State().grid.CurrentRow(), 2);
  QCOMPARE(Text("Label2"), shown);
  QTest::keyClick(Grid(), Qt::Key_Down);
  QCOMPARE(State().grid.CurrentRow(), 2);
  VerifyPreviewShowsCurrentRow();

  Find<QAction>("SaveasPNG2")->trigger();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(QDir(dir_.filePath(QStringLiteral("pic"))).entryList(QDir::Files),
           QStringList{QStringLiteral("0301.png")});
}

void Form1Test::currentRowAndPreviewAgree() {
  LoadSample();
  SelectRow(4);  // a mono picture of 24 x 16
  PickPack(1);   // row 4 of the icons: a mono picture of 16 x 16
  QCOMPARE(State().grid.CurrentRow(), 4);
  VerifyPreviewShowsCurrentRow();
  QCOMPARE(Text("Label2"), QStringLiteral("16 : 16"));

  PickPack(3);
  SelectRow(9);
  PickPack(2);  // two pictures: the current row moves onto the last listed one
  QCOMPARE(State().grid.CurrentRow(), 2);
  VerifyPreviewShowsCurrentRow();

  Find<QAction>("SaveALLasPNG1")->trigger();  // decodes every row; the preview returns
  VerifyPreviewShowsCurrentRow();
  SelectRow(1);
  PickPack(0);
  dialogs_.files.push_back(std::nullopt);  // a cancelled load lists the first pack again
  Find<QAction>("LoadFF1")->trigger();
  QVERIFY(dialogs_.errors.empty());
  VerifyPreviewShowsCurrentRow();

  // The current row is marked as a whole row, black with the focus and dark green without.
  SelectRow(3);
  auto rowColours = [this] {
    const QImage shot = Grid()->viewport()->grab().toImage();
    std::vector<QRgb> colours;
    for (int c : {0, 3, 5}) {
      const QRect cell = Grid()->visualRect(Grid()->model()->index(2, c));
      colours.push_back(shot.pixel(cell.right() - 1, cell.bottom() - 1));
    }
    const QRect other = Grid()->visualRect(Grid()->model()->index(0, 4));
    colours.push_back(shot.pixel(other.right() - 1, other.bottom() - 1));
    return colours;
  };
  Grid()->setFocus();
  QTRY_VERIFY(Grid()->hasFocus());
  auto colours = rowColours();
  for (int i = 0; i < 3; ++i) QCOMPARE(colours[static_cast<std::size_t>(i)], qRgb(0, 0, 0));
  QCOMPARE(colours[3], qRgb(0xCC, 0xFF, 0xCC));
  Find<QTabWidget>("PageControl3")->setFocus();
  QTRY_VERIFY(!Grid()->hasFocus());
  colours = rowColours();
  for (int i = 0; i < 3; ++i)
    QCOMPARE(colours[static_cast<std::size_t>(i)], qRgb(0x2E, 0x5E, 0x3E));
}

void Form1Test::onlyPacksHaveTabsAndKeysStepThroughThem() {
  LoadSample();
  for (int tab = 0; tab < quill::PackTabCount; ++tab) {
    QCOMPARE(Tabs()->Tab(tab)->isVisible(), tab < 5);
  }
  PickPack(1);
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  // Forward and back by either pair of keys, round the ends, each listing its pack.
  const struct {
    QKeyCombination key;
    int tab;
  } steps[] = {{Qt::CTRL | Qt::Key_PageDown, 2}, {Qt::CTRL | Qt::Key_Tab, 3},
               {Qt::CTRL | Qt::Key_Tab, 4},      {Qt::CTRL | Qt::Key_Tab, 0},
               {Qt::CTRL | Qt::Key_PageUp, 4},   {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, 3}};
  for (const auto& step : steps) {
    QTest::keyClick(form_.get(), step.key.key(), step.key.keyboardModifiers());
    QCOMPARE(State().activeTab, step.tab);
    QVERIFY(Tabs()->Tab(step.tab)->isChecked());
    QCOMPARE(form_->Status().section(QLatin1Char(':'), 0, 0),
             QString::fromStdString(State().tabCaptions[static_cast<std::size_t>(step.tab)]));
  }
}

void Form1Test::backgroundCommands() {
  LoadSample();
  SelectRow(2);
  QTest::mouseDClick(Panel()->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
  QCOMPARE(State().backgroundColour, 0xFFFFFFu);
  QCOMPARE(Preview().pixelColor(0, 0), QColor(Qt::white));
  QCOMPARE(Panel()->Colour(), QColor(Qt::white));
  dialogs_.colours.push_back(0x0000FF);  // red
  Find<QAction>("BackGroundColor1")->trigger();
  QCOMPARE(Preview().pixelColor(0, 0), QColor(Qt::red));
  QTest::mouseDClick(Image1(), Qt::LeftButton, {}, QPoint(1, 1));
  QCOMPARE(State().backgroundColour, 0xFFFF00u);              // cyan
  Find<QAction>("BackGroundColor1")->trigger();               // cancelled: still redrawn
  QCOMPARE(dialogs_.colourDialogOpenedOn.back(), 0x0000FFu);  // last confirmed colour
  QCOMPARE(Preview().pixelColor(0, 0), QColor(Qt::cyan));
  // At 1x, without the checkerboard, the preview is drawn as the decoder composed it.
  Find<QAction>("ZoomActual")->trigger();
  Find<QAction>("Checkerboard")->trigger();
  QCOMPARE(Image1()->grab().toImage().convertToFormat(QImage::Format_RGB888), Preview());
}

void Form1Test::everyPageCanBeUsed() {
  // The patch converter and the menu browser are pages a user can stay on, their buttons live.
  auto* pages = Find<QTabWidget>("PageControl1");
  QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(0).center());
  QCOMPARE(pages->currentIndex(), 0);
  auto* patchLines = Find<QPlainTextEdit>("Memo1");
  patchLines->setPlainText(QStringLiteral("123456789012345ABCDEFGH...\nshort"));
  QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
  QCOMPARE(patchLines->toPlainText(), QStringLiteral("123456789012345GHEFCDAB...\nshort"));

  QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(2).center());
  QCOMPARE(pages->currentIndex(), 2);
  // The page says what it needs before anything is open.
  auto* hint = Find<QLabel>("MainMenuHint");
  QVERIFY(hint->isVisible());
  QVERIFY(hint->text().contains(QStringLiteral("language pack")));
  QVERIFY(!Find<QPlainTextEdit>("Memo9")->placeholderText().isEmpty());
  Shot(QStringLiteral("window-mainmenu-empty.png"));
  // With no image shown, Open opens one as Load RAW does, then the language pack.
  dialogs_.files = {rawPath_.toStdString(), packPath_.toStdString()};
  QTest::mouseClick(Find<QPushButton>("Button3"), Qt::LeftButton);
  QVERIFY(dialogs_.errors.empty());
  QTreeWidgetItem* root = Find<QTreeWidget>("TreeView1")->topLevelItem(0);
  QCOMPARE(root->text(0), QStringLiteral("MainMenu"));
  QCOMPARE(Text("Label4"), QStringLiteral("5"));
  // The tree opens on the menu's first level; the levels below stay closed.
  QVERIFY(root->isExpanded());
  QCOMPARE(root->child(1)->text(0), QStringLiteral("Settings"));
  QVERIFY(root->child(1)->childCount() > 0 && !root->child(1)->isExpanded());
  Find<QTreeWidget>("TreeView1")->setCurrentItem(root->child(1));
  Shot(QStringLiteral("window-mainmenu.png"));

  // The table's "vkp" page holds the patch lines of the changes, or says how they come.
  pages->setCurrentIndex(1);
  auto* left = Find<QTabWidget>("PageControl4");
  QCOMPARE(left->tabText(2), QStringLiteral("vkp"));
  QTest::mouseClick(left->tabBar(), Qt::LeftButton, {}, left->tabBar()->tabRect(2).center());
  QCOMPARE(left->currentIndex(), 2);
  auto* memo3 = Find<QPlainTextEdit>("Memo3");
  QVERIFY(memo3->toPlainText().isEmpty());
  QVERIFY(memo3->placeholderText().startsWith(QStringLiteral("No picture has been changed")));
}

void Form1Test::clipboardCopies() {
  QTest::mouseDClick(Find<QLabel>("Label3"), Qt::LeftButton);
  QCOMPARE(*clipboard_.Text(), std::string());
  LoadSample();
  QTest::mouseDClick(Find<QLabel>("Label3"), Qt::LeftButton);
  QCOMPARE(*clipboard_.Text(), std::string("44000000"));
  QTest::mouseDClick(Find<QLabel>("Label1"), Qt::LeftButton);
  QCOMPARE(*clipboard_.Text(), std::string("44001000"));
  // Row 2 of pack 0 is a run-length picture: its address, and where its stream begins after
  // byte 13, the transparency byte, N + 1 palette colours and the bright table of B + 1 bytes.
  SelectRow(2);
  const auto at = static_cast<std::uint32_t>(std::stoul(State().grid.Cell(8, 2)));
  QFile raw(rawPath_);
  QVERIFY(raw.open(QIODevice::ReadOnly));
  QVERIFY(raw.seek(at - 0x44000000));
  const QByteArray h = raw.read(14);
  QCOMPARE(h.size(), 14);
  auto byte = [&h](int k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(h[k])); };
  QCOMPARE(byte(0) & 0x0F, 0x0Eu);
  const bool alpha = (byte(0) >> 4) != 0;
  const std::uint32_t stream =
      13 + (alpha ? 1 : 0) + 3 * (byte(12) + 1) + (alpha ? byte(13) + 1 : 0);
  Find<QAction>("CopyIMGadr1")->trigger();
  QCOMPARE(*clipboard_.Text(), quill::Hex(at, 8));
  Find<QAction>("calcRLEDATAADR1")->trigger();
  QCOMPARE(*clipboard_.Text(), quill::Hex(at + stream, 8));
}

void Form1Test::savesIntoTheExportFolder() {
  LoadSample();
  PickPack(4);
  Find<QAction>("SaveALLasPNG1")->trigger();
  QVERIFY(dialogs_.errors.empty());
  QDir pic(dir_.filePath(QStringLiteral("pic")));
  QCOMPARE(pic.entryList(QDir::Files).size(), 3);
  QVERIFY(!Find<QProgressBar>("ProgressBar1")->isVisible());
  QCOMPARE(form_->Status(), QStringLiteral("Saved 3 pictures to ") + pic.path() + QLatin1Char('/'));
  Find<QAction>("SaveasPNG2")->trigger();
  QCOMPARE(form_->Status(), QStringLiteral("Saved ") + pic.filePath(QStringLiteral("0500.png")));

  // Without ~/pic/ both commands say so, point to the commands that choose a folder, and
  // write nothing.
  pic.removeRecursively();
  for (const char* command : {"SaveasPNG2", "SaveALLasPNG1"}) {
    dialogs_.errors.clear();
    Find<QAction>(command)->trigger();
    QCOMPARE(dialogs_.errors.size(), std::size_t{1});
    const QString message = QString::fromStdString(dialogs_.errors[0]);
    QVERIFY2(message.contains(QStringLiteral("does not exist")), qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("Save as PNG\u2026")));
    QVERIFY(message.contains(QStringLiteral("Save ALL as PNG to folder\u2026")));
  }
  QVERIFY(!pic.exists());
}

void Form1Test::errorsReachAMessageBox() {
  dialogs_.files.push_back(std::nullopt);  // cancelled before any load: nothing, no message
  Find<QAction>("LoadFF1")->trigger();
  QVERIFY(dialogs_.errors.empty());
  Load(dir_.filePath(QStringLiteral("missing.raw")));
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QVERIFY(
      QString::fromStdString(dialogs_.errors[0]).startsWith(QStringLiteral("Cannot open file")));
  dialogs_.files.push_back(std::nullopt);  // cancelled dialog: nothing, no message
  Find<QAction>("Replace1")->trigger();
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  dialogs_.files.push_back(rawPath_.toStdString());  // a file, but column 9 is empty
  Find<QAction>("Replace1")->trigger();
  QCOMPARE(dialogs_.errors.back(), std::string("'' is not a valid integer value"));
  LoadSample();
  dialogs_.files.push_back(rawPath_.toStdString());
  Find<QAction>("Replace1")->trigger();
  QCOMPARE(dialogs_.errors.size(), std::size_t{2});
}

void Form1Test::hiddenPagesCommandsAreComplete() {
  // Menu browser: RAW dialog (the region holds no image yet), then the language pack.
  dialogs_.files.push_back(rawPath_.toStdString());
  dialogs_.files.push_back(packPath_.toStdString());
  form_->Button3Click();
  auto* tree = Find<QTreeWidget>("TreeView1");
  QCOMPARE(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  QCOMPARE(root->text(0), QStringLiteral("MainMenu"));
  QCOMPARE(root->child(0)->text(0), QStringLiteral("Messages"));
  tree->setCurrentItem(root->child(1));
  QVERIFY(
      Find<QPlainTextEdit>("Memo9")->toPlainText().startsWith(QStringLiteral("Name :Settings")));
  tree->setCurrentItem(root);
  QVERIFY(
      Find<QPlainTextEdit>("Memo9")->toPlainText().startsWith(QStringLiteral("Name :Settings")));

  auto* patchLines = Find<QPlainTextEdit>("Memo1");
  patchLines->setPlainText(QStringLiteral("123456789012345ABCDEFGH...\nshort"));
  form_->Button1Click();
  QCOMPARE(patchLines->toPlainText(), QStringLiteral("123456789012345GHEFCDAB...\nshort"));

  // "load pic": encode a PNG, place it and show it through the current row. The menu
  // browser's state outlives the load.
  LoadSample();
  QVERIFY(!State().menuTree.Empty());
  quill::PngPicture pic;
  quill::Bitmap b;
  b.Resize(3, 2);
  b.Fill(0x3366CC);
  pic.AssignFromBitmap(b);
  pic.AddAlpha();
  pic.AlphaRow(0)[0] = 0;
  pic.SavePngFile(dir_.filePath(QStringLiteral("in.png")).toStdString());
  dialogs_.files.push_back(dir_.filePath(QStringLiteral("in.png")).toStdString());
  form_->loadpic1Click();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(Text("Label2"), QStringLiteral("3 : 2"));
  QCOMPARE(State().grid.Cell(8, 1), std::string("1164967936"));  // beyond the column count
  QCOMPARE(Cell(8, 1), QStringLiteral("1164967936"));
  QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("pic/tst.obj"))));
}
