// What the window offers beyond its designed commands, through its real widgets: zoom and
// the checkerboard, a window that grows, the gallery, opening files the usual ways, and
// saving where the user chooses.
#include "WindowFeaturesTest.h"

#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTabWidget>
#include <QUrl>

#include "GalleryPage.h"
#include "Startup.h"
#include "base/Version.h"
#include "export/ExportFolder.h"

namespace {

// A picture of w x h in two colours, as a PNG file.
void WritePng(const QString& path, int w, int h) {
  quill::Bitmap b;
  b.Resize(w, h);
  b.Fill(0x2060C0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if ((x / 20 + y / 20) % 2 == 0) {
        b.rgb[static_cast<std::size_t>(3 * (y * w + x))] = 0xF0;
      }
    }
  }
  quill::PngPicture picture;
  picture.AssignFromBitmap(b);
  picture.AddAlpha();
  picture.SavePngFile(path.toStdString());
}

}  // namespace

void WindowFeaturesTest::initTestCase() {
  SetUpHome();
  largePath_ = dir_.filePath(QStringLiteral("large.raw"));
  quill::sample::SampleOptions options;
  options.exportPictures = 240;
  WriteImage(largePath_, options);
}

void WindowFeaturesTest::init() {
  OpenWindow();
}

void WindowFeaturesTest::cleanup() {
  form_.reset();
}

