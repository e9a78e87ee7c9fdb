// The one window of the tool: its pages, controls, menus and dialogs. It forwards every
// command to the core and then shows what the core holds.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <tuple>

#include "Dialogs.h"
#include "GridModel.h"
#include "session/ChangeHistory.h"
#include "session/ExportCommands.h"
#include "session/GridBrowse.h"
#include "session/Session.h"

class QAction;
class QDockWidget;
class SpacePanel;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class ChangesPanel;
class GalleryPage;
class InspectorPanel;
class GridModel;
class PackTabs;
class PreviewPanel;
class PreviewImage;

class Form1 : public QMainWindow {
  Q_OBJECT
 public:
  // dialogs may be null for the real dialogs; exportFolder is where the fixed-folder commands
  // save pictures (empty for ~/pic/).
  explicit Form1(Dialogs* dialogs = nullptr, quill::Clipboard* clipboard = nullptr,
                 std::string exportFolder = std::string(), QWidget* parent = nullptr);
  ~Form1() override;

  quill::Session& State() { return *session_; }

  // Opens a firmware image without asking for it: the command line, a dropped file and
  // "Open Recent" come here. A load that fails leaves the window as it was.
  void OpenImage(const QString& path);
  // The images opened last, the latest first.
  QStringList RecentFiles() const;
  // The status line: what the last command did.
  QString Status() const;
  // Where Help > Command line... finds the command-line program (by default beside this one,
  // else on the PATH).
  void SetCommandLineProgram(const QString& path) { cliPath_ = path; }
  // How long long work runs before its progress dialog shows (quick work never flashes one).
  void SetProgressDelay(int milliseconds) { progressDelay_ = milliseconds; }
  // Called on the worker after each progress report of long work with its counts (tests hold
  // the work there).
  void SetWorkHook(std::function<void(int done, int total)> hook) { workHook_ = std::move(hook); }

  // Commands, as the controls run them (public so that tests may call the hidden ones).
  void LoadFF1Click();
  void PageControl2Change(int index);
  // Ctrl+Tab and Ctrl+PgDn (step 1), Ctrl+Shift+Tab and Ctrl+PgUp (step -1).
  void StepPack(int step);
  void StringGrid1SelectCell(int row);
  void Label3DblClick();
  void Label1DblClick();
  void Panel3DblClick();
  void BackGroundColor1Click();
  void SaveasPNG2Click();
  void SaveALLasPNG1Click();
  void CopyIMGadr1Click();
  void Replace1Click();
  void calcRLEDATAADR1Click();
  void loadpic1Click();
  void Button1Click();
  void Button3Click();
  void TreeView1Change(QTreeWidgetItem* node);
  // Saving where the user chooses.
  void SaveAsPngFileClick();
  void SaveAllToFolderClick();
  void ExportEveryPackClick();
  // Changing pictures in the image in memory, and saving the changed image.
  void ReplacePicture1Click();
  // The picture of a grid row replaced by the PNG at path, after its preview: what
  // "Replace picture..." does once the file is chosen, and what dropping a PNG on a row does.
  void ReplaceRowWithPng(int row, const std::string& path);
  // "Import folder...": every picture whose PNG in an export of every pack was changed.
  void ImportFolder1Click();
  void SaveImageAs1Click();
  void SavePatchAs1Click();
  // Undo and redo of changed pictures, and reverting one picture (the "Changes" panel).
  void Undo1Click();
  void Redo1Click();
  void RevertPicture(std::uint32_t pack, std::uint32_t index);
  // Shows the picture at index of pack: its tab, its row.
  void GoToPicture(std::uint32_t pack, std::uint32_t index);
  // File › Compare with…: what differs between this image, as it now stands, and another.
  void CompareWithImage();
  void ApplyPatchFile();
  // "Go to..." (Ctrl+G): a picture by its ID or an address in its bytes.
  void GoTo1Click();
  // The grid's rows in this order, only those of the filter shown.
  void SortGrid(quill::GridSort sort);
  void FilterGrid(const quill::GridFilter& filter);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // What a command changes beyond the labels and the preview.
  enum Changes : unsigned {
    StateOnly = 0,
    GridCells = 1u << 0,  // cells or counts of the grid: reload it and the gallery
    ShowRow = 1u << 1,    // the preview must show the current row's picture again
    Listing = GridCells | ShowRow,
  };

