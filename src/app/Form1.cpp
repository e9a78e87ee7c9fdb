#include "Form1.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "GridModel.h"
#include "PackTabs.h"
#include "PreviewWidgets.h"
#include "base/Error.h"
#include "base/Version.h"
#include "export/Encoder.h"
#include "export/ExportFolder.h"
#include "patch/PatchLines.h"
#include "session/CatalogueCommands.h"
#include "session/EncoderCommands.h"
#include "session/ExportCommands.h"
#include "session/MenuCommands.h"
#include "session/PreviewCommands.h"
#include "session/WindowCommands.h"

namespace {

constexpr int ClientWidth = 777;
constexpr int ClientHeight = 557;
constexpr int PackTabsTop = 48;
// Where the controls under the pack tabs stand when the tabs take one row.
constexpr int OneRowTabsHeight = 24;

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<int>(s.size()));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->move(x, y);
  l->adjustSize();
  return l;
}

// A control of kind T with its name and place inside parent.
template <typename T>
T* Place(QWidget* parent, const char* name, QRect geometry) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
  return w;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry, bool scroll) {
  auto* m = Place<QPlainTextEdit>(parent, name, geometry);
  m->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return m;
}

QString Lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& l : lines) list << Latin1(l);
  return list.join(QLatin1Char('\n'));
}

}  // namespace

Form1::Form1(Dialogs* dialogs, quill::Clipboard* clipboard, std::string exportFolder,
             QWidget* parent)
    : QMainWindow(parent),
      session_(std::make_unique<quill::Session>()),
      dialogs_(dialogs),
      exportFolder_(exportFolder.empty() ? quill::ExportFolder() : std::move(exportFolder)) {
  if (dialogs_ == nullptr) {
    ownDialogs_ = std::make_unique<QtDialogs>();
    dialogs_ = ownDialogs_.get();
  }
  if (clipboard == nullptr) {
    ownClipboard_ = std::make_unique<QtClipboard>();
    clipboard = ownClipboard_.get();
  }
  session_->clipboard = clipboard;
  session_->onProgress = [this] { RefreshProgress(); };

  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Quillrake " QUILL_VERSION));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  setFont(font);

  pageControl1_ = new QTabWidget(this);
  pageControl1_->setObjectName(QStringLiteral("PageControl1"));
  setCentralWidget(pageControl1_);

  auto* vkpPage = new QWidget;
  memo1_ = MakeMemo(vkpPage, "Memo1", QRect(0, 0, ClientWidth - 8, 353), false);
  button1_ = Place<QPushButton>(vkpPage, "Button1", QRect(6, 360, 75, 25));
  button1_->setText(QStringLiteral("Convert"));
  button1_->setEnabled(false);
  connect(button1_, &QPushButton::clicked, this, &Form1::Button1Click);

  auto* picturePage = new QWidget;
  BuildPicturePage(picturePage);

  auto* menuPage = new QWidget;
  treeView1_ = Place<QTreeWidget>(menuPage, "TreeView1", QRect(16, 16, 257, 273));
  treeView1_->setHeaderHidden(true);
  treeView1_->setIndentation(19);
  connect(treeView1_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { TreeView1Change(node); });
  memo9_ = MakeMemo(menuPage, "Memo9", QRect(16, 296, 257, 225), false);
  button3_ = Place<QPushButton>(menuPage, "Button3", QRect(288, 16, 75, 25));
  button3_->setText(QStringLiteral("Open"));
  button3_->setEnabled(false);
  connect(button3_, &QPushButton::clicked, this, &Form1::Button3Click);

  pageControl1_->addTab(vkpPage, QStringLiteral("vkp"));
  pageControl1_->addTab(picturePage, QStringLiteral("Picture"));
  pageControl1_->addTab(menuPage, QStringLiteral("MainMenu"));
  pageControl1_->setCurrentIndex(1);
  connect(pageControl1_, &QTabWidget::currentChanged, this, [this] {
    // Neither "vkp" nor "MainMenu" can stay open.
    if (syncing_) return;
    syncing_ = true;
    if (pageControl1_->currentIndex() == 0) pageControl1_->setCurrentIndex(1);
    if (pageControl1_->currentIndex() == 2) pageControl1_->setCurrentIndex(1);
    syncing_ = false;
  });

  BuildMenus();
  move(344, 186);
  resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
  Refresh(true);
}

Form1::~Form1() {
  // Closing hides the children, which would report page and selection changes to a window
  // whose state is already gone.
  syncing_ = true;
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
  session_->onProgress = nullptr;
}

