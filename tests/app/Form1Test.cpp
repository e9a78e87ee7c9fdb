// The window through its real widgets, offscreen: loading, selecting, backgrounds, saving,
// errors, the snapping pages and the hidden commands.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <fstream>

#include "Form1.h"
#include "PackTabs.h"
#include "PreviewWidgets.h"
#include "SampleImage.h"

namespace {

class FakeDialogs : public Dialogs {
 public:
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<std::uint32_t>> colours;
  std::vector<std::uint32_t> colourDialogOpenedOn;
  std::vector<std::string> errors;

  std::optional<std::string> Next() {
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
  std::optional<std::string> OpenRaw(QWidget*) override { return Next(); }
  std::optional<std::string> OpenLangPack(QWidget*) override { return Next(); }
  std::optional<std::string> OpenPicture(QWidget*) override { return Next(); }
  std::optional<std::uint32_t> ChooseColour(QWidget*, std::uint32_t initial) override {
    colourDialogOpenedOn.push_back(initial);
    if (colours.empty()) return std::nullopt;
    auto c = colours.front();
    colours.pop_front();
    return c;
  }
  void ShowError(QWidget*, const std::string& message) override { errors.push_back(message); }
};

void WriteBytes(const QString& path, const std::string& bytes) {
  std::ofstream f(path.toStdString(), std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString rawPath_, packPath_;
  FakeDialogs dialogs_;
  quill::RecordingClipboard clipboard_;
  std::unique_ptr<Form1> form_;

  template <typename T>
  T* Find(const char* name) {
    T* w = form_->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
  }
  QString Text(const char* label) { return Find<QLabel>(label)->text(); }
  QTableView* Grid() { return Find<QTableView>("StringGrid1"); }
  void LoadSample() {
    dialogs_.files.push_back(rawPath_.toStdString());
    Find<QAction>("LoadFF1")->trigger();
  }
  void SelectRow(int row) {
    const QModelIndex index = Grid()->model()->index(row - 1, 0);
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(index).center());
  }
  QImage Preview() { return Find<PreviewImage>("Image1")->Image(); }
  void Shot(const QString& name) {
    QDir().mkpath(QStringLiteral(QUILL_SCREENSHOT_DIR));
    form_->grab().save(QStringLiteral(QUILL_SCREENSHOT_DIR "/") + name);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    rawPath_ = dir_.filePath(QStringLiteral("demo.raw"));
    packPath_ = dir_.filePath(QStringLiteral("demo.txt"));
    const auto image = quill::sample::BuildSampleImage();
    WriteBytes(rawPath_, std::string(image.begin(), image.end()));
    WriteBytes(packPath_, quill::sample::BuildSampleLanguagePack());
  }

  void init() {
    dialogs_ = FakeDialogs();
    clipboard_.Reset();
    QDir(dir_.filePath(QStringLiteral("pic"))).removeRecursively();
    QDir().mkpath(dir_.filePath(QStringLiteral("pic")));
    // Pictures go to ~/pic/: a temporary home folder stands in for the user's.
    qputenv("HOME", dir_.path().toLocal8Bit());
    form_ = std::make_unique<Form1>(&dialogs_, &clipboard_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }

  void cleanup() { form_.reset(); }

  void startsAsDesigned() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Quillrake 0.7"));
    QCOMPARE(Find<QTabWidget>("PageControl1")->currentIndex(), 1);
    QVERIFY(!Find<PackTabs>("PageControl2")->isVisible());
    QVERIFY(!Find<QProgressBar>("ProgressBar1")->isVisible());
    QVERIFY(!Find<QPushButton>("Button1")->isEnabled());
    QVERIFY(!Find<QPushButton>("Button3")->isEnabled());
    for (const char* hidden : {"CopyIMGadr1", "Replace1", "calcRLEDATAADR1"})
      QVERIFY(!Find<QAction>(hidden)->isVisible());
    QVERIFY(Find<QAction>("SaveasPNG2")->isVisible());
    QCOMPARE(Find<QAction>("LoadFF1")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(Text("Label5"), QStringLiteral("Base"));
    QCOMPARE(Text("Label7"), QStringLiteral("Pic Pack's"));
    QCOMPARE(Grid()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Xsz"));
    QCOMPARE(Grid()->columnWidth(5), 60);
    QCOMPARE(Grid()->model()->columnCount(), 8);
    QCOMPARE(Grid()->model()->rowCount(), 7);
    QVERIFY(Preview().isNull());
  }

  void loadsTheSampleImage() {
    LoadSample();
    QVERIFY(dialogs_.errors.empty());
    QCOMPARE(Text("Label3"), QStringLiteral("44000000"));
    QCOMPARE(Text("Label1"), QStringLiteral("44001000"));
    QCOMPARE(Text("Label4"), QStringLiteral("5"));
    QCOMPARE(Text("Label8"), QStringLiteral("QR-7 Demo Firmware 0.7"));
    auto* tabs = Find<PackTabs>("PageControl2");
    QVERIFY(tabs->isVisible());
    QCOMPARE(tabs->Tab(1)->text(), QStringLiteral("ICON_16BIT_V2"));
    QCOMPARE(tabs->Tab(5)->text(), QString());
    QVERIFY(tabs->Tab(0)->isChecked());
    QCOMPARE(Grid()->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0100"));
    QCOMPARE(Grid()->model()->index(0, 2).data().toString(), QStringLiteral("0F"));
    QCOMPARE(Grid()->model()->index(3, 2).data().toString(), QStringLiteral("b/w"));
    Shot(QStringLiteral("window-loaded.png"));

    QTest::mouseClick(tabs->Tab(3), Qt::LeftButton);
    QCOMPARE(form_->State().activeTab, 3);
    QCOMPARE(Grid()->model()->rowCount(), 11);
    QCOMPARE(Grid()->model()->headerData(9, Qt::Vertical).toString(), QStringLiteral("0409"));
  }

  void selectsPicturesOfEveryKind() {
    LoadSample();
    SelectRow(1);  // true colour 48 x 40
    QCOMPARE(Text("Label2"), QStringLiteral("48 : 40"));
    QCOMPARE(Preview().size(), QSize(48, 40));
    QCOMPARE(Find<PreviewImage>("Image1")->geometry(), QRect(68, 90, 48, 40));
    QCOMPARE(Find<QPlainTextEdit>("Memo6")->toPlainText().count(QLatin1Char('\n')), 2);
    SelectRow(2);  // run-length palette with transparent corners
    QCOMPARE(Preview().pixelColor(0, 0), QColor(Qt::black));
    QVERIFY(Find<QPlainTextEdit>("Memo6")->toPlainText().startsWith(QStringLiteral("Type : RLE")));
    QCOMPARE(QString::fromStdString(*clipboard_.Text()).size(), 8);
    SelectRow(3);  // packed palette
    QVERIFY(
        Find<QPlainTextEdit>("Memo6")->toPlainText().startsWith(QStringLiteral("Type : Packed")));
    SelectRow(4);  // mono
    QCOMPARE(Find<QPlainTextEdit>("Memo6")->toPlainText(), QString());
    QCOMPARE(Text("Label2"), QStringLiteral("24 : 16"));
  }

  void backgroundCommands() {
    LoadSample();
    SelectRow(2);
    auto* panel = Find<ColourPanel>("Panel3");
    QTest::mouseDClick(panel, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(form_->State().panel3Colour, 0xFFFFFFu);
    QCOMPARE(Preview().pixelColor(0, 0), QColor(Qt::white));
    dialogs_.colours.push_back(0x0000FF);  // red
    Find<QAction>("BackGroundColor1")->trigger();
    QCOMPARE(Preview().pixelColor(0, 0), QColor(Qt::red));
    Shot(QStringLiteral("window-palette-picture.png"));
    QTest::mouseDClick(Find<PreviewImage>("Image1"), Qt::LeftButton, {}, QPoint(1, 1));
    QCOMPARE(form_->State().panel3Colour, 0xFFFF00u);           // cyan
    Find<QAction>("BackGroundColor1")->trigger();               // cancelled: still redrawn
    QCOMPARE(dialogs_.colourDialogOpenedOn.back(), 0x0000FFu);  // last confirmed colour
    QCOMPARE(Preview().pixelColor(0, 0), QColor(Qt::cyan));
    // A white background for the screenshot a person looks at.
    dialogs_.colours.push_back(0xFFFFFF);
    Find<QAction>("BackGroundColor1")->trigger();
    Shot(QStringLiteral("window-palette-picture-white.png"));
  }

  void pagesSnapBack() {
    auto* pages = Find<QTabWidget>("PageControl1");
    pages->setCurrentIndex(0);
    QCOMPARE(pages->currentIndex(), 1);
    pages->setCurrentIndex(2);
    QCOMPARE(pages->currentIndex(), 1);
    auto* left = Find<QTabWidget>("PageControl4");
    left->setCurrentIndex(1);
    QCOMPARE(left->currentIndex(), 0);
  }

  void clipboardCopies() {
    QTest::mouseDClick(Find<QLabel>("Label3"), Qt::LeftButton);
    QCOMPARE(*clipboard_.Text(), std::string());
    LoadSample();
    QTest::mouseDClick(Find<QLabel>("Label3"), Qt::LeftButton);
    QCOMPARE(*clipboard_.Text(), std::string("44000000"));
    QTest::mouseDClick(Find<QLabel>("Label1"), Qt::LeftButton);
    QCOMPARE(*clipboard_.Text(), std::string("44001000"));
    SelectRow(2);
    Find<QAction>("CopyIMGadr1")->trigger();
    QCOMPARE(*clipboard_.Text(), std::string("440036DC"));
    Find<QAction>("calcRLEDATAADR1")->trigger();
    QCOMPARE(*clipboard_.Text(), std::string("4400370B"));
  }

  void savesIntoTheExportFolder() {
    LoadSample();
    QTest::mouseClick(Find<PackTabs>("PageControl2")->Tab(4), Qt::LeftButton);
    Find<QAction>("SaveALLasPNG1")->trigger();
    QVERIFY(dialogs_.errors.empty());
    QDir pic(dir_.filePath(QStringLiteral("pic")));
    QCOMPARE(pic.entryList(QDir::Files).size(), 3);
    QVERIFY(!Find<QProgressBar>("ProgressBar1")->isVisible());
    QCOMPARE(Text("Label2"), QStringLiteral("32 : 32"));
    pic.removeRecursively();
    Find<QAction>("SaveasPNG2")->trigger();
    QCOMPARE(dialogs_.errors.size(), std::size_t{1});
    QVERIFY(QString::fromStdString(dialogs_.errors[0])
                .startsWith(QStringLiteral("Cannot create file ")));
  }

  void errorsReachAMessageBox() {
    dialogs_.files.push_back(dir_.filePath(QStringLiteral("missing.raw")).toStdString());
    Find<QAction>("LoadFF1")->trigger();
    QCOMPARE(dialogs_.errors.size(), std::size_t{1});
    QVERIFY(
        QString::fromStdString(dialogs_.errors[0]).startsWith(QStringLiteral("Cannot open file")));
    Find<QAction>("SaveALLasPNG1")->trigger();  // before any load: the conversion message
    QCOMPARE(dialogs_.errors.back(), std::string("'' is not a valid integer value"));
    QVERIFY(Find<QProgressBar>("ProgressBar1")->isVisible());
    dialogs_.files.push_back(std::nullopt);  // cancelled dialog: nothing, no message
    Find<QAction>("Replace1")->trigger();
    QCOMPARE(dialogs_.errors.size(), std::size_t{2});
    dialogs_.files.push_back(rawPath_.toStdString());  // a file, but column 9 is empty
    Find<QAction>("Replace1")->trigger();
    QCOMPARE(dialogs_.errors.back(), std::string("'' is not a valid integer value"));
    LoadSample();
    dialogs_.files.push_back(rawPath_.toStdString());
    Find<QAction>("Replace1")->trigger();
    QCOMPARE(dialogs_.errors.size(), std::size_t{3});
  }

  void hiddenPagesCommandsAreComplete() {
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

    auto* memo1 = Find<QPlainTextEdit>("Memo1");
    memo1->setPlainText(QStringLiteral("123456789012345ABCDEFGH...\nshort"));
    form_->Button1Click();
    QCOMPARE(memo1->toPlainText(), QStringLiteral("123456789012345GHEFCDAB...\nshort"));

    // "load pic": encode a PNG, place it and show it through the current row.
    LoadSample();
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
    QCOMPARE(form_->State().grid.Cell(8, 1), std::string("1164967936"));  // column 8 is hidden
    QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("pic/tst.obj"))));
  }
};

QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