  void BuildPicturePage(QWidget* page);
  void BuildMenus();
  void BuildStatusBar();
  // The "Edit" menu and the "Changes" panel (Form1Changes.cpp).
  void BuildChanges();
  // The changed pictures marked in the grid, the gallery and the panel; Undo and Redo named.
  void RefreshChanges();
  // "Go to...", and sorting and filtering in the "View" menu and by the column titles
  // (Form1Browse.cpp).
  void BuildBrowse();
  // The packs with a picture of the ID that text names, the listed pack first, each with the
  // grid row of its first such picture; nothing when text names an address.
  struct IdHolder {
    int pack = 0;
    int row = 0;
    std::uint16_t id = 0;
  };
  std::vector<IdHolder> PacksHoldingId(const std::string& text) const;
  // Orders and hides the grid's rows as sort and filter say.
  void ApplyBrowse();
  // The "Pixel Inspector" panel, and the palette it shows for the picture shown.
  void BuildInspector();
  void RefreshInspector();
  // View › Space: the map of the image as it now stands, worked out again when it changed.
  void BuildSpace();
  void RefreshSpace();
  // "Play Animation": the frames of the current row's sequence shown in turn.
  void BuildAnimation();
  void PlayAnimation(bool on);
  void NextFrame();
  // The view settings as the user left them (QSettings), and keeping them.
  void RestoreView();
  void SaveView() const;
  // Runs a command; an error it raises is shown in a message box. The widgets then show the
  // state as the command left it. False when the command failed.
  bool Run(const std::function<void()>& command, unsigned changes = StateOnly);
  // Runs work on a thread of its own, with own (a session nothing else touches meanwhile),
  // else with a copy of the session (Session::CopyForWork) when progress is given, else with
  // none (the work then reads only what no command changes meanwhile). Until it ends the
  // window repaints and can be browsed, the commands that would change the image or start
  // other work are disabled, and a progress dialog titled title shows what
  // progress(done, total, pack) says (a busy bar without progress) and, when the work has a
  // session, offers Cancel, which sets that session's cancel flag and shows cancelling (by
  // default: the pictures in hand are finished). Returns the error the work raised (empty
  // when none) and, in cancelled, whether Cancel was pressed; clipboard text the work set is
  // put on the window's clipboard.
  std::string RunInBackground(const QString& title,
                              const std::function<void(quill::Session*)>& work,
                              const std::function<QString(int done, int total, int pack)>& progress,
                              quill::Session* own = nullptr, bool* cancelled = nullptr,
                              const QString& cancelling = QString());
  // Work without a session that stops when asked: work reads the flag Cancel sets (and
  // raises, or returns early); otherwise as RunInBackground without progress.
  std::string RunCancellable(const QString& title,
                             const std::function<void(const std::atomic<bool>& cancel)>& work,
                             bool* cancelled, const QString& cancelling);
  std::string RunWork(const QString& title,
                      const std::function<void(quill::Session*, const std::atomic<bool>&)>& work,
                      const std::function<QString(int done, int total, int pack)>& progress,
                      quill::Session* own, bool* cancelled, const QString& cancelling,
                      bool cancellable);
  void Refresh(unsigned changes);
  void RefreshProgress(const quill::ProgressBar& bar);
  void RefreshTree();
  // The inner "vkp" page: the patch lines of the changes since loading.
  void RefreshPatchPage();
  void RefreshRecentMenu();
  void FitColumns();
  // The rows of the listed pack whose size cells show what the picture occupies.
  std::map<int, GridModel::OtherSize> OtherSizes() const;
  // Places the controls of the "Picture" page: as designed at the designed size, with the
  // grid and the preview taking the room of a larger window.
  void Relayout();
  void LayOutPreviewSide();
  // Sets the line between grid and preview where the grid shows all its columns.
  void SplitForColumns();
  // Loads path (as the file system names it) into a fresh session, shown only when the load
  // and the listing of its first pack succeed.
  bool LoadImageFile(const std::string& path);
  // Asked before the image shown is replaced or the window closes (before says what would
  // happen next): true to go on, after saving the changes when the user chose to.
  bool ConfirmDiscard(const QString& before);
  // "Save image as...": false when it was cancelled or failed.
  bool SaveImageAs();
  // The path beside the loaded file with its name's stem and this ending.
  std::string BesideLoadedFile(const char* ending) const;
  void UpdateCaption();
  // Enables the commands that change pictures and save them as far as they can act.
  void UpdateActions();
  void Say(const QString& status);
  void UpdateZoomLabel();
  // The fixed-folder commands need their folder; false (after saying so) when it is missing.
  bool ExportFolderExists();
  bool HasListedPicture();
  // The current row's picture has no pixels (a width or height of 0).
  bool CurrentPictureEmpty() const;
  bool AnyListedPicture() const;
  // One message naming the pictures (and packs) a run could not save, when there were any.
  void ShowSkipped(const std::vector<quill::ExportSummary::Skipped>& skipped);
  std::string ExportStart() const;
  // The status line after a run that saved pictures (packs < 0: one pack's run).
  static QString SavedSentence(int pictures, bool cancelled, const QString& folder, int packs = -1);
  // What the progress dialog says of a run over one pack, or over packs packs.
  std::function<QString(int, int, int)> PictureProgress(int packs = 0) const;
  // What the progress dialog says while "Import folder..." reads the packs.
  std::function<QString(int, int, int)> ImportProgress() const;
  void RememberExportFolder(const std::string& folder);