void Form1::BuildPicturePage(QWidget* page) {
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(11);
  for (auto [name, text, x] : {std::tuple{"Label5", "Base", 8}, std::tuple{"Label6", "PIT", 104},
                               std::tuple{"Label7", "Pic Pack's", 200}}) {
    QLabel* l = MakeLabel(page, name, QString::fromLatin1(text), x, 8);
    l->setFont(fixed);
    l->adjustSize();
  }
  label3_ = MakeLabel(page, "Label3", QString(), 8, 24);
  label1_ = MakeLabel(page, "Label1", QString(), 104, 24);
  label4_ = MakeLabel(page, "Label4", QString(), 200, 24);
  for (QLabel* l : {label3_, label1_, label4_}) {
    l->setFont(fixed);
    l->setMinimumWidth(90);
    l->installEventFilter(this);
  }
  label8_ = MakeLabel(page, "Label8", QString(27, QLatin1Char(' ')), 336, 16);
  label8_->setMinimumWidth(180);

  pageControl2_ = Place<PackTabs>(page, "PageControl2", QRect(0, PackTabsTop, 769, 481));
  pageControl2_->hide();
  connect(pageControl2_, &PackTabs::TabPicked, this, &Form1::PageControl2Change);
  connect(pageControl2_, &PackTabs::RowsHeightChanged, this, &Form1::PlaceBelowTabs);

  panel2_ = Place<QWidget>(page, "Panel2", QRect(376, 112, 201, 337));
  label2_ = MakeLabel(panel2_, "Label2", QString(), 8, 280);
  label2_->setMinimumWidth(120);
  pageControl3_ = Place<QTabWidget>(panel2_, "PageControl3", QRect(4, 9, 193, 265));
  auto* previewPage = new QWidget;
  panel3_ = Place<ColourPanel>(previewPage, "Panel3", QRect(0, 0, 185, 237));
  image1_ = Place<PreviewImage>(panel3_, "Image1", QRect(5, 9, 176, 220));
  connect(panel3_, &DoubleClickWidget::DoubleClicked, this, &Form1::Panel3DblClick);
  connect(image1_, &DoubleClickWidget::DoubleClicked, this, &Form1::Panel3DblClick);
  auto* logPage = new QWidget;
  memo6_ = MakeMemo(logPage, "Memo6", QRect(0, 0, 185, 233), true);
  memo6_->setReadOnly(true);
  pageControl3_->addTab(previewPage, QStringLiteral("Preview"));
  pageControl3_->addTab(logPage, QStringLiteral("Log"));

  progressBar1_ = Place<QProgressBar>(page, "ProgressBar1", QRect(520, 16, 246, 16));
  progressBar1_->setTextVisible(false);
  progressBar1_->hide();

  pageControl4_ = Place<QTabWidget>(page, "PageControl4", QRect(8, 96, 361, 425));
  auto* tablePage = new QWidget;
  stringGrid1_ = Place<QTableView>(tablePage, "StringGrid1", QRect(0, 4, 353, 389));
  gridModel_ = new GridModel(session_->grid, stringGrid1_);
  stringGrid1_->setModel(gridModel_);
  stringGrid1_->setItemDelegate(new GridCellDelegate(stringGrid1_));
  stringGrid1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stringGrid1_->setSelectionMode(QAbstractItemView::SingleSelection);
  stringGrid1_->setSelectionBehavior(QAbstractItemView::SelectItems);
  stringGrid1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stringGrid1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  stringGrid1_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  stringGrid1_->verticalHeader()->setDefaultSectionSize(16);
  stringGrid1_->verticalHeader()->setMinimumSectionSize(16);
  stringGrid1_->verticalHeader()->setFixedWidth(50);
  stringGrid1_->horizontalHeader()->setMinimumSectionSize(8);
  stringGrid1_->horizontalHeader()->setDefaultSectionSize(50);
  stringGrid1_->horizontalHeader()->setFixedHeight(19);
  stringGrid1_->horizontalHeader()->setHighlightSections(false);
  stringGrid1_->verticalHeader()->setHighlightSections(false);
  stringGrid1_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(stringGrid1_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    popupMenu1_->popup(stringGrid1_->viewport()->mapToGlobal(p));
  });
  auto* vkpTablePage = new QWidget;
  memo3_ = MakeMemo(vkpTablePage, "Memo3", QRect(0, 0, 353, 289), true);
  pageControl4_->addTab(tablePage, QStringLiteral("PIcTable"));
  pageControl4_->addTab(vkpTablePage, QStringLiteral("vkp"));
  connect(pageControl4_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == 1) pageControl4_->setCurrentIndex(0);
  });
  // A move of the current cell selects; so does a click on the cell that is already current.
  connect(stringGrid1_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (syncing_ || !current.isValid()) return;
            selectedByMove_ = true;
            QTimer::singleShot(0, this, [this] { selectedByMove_ = false; });
            StringGrid1SelectCell(current.row() + 1);
          });
  connect(stringGrid1_, &QAbstractItemView::pressed, this, [this](const QModelIndex& index) {
    if (!selectedByMove_ && index.isValid()) StringGrid1SelectCell(index.row() + 1);
    selectedByMove_ = false;
  });

  // PageControl2 lies behind the controls drawn over it.
  pageControl2_->lower();
}

