// The one window of the tool: its pages, controls, menus and dialogs. It forwards every
// command to the core and then shows what the core holds.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "Dialogs.h"
#include "session/Session.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class GridModel;
class PackTabs;
class ColourPanel;
class PreviewImage;

class Form1 : public QMainWindow {
  Q_OBJECT
 public:
  // dialogs may be null for the real dialogs; exportFolder is where pictures are saved.
  explicit Form1(Dialogs* dialogs = nullptr, quill::Clipboard* clipboard = nullptr,
                 std::string exportFolder = std::string(), QWidget* parent = nullptr);
  ~Form1() override;

  quill::Session& State() { return *session_; }

  // Commands, as the controls run them (public so that tests may call the hidden ones).
  void LoadFF1Click();
  void PageControl2Change(int index);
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPicturePage(QWidget* page);
  void BuildMenus();
  // Runs a command; an error it raises is shown in a message box. The widgets then show the
  // state as the command left it.
  void Run(const std::function<void()>& command, bool gridChanged = false);
  void Refresh(bool gridChanged);
  void RefreshProgress();
  void RefreshTree();
  void PlaceBelowTabs();

  std::unique_ptr<quill::Session> session_;
  std::unique_ptr<Dialogs> ownDialogs_;
  Dialogs* dialogs_;
  std::unique_ptr<QtClipboard> ownClipboard_;
  std::string exportFolder_;
  std::uint32_t lastChosenColour_ = 0;
  bool syncing_ = false;
  bool selectedByMove_ = false;
  int lastProgressDrawn_ = -1;

  QTabWidget* pageControl1_ = nullptr;
  QTabWidget* pageControl3_ = nullptr;
  QTabWidget* pageControl4_ = nullptr;
  PackTabs* pageControl2_ = nullptr;
  QLabel *label1_ = nullptr, *label2_ = nullptr, *label3_ = nullptr, *label4_ = nullptr,
         *label8_ = nullptr;
  QWidget* panel2_ = nullptr;
  QProgressBar* progressBar1_ = nullptr;
  QTableView* stringGrid1_ = nullptr;
  GridModel* gridModel_ = nullptr;
  ColourPanel* panel3_ = nullptr;
  PreviewImage* image1_ = nullptr;
  QPlainTextEdit *memo1_ = nullptr, *memo3_ = nullptr, *memo6_ = nullptr, *memo9_ = nullptr;
  QPushButton *button1_ = nullptr, *button3_ = nullptr;
  QTreeWidget* treeView1_ = nullptr;
  QMenu *popupMenu1_ = nullptr, *popupMenu2_ = nullptr, *popupMenu3_ = nullptr;
};