  std::unique_ptr<quill::Session> session_;
  quill::ChangeHistory history_;
  std::unique_ptr<Dialogs> ownDialogs_;
  Dialogs* dialogs_;
  std::unique_ptr<QtClipboard> ownClipboard_;
  std::string exportFolder_;
  std::uint32_t lastChosenColour_ = 0;
  bool imageLoaded_ = false;
  QString cliPath_;
  int progressDelay_ = 300;
  std::function<void(int done, int total)> workHook_;
  QString shownFile_;         // the file the window shows: the loaded one, or where it was saved
  bool splitPlaced_ = false;  // the line between grid and preview is where it belongs
  bool splitFollowsColumns_ = false;  // placed for the columns, not by the user
  bool busy_ = false;                 // a long command runs on its thread
  bool closeWhenDone_ = false;        // the window was closed meanwhile
  bool syncing_ = false;
  bool selectedByMove_ = false;
  int lastProgressDrawn_ = -1;

  QTabWidget* pageControl1_ = nullptr;
  QWidget* picturePage_ = nullptr;
  QTabWidget* pageControl3_ = nullptr;
  QTabWidget* pageControl4_ = nullptr;
  QWidget* vkpTablePage_ = nullptr;
  PackTabs* pageControl2_ = nullptr;
  QLabel *label1_ = nullptr, *label2_ = nullptr, *label3_ = nullptr, *label4_ = nullptr,
         *label8_ = nullptr;
  QWidget* panel2_ = nullptr;
  QSplitter* splitter_ = nullptr;  // between the grid's pages and the preview
  QAction* compareWith_ = nullptr;
  QAction* applyPatch_ = nullptr;
  SpacePanel* space_ = nullptr;
  QDockWidget* spaceDock_ = nullptr;
  // What the map shown was made from: the session and the changes' extent then.
  std::tuple<const void*, std::size_t, std::uint64_t> spaceKey_{};
  QLabel* cutShortBar_ = nullptr;  // the warning over an image that ends before its pictures
  QLabel* emptyHint_ = nullptr;    // instead of grid and preview while no image is shown
  QProgressBar* progressBar1_ = nullptr;
  QTableView* stringGrid1_ = nullptr;
  GridModel* gridModel_ = nullptr;
  GalleryPage* gallery_ = nullptr;
  PreviewPanel* panel3_ = nullptr;
  PreviewImage* image1_ = nullptr;
  QPlainTextEdit *memo1_ = nullptr, *memo3_ = nullptr, *memo6_ = nullptr, *memo9_ = nullptr;
  QPushButton *button1_ = nullptr, *button3_ = nullptr;
  QTreeWidget* treeView1_ = nullptr;
  QLabel* statusLine_ = nullptr;  // what the last command did
  QLabel* zoomLabel_ = nullptr;
  // The menu bar: "Fille" (the image file), "Picture" (saving and replacing pictures), "View"
  // (the preview). Commands on the image file go into the section of "Fille" that
  // fileSection_ ends; commands on the current picture into "Picture".
  QMenu *filleMenu_ = nullptr, *pictureMenu_ = nullptr, *viewMenu_ = nullptr,
        *recentMenu_ = nullptr;
  QAction* fileSection_ = nullptr;
  QAction* loadFF1_ = nullptr;
  QList<QAction*> saveActions_;     // enabled while a picture is listed and no work runs
  QList<QAction*> pictureActions_;  // of them, those that save the current picture alone
  QAction* checkerboardAction_ = nullptr;
  QAction *replacePicture1_ = nullptr, *saveImageAs1_ = nullptr, *savePatchAs1_ = nullptr;
  QAction* importFolder1_ = nullptr;
  QMenu *popupMenu1_ = nullptr, *popupMenu2_ = nullptr, *popupMenu3_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QAction *undo1_ = nullptr, *redo1_ = nullptr;
  QDockWidget* changesDock_ = nullptr;
  ChangesPanel* changesPanel_ = nullptr;
  bool changesShownOnce_ = false;  // the panel opens by itself at the first change only
  quill::GridSort sort_ = quill::GridSort::Listing;
  int sortSection_ = -1;  // the column title last clicked to sort (a model column)
  quill::GridFilter filter_;
  QDockWidget* inspectorDock_ = nullptr;
  InspectorPanel* inspector_ = nullptr;
  QAction* playAnimation_ = nullptr;
  QTimer* animationTimer_ = nullptr;
  std::vector<int> frames_;  // the grid rows played, while playing
  int framesPerSecond_ = 8;
};