void Form1::BuildMenus() {
  QMenu* fille = menuBar()->addMenu(QStringLiteral("Fille"));
  fille->setObjectName(QStringLiteral("Fille1"));
  QAction* load = fille->addAction(QStringLiteral("Load RAW"));
  load->setObjectName(QStringLiteral("LoadFF1"));
  load->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(load, &QAction::triggered, this, &Form1::LoadFF1Click);

  popupMenu1_ = new QMenu(this);
  popupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
  auto add = [this](QMenu* menu, const char* name, const char* caption, bool visible,
                    void (Form1::*handler)()) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setVisible(visible);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  add(popupMenu1_, "CopyIMGadr1", "Copy IMG_adr", false, &Form1::CopyIMGadr1Click);
  add(popupMenu1_, "Replace1", "Replace", false, &Form1::Replace1Click);
  add(popupMenu1_, "SaveasPNG2", "Save as PNG", true, &Form1::SaveasPNG2Click);
  add(popupMenu1_, "SaveALLasPNG1", "Save ALL as PNG", true, &Form1::SaveALLasPNG1Click);
  add(popupMenu1_, "calcRLEDATAADR1", "calc_RLE_DATA_ADR", false, &Form1::calcRLEDATAADR1Click);

  popupMenu2_ = new QMenu(this);  // attached to no control
  popupMenu2_->setObjectName(QStringLiteral("PopupMenu2"));
  add(popupMenu2_, "loadpic1", "load pic", true, &Form1::loadpic1Click);

  popupMenu3_ = new QMenu(this);
  popupMenu3_->setObjectName(QStringLiteral("PopupMenu3"));
  add(popupMenu3_, "BackGroundColor1", "BackGround Color", true, &Form1::BackGroundColor1Click);
  for (QWidget* w : {static_cast<QWidget*>(panel3_), static_cast<QWidget*>(image1_)}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& p) { popupMenu3_->popup(w->mapToGlobal(p)); });
  }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == label3_) Label3DblClick();
    if (watched == label1_) Label1DblClick();
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::Run(const std::function<void()>& command, bool gridChanged) {
  try {
    command();
  } catch (const std::exception& e) {
    Refresh(gridChanged);
    dialogs_->ShowError(this, e.what());
    return;
  }
  Refresh(gridChanged);
}

void Form1::LoadFF1Click() {
  const auto path = dialogs_->OpenRaw(this);
  Run([&] { quill::LoadFF1Click(*session_, path); }, true);
}

void Form1::PageControl2Change(int index) {
  Run([&] { quill::PageControl2Change(*session_, index); }, true);
}

void Form1::StringGrid1SelectCell(int row) {
  Run([&] { quill::StringGrid1SelectCell(*session_, row); });
}

void Form1::Label3DblClick() {
  quill::Label3DblClick(*session_);
}
void Form1::Label1DblClick() {
  quill::Label1DblClick(*session_);
}

void Form1::Panel3DblClick() {
  Run([&] { quill::Panel3DblClick(*session_); });
}

void Form1::BackGroundColor1Click() {
  const auto colour = dialogs_->ChooseColour(this, lastChosenColour_);
  if (colour) lastChosenColour_ = *colour;
  Run([&] { quill::BackGroundColor1Click(*session_, colour); });
}

void Form1::SaveasPNG2Click() {
  Run([&] { quill::SaveasPNG2Click(*session_, exportFolder_); });
}

void Form1::SaveALLasPNG1Click() {
  Run([&] { quill::SaveALLasPNG1Click(*session_, exportFolder_); });
}

void Form1::CopyIMGadr1Click() {
  quill::CopyIMGadr1Click(*session_);
}

void Form1::Replace1Click() {
  const auto path = dialogs_->OpenPicture(this);
  Run([&] { quill::Replace1Click(*session_, path); });
}

void Form1::calcRLEDATAADR1Click() {
  Run([&] { quill::calcRLEDATAADR1Click(*session_); });
}

void Form1::loadpic1Click() {
  const auto path = dialogs_->OpenPicture(this);
  Run([&] { quill::loadpic1Click(*session_, path, exportFolder_); }, true);
}

