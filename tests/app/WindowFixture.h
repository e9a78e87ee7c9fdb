// What the window's tests share: dialogs that answer from a queue, a window in a temporary
// home folder, and helpers that reach its controls by name and act as a user would.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>

#include "CompareDialog.h"
#include "Form1.h"
#include "PackTabs.h"
#include "PreviewWidgets.h"
#include "SampleImage.h"
#include "base/Version.h"
#include "session/GridStore.h"

class FakeDialogs : public Dialogs {
 public:
  // Answers of the file and folder dialogs, in the order they are asked.
  std::deque<std::optional<std::string>> files;
  std::deque<std::optional<std::uint32_t>> colours;
  std::vector<std::uint32_t> colourDialogOpenedOn;
  std::vector<std::string> suggested;  // what the save dialogs proposed
  std::vector<std::string> errors;
  // Answers of the replace dialog and of the unsaved-changes question (Cancel when none is
  // queued), and what they were asked.
  std::deque<ReplaceChoice> replaceChoices;
  std::vector<ReplaceOffer> offers;
  std::deque<UnsavedAnswer> unsavedAnswers;
  std::vector<QString> questions;
  // The replace preview: run by the test when set, else the picture goes ahead with its own
  // colours; the files it was shown for.
  std::function<std::optional<ReplaceChoices>(const ReplacePreviewRequest&)> preview;
  // What a patch would change: looked at by the test when set; applied when it says so (and
  // when nothing is set).
  std::function<bool(CompareDialog&)> confirmPatch;
  std::vector<QString> previewed;
  std::vector<QString> reports;           // title, then the text
  std::deque<std::string> texts;          // answers of AskText (cancelled when none is queued)
  std::deque<int> itemChoices;            // answers of ChooseItem (cancelled when none)
  std::vector<QString> itemQuestions;     // what ChooseItem asked: the label, then each item
  std::deque<bool> partialAnswers;        // answers of AskPartial (no when none is queued)
  std::vector<QString> partialQuestions;  // each question, its button and its details
  // Answers of the storage kind question (Keep when none is queued), and the kinds it showed.
  std::deque<std::optional<quill::KindChoice>> kinds;
  std::vector<QString> oldKinds;