void WindowFeaturesTest::zoomsWithKeysAndWheel() {
  LoadSample();
  QVERIFY(Find<QAction>("Checkerboard")->isChecked());  // the default
  Find<QAction>("Checkerboard")->trigger();             // off: the colour shows through
  PickPack(1);
  SelectRow(1);  // a 16 x 16 icon with transparent corners
  // A new window fits small pictures: the largest whole zoom with which the picture fits.
  QCOMPARE(Panel()->Zoom(), int(PreviewPanel::FitSmallZoom));
  const double fitted = Panel()->Scale();
  QVERIFY(fitted > 3 && fitted == std::floor(fitted));
  QCOMPARE(Image1()->size(), QSize(16, 16) * int(fitted));
  const QSize room = Panel()->viewport()->size();
  QVERIFY(QRect(QPoint(), room).contains(Image1()->geometry()));
  QVERIFY(16 * (fitted + 1) > std::min(room.width(), room.height()));
  QCOMPARE(Find<QLabel>("ZoomLabel")->text(),
           QStringLiteral("Zoom Fit small: %1\u00d7").arg(int(fitted)));
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QTest::keyClick(form_.get(), Qt::Key_1, Qt::ControlModifier);
  const QRect designed = Image1()->geometry();
  QCOMPARE(designed.size(), QSize(16, 16));

  QTest::keyClick(form_.get(), Qt::Key_Plus, Qt::ControlModifier);
  QCOMPARE(Panel()->Scale(), 2.0);
  QCOMPARE(Image1()->size(), QSize(32, 32));
  QWheelEvent wheel(QPointF(20, 20), Panel()->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(Panel()->viewport(), &wheel);
  QCOMPARE(Panel()->Scale(), 3.0);
  QTest::keyClick(form_.get(), Qt::Key_Minus, Qt::ControlModifier);
  QCOMPARE(Panel()->Scale(), 2.0);
  QTest::keyClick(form_.get(), Qt::Key_0, Qt::ControlModifier);  // fit: the largest whole factor
  QCOMPARE(Panel()->Zoom(), int(PreviewPanel::FitZoom));
  QCOMPARE(Panel()->Scale(), fitted);
  QVERIFY(Panel()->rect().contains(Image1()->geometry()));
  QTest::keyClick(form_.get(), Qt::Key_1, Qt::ControlModifier);
  QCOMPARE(Image1()->geometry(), designed);
  for (int i = 0; i < 10; ++i) Panel()->ZoomIn();
  QCOMPARE(Panel()->Scale(), 16.0);
  QCOMPARE(Find<QLabel>("ZoomLabel")->text(), QStringLiteral("Zoom 16\u00d7"));

  // Nearest neighbour: every picture pixel is a uniform 16 x 16 block (without the lines
  // between the pixels).
  Find<QAction>("PixelGrid")->setChecked(false);
  const QImage source = Preview();
  QImage shown = Image1()->grab().toImage().convertToFormat(QImage::Format_RGB888);
  QCOMPARE(shown.size(), QSize(256, 256));
  for (int y = 0; y < 16; y += 5) {
    for (int x = 0; x < 16; x += 3) {
      for (QPoint in : {QPoint(0, 0), QPoint(15, 15), QPoint(7, 9)}) {
        QCOMPARE(shown.pixelColor(16 * x + in.x(), 16 * y + in.y()), source.pixelColor(x, y));
      }
    }
  }
  // The checkerboard shows through the transparent corner, over the picture's area only.
  Find<QAction>("Checkerboard")->trigger();
  shown = Image1()->grab().toImage().convertToFormat(QImage::Format_RGB888);
  const QColor light = shown.pixelColor(2, 2), dark = shown.pixelColor(10, 2);
  QVERIFY(light != dark);
  QCOMPARE(shown.pixelColor(2, 10), dark);
  QCOMPARE(shown.pixelColor(10, 10), light);
  QCOMPARE(Panel()->Colour(), QColor(Qt::black));
  QCOMPARE(shown.pixelColor(128, 128), source.pixelColor(8, 8));  // opaque middle
  Panel()->ZoomOut();
  QCOMPARE(Panel()->Scale(), 12.0);
  Panel()->SetZoom(8);
  Shot(QStringLiteral("window-zoomed-checkerboard.png"));
}

void WindowFeaturesTest::largePicturesScrollAndFit() {
  LoadSample();
  const QString png = dir_.filePath(QStringLiteral("wallpaper.png"));
  WritePng(png, 320, 480);
  dialogs_.files.push_back(png.toStdString());
  form_->loadpic1Click();  // places the picture in the image and shows it from the current row
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(Text("Label2"), QStringLiteral("320 : 480"));
  // Fitting small pictures leaves it at 1x, larger than the panel: every edge can be
  // scrolled to.
  QCOMPARE(Panel()->Zoom(), int(PreviewPanel::FitSmallZoom));
  QCOMPARE(Image1()->size(), QSize(320, 480));
  QVERIFY(Panel()->horizontalScrollBar()->maximum() > 0);
  QVERIFY(Panel()->verticalScrollBar()->maximum() > 0);
  // Fitted, it is shown whole.
  Find<QAction>("ZoomFit")->trigger();
  QVERIFY(Panel()->Scale() < 1);
  QVERIFY(Panel()->viewport()->rect().contains(Image1()->geometry()));
  QCOMPARE(Panel()->horizontalScrollBar()->maximum(), 0);
  QCOMPARE(Image1()->height(), Panel()->viewport()->height());
}

void WindowFeaturesTest::windowGrows() {
  LoadSample();
  SelectRow(2);
  auto* grid = Grid();
  auto* left = Find<QTabWidget>("PageControl4");
  auto* panel2 = Find<QWidget>("Panel2");
  const QRect gridBefore = grid->geometry(), panelBefore = Panel()->geometry();
  const QPoint labelBefore = Find<QLabel>("Label3")->pos();
  form_->resize(1280, 800);
  QTRY_COMPARE(form_->size(), QSize(1280, 800));
  // The grid shows every column already: it grows in height, the preview in both.
  QVERIFY(grid->width() >= gridBefore.width() && grid->height() > gridBefore.height());
  QVERIFY(Panel()->width() > panelBefore.width() && Panel()->height() > panelBefore.height());
  QCOMPARE(Find<QLabel>("Label3")->pos(), labelBefore);
  QVERIFY(panel2->geometry().left() >= left->geometry().right());
  QVERIFY(panel2->geometry().right() < Tabs()->width());
  // Wide enough for all ten columns and for every pack tab in one row.
  QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
  QCOMPARE(Tabs()->Tab(4)->y(), Tabs()->Tab(0)->y());
  // The picture stays in the middle of the larger panel.
  QVERIFY(qAbs(Image1()->geometry().center().x() - Panel()->width() / 2) <= 2);
  Find<QAction>("ZoomFit")->trigger();
  Shot(QStringLiteral("window-enlarged.png"));

  form_->resize(300, 200);  // not below the designed size
  QTRY_VERIFY(form_->centralWidget()->width() >= 777);
  QVERIFY(form_->centralWidget()->height() >= 557);
  QCOMPARE(grid->geometry().size(), gridBefore.size());
}

void WindowFeaturesTest::galleryShowsEveryPicture() {
  Load(largePath_);
  PickPack(5);  // 240 pictures of 176 x 220
  auto* gallery = Find<GalleryPage>("Gallery");
  QCOMPARE(gallery->Count(), 240);
  QCoreApplication::processEvents();
  QCOMPARE(gallery->DecodedCount(), 0);  // nothing is decoded while the page is hidden
  auto* left = Find<QTabWidget>("PageControl4");
  left->setCurrentWidget(gallery);
  QCOMPARE(gallery->DecodedCount(), 0);  // showing the page does not decode in one go
  QCoreApplication::processEvents();
  QVERIFY(gallery->DecodedCount() > 0);
  QVERIFY(gallery->DecodedCount() < gallery->Count());
  QTRY_COMPARE_WITH_TIMEOUT(gallery->DecodedCount(), gallery->Count(), 60000);
  const GalleryModel* model = gallery->Model();
  QCOMPARE(model->At(0).id, QStringLiteral("2000"));
  QCOMPARE(model->At(0).note, QStringLiteral("176 \u00d7 220"));
  QVERIFY(!model->At(0).thumbnail.isNull());
  QVERIFY(model->At(0).thumbnail.width() <= GalleryPage::ThumbnailSize);

  // A click selects the row and shows the picture; arrow keys move on.
  QListView* view = gallery->View();
  const QModelIndex third = view->model()->index(2, 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(third).center());
  QCOMPARE(State().grid.CurrentRow(), 3);
  VerifyPreviewShowsCurrentRow();
  QTest::keyClick(view, Qt::Key_Right);
  QCOMPARE(State().grid.CurrentRow(), 4);
  VerifyPreviewShowsCurrentRow();
  SelectRow(2);  // the grid's choice is marked in the gallery too
  QCOMPARE(view->currentIndex().row(), 1);
  Shot(QStringLiteral("window-gallery.png"));

  // Small pictures grow by whole factors; each picture is decoded on its own.
  Load(rawPath_);
  PickPack(3);
  QTRY_COMPARE(gallery->DecodedCount(), 10);
  QCOMPARE(gallery->Model()->At(0).thumbnail.size(), QSize(45, 63));  // 5 x 7, nine times
}

void WindowFeaturesTest::readsItsCommandLine() {
  const QString app = QStringLiteral("quillrake");
  QCOMPARE(ParseCommandLine({app}).image, QString());
  QVERIFY(!ParseCommandLine({app}).exit);
  QCOMPARE(ParseCommandLine({app, rawPath_}).image, rawPath_);
  QDir::setCurrent(dir_.path());
  QCOMPARE(ParseCommandLine({app, QStringLiteral("demo.raw")}).image, rawPath_);
  const CommandLine version = ParseCommandLine({app, QStringLiteral("--version")});
  QVERIFY(version.exit);
  QCOMPARE(version.output, QStringLiteral("Quillrake " QUILL_VERSION "\n"));
  QCOMPARE(ParseCommandLine({app, QStringLiteral("--help")}).exitCode, 0);
  for (const QStringList& wrong : {QStringList{app, QStringLiteral("a"), QStringLiteral("b")},
                                   QStringList{app, QStringLiteral("--bogus")}}) {
    const CommandLine c = ParseCommandLine(wrong);
    QVERIFY(c.exit);
    QCOMPARE(c.exitCode, 2);
  }
  // What main does with IMAGE.
  form_->OpenImage(ParseCommandLine({app, rawPath_}).image);
  QCOMPARE(Text("Label3"), QStringLiteral("44000000"));
}

void WindowFeaturesTest::opensFilesTheUsualWays() {
  QVERIFY(RawFilter.contains(QStringLiteral("RAW (*.raw)")));
  QVERIFY(RawFilter.contains(QStringLiteral("All files (*)")));
  QCOMPARE(Find<QAction>("Quit")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

  // A dropped file opens.
  auto drop = [this](const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(300, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &dropped);
  };
  drop(rawPath_);
  QTRY_COMPARE(Text("Label3"), QStringLiteral("44000000"));
  QCOMPARE(form_->Status(), QStringLiteral("Opened %1: 5 packs").arg(rawPath_));

  // The recent list keeps the files opened, the latest first, and opens them again.
  drop(largePath_);
  QTRY_COMPARE(Text("Label4"), QStringLiteral("6"));
  QCOMPARE(form_->RecentFiles(), (QStringList{largePath_, rawPath_}));
  auto* recent = Find<QMenu>("OpenRecent");
  emit recent->aboutToShow();
  QVERIFY(recent->actions().at(1)->text().endsWith(rawPath_));
  recent->actions().at(1)->trigger();
  QCOMPARE(Text("Label4"), QStringLiteral("5"));
  QCOMPARE(form_->RecentFiles().first(), rawPath_);

  // Quit closes the window.
  Find<QAction>("Quit")->trigger();
  QVERIFY(!form_->isVisible());
}

void WindowFeaturesTest::failedLoadLeavesTheWindowAsItWas() {
  LoadSample();
  PickPack(3);
  SelectRow(5);
  Panel()->SetZoom(4);
  auto snapshot = [this] {
    QStringList s{Text("Label3"),
                  Text("Label1"),
                  Text("Label4"),
                  Text("Label8"),
                  Text("Label2"),
                  QString::number(State().activeTab),
                  QString::number(Grid()->model()->rowCount()),
                  QString::number(State().grid.CurrentRow()),
                  Cell(8, 5)};
    for (int i = 0; i < quill::PackTabCount; ++i) s << Tabs()->Tab(i)->text();
    return s;
  };
  const QStringList before = snapshot();
  const QImage preview = Preview();

  // Each wrong file is named for what it is, in the words the command line and the page use.
  const QString missing = dir_.filePath(QStringLiteral("missing.raw"));
  const QString zeros = dir_.filePath(QStringLiteral("zeros.raw"));
  WriteBytes(zeros, std::string(4096, '\0'));  // read, but holds no pack table
  const QString png = dir_.filePath(QStringLiteral("picture.png"));
  WriteBytes(png, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  const std::pair<QString, QString> cases[] = {
      {missing, QStringLiteral("Cannot open file ") + missing},
      {zeros, QStringLiteral("zeros.raw cannot be opened: No pack named \"ICON_16BIT_V2\"")},
      {png, QStringLiteral("picture.png cannot be opened: Not a firmware image: it is a PNG "
                           "picture")},
  };
  for (const auto& [path, start] : cases) {
    dialogs_.errors.clear();
    Load(path);
    QCOMPARE(dialogs_.errors.size(), std::size_t{1});
    const QString message = QString::fromStdString(dialogs_.errors[0]);
    QVERIFY2(message.startsWith(start), qPrintable(message));
    QCOMPARE(snapshot(), before);
    QCOMPARE(Preview(), preview);
    QCOMPARE(Panel()->Scale(), 4.0);
    QCOMPARE(form_->Status(), QStringLiteral("Could not open %1; nothing changed").arg(path));
    SelectRow(6);  // the image shown before is still the one decoded
    SelectRow(5);
    QCOMPARE(Preview(), preview);
  }
  QCOMPARE(form_->RecentFiles(), QStringList{rawPath_});
}

void WindowFeaturesTest::opensAFileCutShortWithAWarning() {
  // The sample cut inside pack 1's pictures opens for what it holds, under a bar that says
  // where it ends and what lies beyond; a whole image takes the bar away.
  const auto sample = quill::sample::BuildSampleImage({});
  const QString cut = dir_.filePath(QStringLiteral("cut.raw"));
  WriteBytes(cut, std::string(sample.begin(), sample.begin() + 0x20800));
  Load(cut);
  QVERIFY(dialogs_.errors.empty());
  auto* bar = Find<QLabel>("CutShortBar");
  QVERIFY(bar->isVisible());
  QCOMPARE(bar->text(), QStringLiteral("This image is cut short: the file ends at 44020800, before "
                                       "all of its pictures: 4 of 10 pictures and 3 of 5 packs "
                                       "lie beyond it and cannot be shown or exported."));
  QCOMPARE(Grid()->model()->rowCount(), 6);  // pack 0 whole
  Shot(QStringLiteral("window-cut-short.png"));
  LoadSample();
  QVERIFY(!bar->isVisible());
}

void WindowFeaturesTest::savesWhereTheUserChooses() {
  // Before anything is listed there is nothing to save, and no dialog opens.
  form_->SaveAsPngFileClick();
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QVERIFY(dialogs_.suggested.empty());
  dialogs_.errors.clear();

  LoadSample();
  SelectRow(2);
  // One picture under a chosen name; the dialog proposes the picture's ID in ~/pic/.
  const QString chosen = dir_.filePath(QStringLiteral("mine/sunset.png"));
  QDir().mkpath(dir_.filePath(QStringLiteral("mine")));
  dialogs_.files.push_back(chosen.toStdString());
  Find<QAction>("SaveAsPngFile")->trigger();
  QCOMPARE(QString::fromStdString(dialogs_.suggested.back()),
           dir_.filePath(QStringLiteral("pic/0101.png")));
  quill::PngPicture saved;
  saved.LoadPngFile(chosen.toStdString());
  QCOMPARE(saved.Width(), 64);
  QCOMPARE(saved.Height(), 48);
  QCOMPARE(form_->Status(), QStringLiteral("Saved ") + chosen);
  dialogs_.files.push_back(std::nullopt);  // cancelled: nothing
  Find<QAction>("SaveAsPngFile")->trigger();
  QVERIFY(dialogs_.errors.empty());

  // The listed pictures into a folder that does not exist yet; the next dialog opens there.
  const QString folder = dir_.filePath(QStringLiteral("out/wallpapers"));
  dialogs_.files.push_back(folder.toStdString());
  Find<QAction>("SaveAllToFolder")->trigger();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(QDir(folder).entryList(QDir::Files),
           (QStringList{QStringLiteral("0100.png"), QStringLiteral("0101.png"),
                        QStringLiteral("0102.png"), QStringLiteral("0103.png"),
                        QStringLiteral("0104.png")}));
  QCOMPARE(form_->Status(), QStringLiteral("Saved 5 pictures to ") + folder);
  VerifyPreviewShowsCurrentRow();

  // Every pack, one folder each as the command-line export names them; the pack and row
  // shown before stay shown.
  PickPack(3);
  SelectRow(4);
  const QString all = dir_.filePath(QStringLiteral("every"));
  dialogs_.files.push_back(all.toStdString());
  Find<QAction>("ExportEveryPack")->trigger();
  QVERIFY(dialogs_.errors.empty());
  QCOMPARE(QString::fromStdString(dialogs_.suggested.back()), folder);
  const int counts[] = {5, 5, 2, 10, 3};
  for (int j = 0; j < 5; ++j) {
    const QString name = QString::fromStdString(
        quill::PackFolderName(j, State().tabCaptions[static_cast<std::size_t>(j)]));
    QCOMPARE(QDir(all + QLatin1Char('/') + name).entryList(QDir::Files).size(), counts[j]);
  }
  QVERIFY(QDir(all + QStringLiteral("/00_WALLPAPERS")).exists());
  QCOMPARE(form_->Status(), QStringLiteral("Saved 25 pictures of 5 packs to ") + all);
  QCOMPARE(State().activeTab, 3);
  QVERIFY(Tabs()->Tab(3)->isChecked());
  QCOMPARE(State().grid.CurrentRow(), 4);
  VerifyPreviewShowsCurrentRow();

  // A folder that cannot be made is reported, and nothing else changes.
  const QString file = dir_.filePath(QStringLiteral("plain"));
  WriteBytes(file, "x");
  dialogs_.files.push_back((file + QStringLiteral("/sub")).toStdString());
  Find<QAction>("SaveAllToFolder")->trigger();
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QVERIFY(QString::fromStdString(dialogs_.errors[0])
              .startsWith(QStringLiteral("Cannot create folder")));
  QCOMPARE(form_->Status(), QStringLiteral("Saving to %1/sub stopped at an error").arg(file));
}