void Form1::Button1Click() {
  session_->memo1.clear();
  const QStringList lines = memo1_->toPlainText().split(QLatin1Char('\n'));
  for (const QString& l : lines) session_->memo1.push_back(l.toLatin1().toStdString());
  quill::Button1Click(*session_);
  memo1_->setPlainText(Lines(session_->memo1));
}

void Form1::Button3Click() {
  std::optional<std::string> raw;
  if (quill::MenuNeedsImage(*session_)) raw = dialogs_->OpenRaw(this);
  const auto pack = dialogs_->OpenLangPack(this);
  Run([&] {
    quill::Button3Click(*session_, raw, pack);
    RefreshTree();
  });
}

void Form1::TreeView1Change(QTreeWidgetItem* node) {
  if (syncing_ || node == nullptr) return;
  quill::TreeView1Change(*session_, node->data(0, Qt::UserRole).toInt());
  memo9_->setPlainText(Lines(session_->memo9));
}

void Form1::RefreshTree() {
  syncing_ = true;
  treeView1_->clear();
  const auto& nodes = session_->menuTree.Nodes();
  std::vector<QTreeWidgetItem*> items(nodes.size(), nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto* item = nodes[i].parent < 0
                     ? new QTreeWidgetItem(treeView1_)
                     : new QTreeWidgetItem(items[static_cast<std::size_t>(nodes[i].parent)]);
    item->setText(0, Latin1(nodes[i].caption));
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    items[i] = item;
  }
  syncing_ = false;
}

void Form1::RefreshProgress() {
  const quill::ProgressBar& p = session_->progressBar1;
  progressBar1_->setRange(p.min, p.max);
  progressBar1_->setValue(p.position);
  progressBar1_->setVisible(p.visible);
  // Repaint while a long command runs, but not for every one of thousands of steps.
  const int step = p.max > 100 ? p.max / 100 : 1;
  if (p.visible && (lastProgressDrawn_ < 0 || std::abs(p.position - lastProgressDrawn_) >= step)) {
    lastProgressDrawn_ = p.position;
    progressBar1_->repaint();
  }
  if (!p.visible) lastProgressDrawn_ = -1;
}

void Form1::PlaceBelowTabs() {
  const int shift = std::max(0, pageControl2_->RowsHeight() - OneRowTabsHeight);
  panel2_->move(376, 112 + shift);
  pageControl4_->setGeometry(8, 96 + shift, 361, 425 - shift);
  stringGrid1_->resize(353, 389 - shift);
}

void Form1::Refresh(bool gridChanged) {
  quill::Session& s = *session_;
  syncing_ = true;
  label3_->setText(Latin1(s.label3));
  label1_->setText(Latin1(s.label1));
  label4_->setText(Latin1(s.label4));
  label8_->setText(Latin1(s.label8));
  label2_->setText(Latin1(s.label2));
  for (QLabel* l : {label3_, label1_, label4_, label8_, label2_}) l->adjustSize();
  pageControl2_->SetCaptions(s.tabCaptions, s.activeTab);
  pageControl2_->setVisible(s.pageControl2Visible);
  if (gridChanged) {
    gridModel_->Reload();
    static const int Widths[] = {32, 29, 27, 33, 39, 60, 64, 50};
    // Columns past the ninth keep the default width of 50.
    for (int c = 1; c < std::min(s.grid.ColCount(), 9); ++c) {
      stringGrid1_->setColumnWidth(c - 1, Widths[c - 1]);
    }
  }
  const QModelIndex current = stringGrid1_->currentIndex();
  if (s.grid.CurrentRow() - 1 < gridModel_->rowCount() &&
      (!current.isValid() || current.row() != s.grid.CurrentRow() - 1)) {
    stringGrid1_->setCurrentIndex(
        gridModel_->index(s.grid.CurrentRow() - 1, current.isValid() ? current.column() : 0));
  }
  RefreshProgress();
  panel3_->SetColour(s.panel3Colour);
  image1_->setGeometry(s.image1.left, s.image1.top, s.image1.width, s.image1.height);
  const quill::Bitmap& b = s.previewBitmap;
  if (s.label2.empty()) {
    image1_->SetImage(QImage());  // no picture shown yet: the panel's colour shows through
  } else if (b.width > 0 && b.height > 0) {
    image1_->SetImage(
        QImage(b.rgb.data(), b.width, b.height, b.width * 3, QImage::Format_RGB888).copy());
  } else {
    image1_->SetImage(QImage());
  }
  memo6_->setPlainText(Lines(s.memo6));
  syncing_ = false;
}