  std::optional<std::string> Next() {
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
  std::optional<std::string> OpenRaw(QWidget*, const std::string&) override { return Next(); }
  std::optional<std::string> OpenPatch(QWidget*, const std::string&) override { return Next(); }
  bool ConfirmPatch(QWidget*, CompareDialog& preview) override {
    return confirmPatch ? confirmPatch(preview) : true;
  }
  std::optional<std::string> OpenLangPack(QWidget*) override { return Next(); }
  std::optional<std::string> OpenPicture(QWidget*) override { return Next(); }
  std::optional<std::string> OpenPng(QWidget*, const std::string& start) override {
    suggested.push_back(start);
    return Next();
  }
  std::optional<std::string> SavePng(QWidget*, const std::string& proposed) override {
    suggested.push_back(proposed);
    return Next();
  }
  std::optional<std::string> SaveImage(QWidget*, const std::string& proposed,
                                       const std::string&) override {
    suggested.push_back(proposed);
    return Next();
  }
  std::optional<std::string> SavePatch(QWidget*, const std::string& proposed) override {
    suggested.push_back(proposed);
    return Next();
  }
  std::optional<std::string> ChooseFolder(QWidget*, const QString&,
                                          const std::string& start) override {
    suggested.push_back(start);
    return Next();
  }
  std::optional<std::uint32_t> ChooseColour(QWidget*, std::uint32_t initial) override {
    colourDialogOpenedOn.push_back(initial);
    if (colours.empty()) return std::nullopt;
    auto c = colours.front();
    colours.pop_front();
    return c;
  }
  void ShowError(QWidget*, const std::string& message) override { errors.push_back(message); }
  std::optional<quill::KindChoice> ChooseKind(QWidget*, const QString& oldKind) override {
    oldKinds.push_back(oldKind);
    if (kinds.empty()) return quill::KindChoice::Keep;
    auto k = kinds.front();
    kinds.pop_front();
    return k;
  }
  ReplaceChoice AskHowToReplace(QWidget*, const ReplaceOffer& offer) override {
    offers.push_back(offer);
    if (replaceChoices.empty()) return {};
    auto c = replaceChoices.front();
    replaceChoices.pop_front();
    return c;
  }
  std::optional<ReplaceChoices> PreviewReplacement(QWidget*,
                                                   const ReplacePreviewRequest& request) override {
    previewed.push_back(request.file);
    return preview ? preview(request) : std::optional<ReplaceChoices>(ReplaceChoices{});
  }
  std::optional<std::string> AskText(QWidget*, const QString&, const QString&) override {
    if (texts.empty()) return std::nullopt;
    auto t = texts.front();
    texts.pop_front();
    return t;
  }
  std::optional<int> ChooseItem(QWidget*, const QString&, const QString& label,
                                const QStringList& items) override {
    itemQuestions.push_back(label + QLatin1Char('\n') + items.join(QLatin1Char('\n')));
    if (itemChoices.empty()) return std::nullopt;
    const int choice = itemChoices.front();
    itemChoices.pop_front();
    return choice;
  }
  bool AskPartial(QWidget*, const QString& question, const QString& details,
                  const QString& accept) override {
    partialQuestions.push_back(question + QLatin1Char('\n') + accept + QLatin1Char('\n') + details);
    if (partialAnswers.empty()) return false;
    const bool answer = partialAnswers.front();
    partialAnswers.pop_front();
    return answer;
  }
  void ShowReport(QWidget*, const QString& title, const QString& text) override {
    reports.push_back(title + QLatin1Char('\n') + text);
  }
  UnsavedAnswer AskUnsaved(QWidget*, const QString& question) override {
    questions.push_back(question);
    if (unsavedAnswers.empty()) return UnsavedAnswer::Cancel;
    auto a = unsavedAnswers.front();
    unsavedAnswers.pop_front();
    return a;
  }
};

inline void WriteBytes(const QString& path, const std::string& bytes) {
  std::ofstream f(path.toStdString(), std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteImage(const QString& path, const quill::sample::SampleOptions& options = {}) {
  const auto image = quill::sample::BuildSampleImage(options);
  WriteBytes(path, std::string(image.begin(), image.end()));
}

// Saves a picture of a window or dialog as name in the screenshot folder (QUILL_SCREENSHOTS
// names another). With QUILL_WHOLE_SCREEN=1, under an X server with a window manager, it is
// taken from the screen, frame and title bar included, as a user sees it.
inline void SaveShot(QWidget* widget, const QString& name) {
  // Layouts that wait for the event loop (scroll bars, the status bar) settle first.
  QCoreApplication::processEvents();
  const QString dir = qEnvironmentVariableIsSet("QUILL_SCREENSHOTS")
                          ? qEnvironmentVariable("QUILL_SCREENSHOTS")
                          : QStringLiteral(QUILL_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  QPixmap shot;
  if (qEnvironmentVariableIntValue("QUILL_WHOLE_SCREEN") == 1) {
    QTest::qWait(200);  // the window manager frames and the window paints
    const QRect frame = widget->window()->frameGeometry();
    shot = widget->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  } else {
    shot = widget->grab();
  }
  shot.save(QDir(dir).filePath(name));
}

// A window in a temporary home folder with ~/pic/ present; fresh for every test function.
class WindowFixture : public QObject {
  Q_OBJECT

 protected:
  QTemporaryDir dir_;
  QString rawPath_;
  FakeDialogs dialogs_;
  quill::RecordingClipboard clipboard_;
  std::unique_ptr<Form1> form_;

  // Called from initTestCase: the home folder and the settings stay inside dir_.
  void SetUpHome() {
    QVERIFY(dir_.isValid());
    qputenv("HOME", dir_.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    rawPath_ = dir_.filePath(QStringLiteral("demo.raw"));
    WriteImage(rawPath_);
  }
  // Called from init.
  void OpenWindow() {
    dialogs_ = FakeDialogs();
    clipboard_.Reset();
    QDir(dir_.filePath(QStringLiteral("pic"))).removeRecursively();
    QDir().mkpath(dir_.filePath(QStringLiteral("pic")));
    QSettings(QStringLiteral("Quillrake"), QStringLiteral("Quillrake")).clear();
    form_ = std::make_unique<Form1>(&dialogs_, &clipboard_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }

  template <typename T>
  T* Find(const char* name) {
    T* w = form_->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
  }
  QString Text(const char* label) { return Find<QLabel>(label)->text(); }
  QTableView* Grid() { return Find<QTableView>("StringGrid1"); }
  QString Cell(int column, int row) {
    return Grid()->model()->index(row - 1, column - 1).data().toString();
  }
  // The caption while file is shown (none: before any load).
  static QString Caption(const QString& file = QString(), bool unsaved = false) {
    const QString program = QStringLiteral("Quillrake " QUILL_VERSION);
    if (file.isEmpty()) return program;
    return file + (unsaved ? QStringLiteral("*") : QString()) + QStringLiteral(" \u2014 ") +
           program;
  }
  PackTabs* Tabs() { return Find<PackTabs>("PageControl2"); }
  PreviewPanel* Panel() { return Find<PreviewPanel>("Panel3"); }
  PreviewImage* Image1() { return Find<PreviewImage>("Image1"); }
  QImage Preview() { return Image1()->Image(); }
  const quill::Session& State() { return form_->State(); }

  void Load(const QString& path) {
    dialogs_.files.push_back(path.toStdString());
    Find<QAction>("LoadFF1")->trigger();
  }
  void LoadSample() { Load(rawPath_); }
  void PickPack(int index) { QTest::mouseClick(Tabs()->Tab(index), Qt::LeftButton); }
  void SelectRow(int row) {
    const QModelIndex index = Grid()->model()->index(row - 1, 0);
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(index).center());
  }
  void Shot(const QString& name) { SaveShot(form_.get(), name); }
  // The preview shows the current row's picture: the size label matches the row's cells.
  void VerifyPreviewShowsCurrentRow() {
    const int row = State().grid.CurrentRow();
    QCOMPARE(Grid()->currentIndex().row(), row - 1);
    QVERIFY(Grid()->selectionModel()->isRowSelected(row - 1, QModelIndex()));
    QCOMPARE(Text("Label2"), Cell(1, row) + QStringLiteral(" : ") + Cell(2, row));
  }
};
