/*
 * Builds the main window and ties it to one quill::Session: user actions become commands on the
 * session, and Refresh copies the session's state back into the widgets. Commands on the window's
 * thread go through Run, which catches their exceptions, refreshes and shows the error. Long work
 * goes through RunWork, which runs it on a thread while a nested event loop keeps the window alive
 * and busy_ holds back handlers that would disturb it. While Refresh fills the widgets, syncing_
 * keeps their signals from starting new commands. An opened image is prepared in a fresh session
 * and swapped in after success, so pointers into the old session, such as the grid model's, must
 * be set again.
 */
#include "Form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <thread>

#include "GalleryPage.h"
#include "GridModel.h"
#include "HelpDialogs.h"
#include "PackTabs.h"
#include "PreviewWidgets.h"
#include "Words.h"
#include "base/Error.h"
#include "base/Text.h"
#include "base/Version.h"
#include "catalogue/PackTable.h"
#include "export/Encoder.h"
#include "export/ExportFolder.h"
#include "patch/PatchLines.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/CurrentRow.h"
#include "session/EncoderCommands.h"
#include "session/ExportCommands.h"
#include "session/FolderExport.h"
#include "session/MenuCommands.h"
#include "session/PictureSizes.h"
#include "session/PreviewCommands.h"
#include "session/ReplaceCommands.h"
#include "session/WindowCommands.h"

namespace {

// The designed size of the tab widget. It is also its minimum size, and Relayout hands out
// whatever lies beyond it: a tab widget 1000 wide gives the controls 1000 - 777 = 223 extra
// pixels.
constexpr int ClientWidth = 777;
constexpr int ClientHeight = 557;
// Used both where the pack tabs are created and in Relayout, which would otherwise move them on
// the first resize.
constexpr int PackTabsTop = 48;
// Where the controls under the pack tabs stand when the tabs take one row.
constexpr int OneRowTabsHeight = 24;
// Room beside a cell's text, so that the next column's text never touches it.
constexpr int CellGap = GridCellDelegate::TextIndent + 3;
// LoadImageFile puts the newest file first and trims from the end, so a ninth file pushes out the
// one opened longest ago.
constexpr int RecentFileCount = 8;

// Holds a list of absolute paths, newest first. OpenImage takes out a path whose file is gone, and
// Clear Menu removes the whole key.
const QString RecentFilesKey = QStringLiteral("recentFiles");
// The view as the user left it.
const QString BackgroundKey = QStringLiteral("view/background");
// Written as soon as the box is toggled, while the background colour, the zoom and the geometry
// are written together by SaveView when the window is destroyed.
const QString CheckerboardKey = QStringLiteral("view/checkerboard");
// Not "view/zoom": that key held 1x for everyone who never chose a zoom, from before fitting
// small pictures was the default.
const QString ZoomKey = QStringLiteral("view/previewZoom");
const QString GeometryKey = QStringLiteral("window/geometry");
// Written when the user drags the line. While the key is missing, Refresh places the line by the
// width of the grid's columns instead.
const QString SplitterKey = QStringLiteral("window/splitter");
// The folder last saved to through a dialog. It is kept apart from exportFolder_, which the grid's
// own popup commands write to without asking.
const QString ExportFolderKey = QStringLiteral("exportFolder");

// QSettings cannot be copied, so this works because the returned temporary is built directly in
// the caller's place, as C++17 guarantees. Separate objects made here read and write the same
// stored settings, so callers need not keep one.
QSettings Settings() {
  return QSettings(QStringLiteral("Quillrake"), QStringLiteral("Quillrake"));
}

// The label stands at a position set by hand, outside a layout, so nothing resizes it when its
// text or font changes later. Code that changes either must call adjustSize again, as
// BuildPicturePage and Refresh do.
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
  // T needs a constructor that takes just a parent. The parent owns the control and deletes it, so
  // the returned pointer is kept for access, not for ownership.
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
  return w;
}

// Lets child fill page, with margin pixels free above it.
void Fill(QWidget* page, QWidget* child, int top = 0) {
  // From here on the layout decides the child's geometry, so a rectangle given to Place earlier no
  // longer counts once the page is laid out.
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, top, 0, 0);
  layout->addWidget(child);
}

// A vertical bar is either always there or never; a caller that wants it as needed sets the policy
// afterwards, as the constructor does for Memo1. No horizontal bar is needed because
// QPlainTextEdit wraps long lines at its width by default.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry, bool scroll) {
  auto* m = Place<QPlainTextEdit>(parent, name, geometry);
  m->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m->setAcceptDrops(false);  // a dropped file opens as an image
  return m;
}

// The newline stands between lines and not after the last, so an empty list gives an empty text
// and a memo filled with it shows its placeholder.
QString Lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& l : lines) list << Latin1(l);
  return list.join(QLatin1Char('\n'));
}

QString Pictures(int n) {
  return Count(n, "picture", "pictures");
}

// The replace options of a kind and the choices made in the preview.
quill::ReplaceOptions Options(quill::KindChoice kind, const ReplaceChoices& c) {
  // True colour overrules the kind picked earlier and drops the colour count: a palette choice of
  // 64 colours becomes 0, which here means that no count was chosen. The fields not set here, such
  // as fit and minQuality, keep their defaults until ReplaceRowWithPng changes them in a later
  // round.
  quill::ReplaceOptions o;
  o.kind = c.trueColour ? quill::KindChoice::TrueColour : kind;
  o.colours = c.trueColour ? 0 : c.colours;
  o.free = c.free;
  o.allowLarge = c.allowLarge;
  return o;
}

// What the window can offer for a new picture that could not take its place as it is, and
// the sentence that says why, with the sizes.
ReplaceOffer OfferFor(const QString& id, const quill::ReplacePictureResult& r,
                      const quill::ReplaceOptions& options) {
  using Status = quill::ReplacePictureResult::Status;
  ReplaceOffer offer;
  const QString picture = QStringLiteral("The new picture for %1").arg(id);
  // Answered first and on its own: the sentences further down speak of the encoded size and the
  // room, while this one needs just the size of the place. Both ways to fewer colours are offered,
  // without a suggested count.
  if (r.status == Status::TooManyColours) {
    offer.problem = picture + QStringLiteral(
                                  " has more than 256 colours, but a picture in the "
                                  "firmware holds at most 256.");
    offer.detail = QStringLiteral("Its place holds %1; fewer colours make it smaller.")
                       .arg(Count(r.placeBytes, "byte", "bytes"));
    offer.fit = true;
    offer.colourCount = true;
    return offer;
  }
  // The count named to the user: the one asked for, or else the picture's own, capped at 256. With
  // no count asked for, a picture of 300 colours is described with 256 and one of 40 with 40; with
  // 64 asked for, it is 64.
  const int colours = options.colours != 0     ? options.colours
                      : r.pictureColours > 256 ? 256
                                               : r.pictureColours;
  offer.problem = picture + QStringLiteral(" encodes to %1 with %2, ")
                                .arg(Count(r.encodedBytes, "byte", "bytes"),
                                     Count(colours, "colour", "colours"));
  // When the room equals the place, one number tells it all. Otherwise both are named: a place of
  // 1200 bytes of which 900 can be used is described with 900 and 1200, so that the user sees why
  // a picture of 1000 bytes is refused.
  offer.problem +=
      r.roomBytes == r.placeBytes
          ? QStringLiteral("but its place holds %1.").arg(Count(r.placeBytes, "byte", "bytes"))
          : QStringLiteral(
                "but its place can take only %1 of its %2 "
                "without changing another picture.")
                .arg(r.roomBytes)
                .arg(Count(r.placeBytes, "byte", "bytes"));
  // Collects the reasons why a way out is not offered. When a fitting colour count and a free
  // address were both found it stays empty, and so does the detail text; when neither was found, a
  // last sentence says that nothing changes.
  QStringList none;
  if (r.fitColours) {
    offer.fit = true;
    offer.fitColours = r.fitColours;
    offer.colourCount = true;
    offer.suggestedColours = *r.fitColours;
  } else {
    none << QStringLiteral("No colour count from %1 down makes it fit its place.")
                .arg(options.colours != 0 ? options.colours : 256);
  }
  offer.freeAddress = r.freeAddress;
  offer.colours = colours;
  if (!r.freeAddress) none << QStringLiteral("No erased space above the pictures can take it.");
  if (!offer.fit && !offer.freeAddress) none << QStringLiteral("The picture stays as it was.");
  offer.detail = none.join(QLatin1Char(' '));
  return offer;
}

// What a user is told when a file cannot be shown: a file that cannot be read says so; any
// other failure is worded by the reading itself (what the file is, or what discovery did not
// find), as the page and the command line word it.
std::string LoadFailure(const QString& shown, const std::string& detail) {
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix. It depends on the exact wording of the reading error: if that wording changes, the
  // message is wrapped in the general sentence below instead of being shown as it is.
  if (detail.rfind("Cannot open file ", 0) == 0) return detail;
  return QStringLiteral("%1 cannot be opened: %2\n\nNothing was changed.")
      .arg(QFileInfo(shown).fileName(), MessageText(detail))
      .toStdString();
}

// The first local file among dropped data, or empty.
QString DroppedFile(const QMimeData* data) {
  // The drag, move and drop handlers share this one test, so what is accepted while hovering is
  // also what a drop opens. Web addresses are passed over, and of several files the first local
  // one counts. An empty result means that the drop is not for this window.
  if (data == nullptr) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

}  // namespace

// Dialogs and the clipboard may be passed in; they are then borrowed and must outlive the window.
// A null pointer makes the window create and own the Qt ones. An empty export folder is replaced
// by the one quill::ExportFolder names.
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
  // The callback belongs to the session, not to the window, so LoadImageFile has to set it again
  // on each session it swaps in. It reads session_ when it is called and therefore follows the
  // swap.
  session_->onProgress = [this] { RefreshProgress(session_->progress); };

  setObjectName(QStringLiteral("Form1"));
  UpdateCaption();
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  setFont(font);
  setAcceptDrops(true);

  // Above the pages, a bar that warns of an image cut short; hidden otherwise, so that the
  // pages keep their designed place.
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  cutShortBar_ = new QLabel(central);
  cutShortBar_->setObjectName(QStringLiteral("CutShortBar"));
  cutShortBar_->setWordWrap(true);
  cutShortBar_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cutShortBar_->setStyleSheet(QStringLiteral(
      "QLabel { background: #fff4ce; color: #3d2f00; border-bottom: 1px solid #d8b93a; "
      "padding: 6px 8px; }"));
  cutShortBar_->hide();
  column->addWidget(cutShortBar_);
  pageControl1_ = new QTabWidget(central);
  pageControl1_->setObjectName(QStringLiteral("PageControl1"));
  // Keeps the controls that are placed by hand from being cut off. The stretch of 1 given with
  // addWidget lets the tab widget take the height the warning bar leaves, and the bar pushes it
  // down when it appears.
  pageControl1_->setMinimumSize(ClientWidth, ClientHeight);
  column->addWidget(pageControl1_, 1);
  setCentralWidget(central);

  auto* vkpPage = new QWidget;
  memo1_ = MakeMemo(vkpPage, "Memo1", QRect(0, 0, ClientWidth - 8, 353), false);
  button1_ = Place<QPushButton>(vkpPage, "Button1", QRect(6, 360, 75, 25));
  button1_->setText(QStringLiteral("Convert"));
  memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  memo1_->setPlaceholderText(
      QStringLiteral("Paste patch lines here and press Convert: each line's data is converted "
                     "as the command line's vkp command converts it."));
  connect(button1_, &QPushButton::clicked, this, &Form1::Button1Click);

  picturePage_ = new QWidget;
  BuildPicturePage(picturePage_);

  auto* menuPage = new QWidget;
  treeView1_ = Place<QTreeWidget>(menuPage, "TreeView1", QRect(16, 16, 257, 273));
  treeView1_->setHeaderHidden(true);
  treeView1_->setIndentation(19);
  connect(treeView1_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { TreeView1Change(node); });
  memo9_ = MakeMemo(menuPage, "Memo9", QRect(16, 296, 257, 225), false);
  button3_ = Place<QPushButton>(menuPage, "Button3", QRect(288, 16, 75, 25));
  button3_->setText(QStringLiteral("Open"));
  button3_->setToolTip(
      QStringLiteral("Open a language pack and show the main-menu tree of the image shown"));
  connect(button3_, &QPushButton::clicked, this, &Form1::Button3Click);
  // What the page needs, beside its button: the empty tree and memo say nothing themselves.
  auto* menuHint = Place<QLabel>(menuPage, "MainMenuHint", QRect(288, 52, 360, 140));
  menuHint->setWordWrap(true);
  menuHint->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  menuHint->setText(
      QStringLiteral("The firmware's main menu as a tree, its items named by a language pack: "
                     "a text file (*.txt) with one text of the firmware's language per line.\n\n"
                     "Open asks for the language pack (and for an image first when none is "
                     "open). Choose an item in the tree to see its fields below it."));
  memo9_->setPlaceholderText(QStringLiteral("The fields of the menu item chosen in the tree"));

  pageControl1_->addTab(vkpPage, QStringLiteral("vkp"));
  pageControl1_->addTab(picturePage_, QStringLiteral("Picture"));
  pageControl1_->addTab(menuPage, QStringLiteral("MainMenu"));
  pageControl1_->setCurrentIndex(1);

  // The order matters. BuildStatusBar ends in UpdateZoomLabel, which asks the preview panel made
  // with the picture page. RestoreView ticks an action made by BuildMenus, may change the zoom and
  // so write to the zoom label, and measures both bars. Refresh touches nearly everything and
  // comes last.
  BuildMenus();
  BuildStatusBar();
  BuildChanges();
  BuildBrowse();
  BuildInspector();
  BuildSpace();
  BuildAnimation();
  RestoreView();
  Refresh(GridCells);
}

void Form1::RestoreView() {
  QSettings settings = Settings();
  // Transparent parts over a checkerboard unless the user chose otherwise: dark pictures stay
  // visible on any colour.
  checkerboardAction_->setChecked(settings.value(CheckerboardKey, true).toBool());
  // Set directly as well, because ticking the action reports a change only when its state really
  // changes: for a stored "off" the box is already unticked, toggled is not sent, and the panel
  // would not hear of the choice.
  panel3_->SetCheckerboard(checkerboardAction_->isChecked());
  bool known = false;
  // A missing or unreadable value leaves known false, and the session keeps its own colour. The
  // mask below keeps the low 24 bits, so a stored 0xFF102030 becomes 0x102030.
  const std::uint32_t colour = settings.value(BackgroundKey).toUInt(&known);
  if (known) {
    session_->backgroundColour = colour & 0xFFFFFFu;
    // The preview bitmap is filled along with the colour, so that the two agree before a picture
    // is drawn.
    session_->previewBitmap.Fill(session_->backgroundColour);
  }
  // A number outside the range from FitSmallZoom to MaxZoom is ignored and the panel keeps its
  // zoom. The test relies on FitSmallZoom being the lowest accepted value.
  const int zoom = settings.value(ZoomKey, PreviewPanel::FitSmallZoom).toInt();
  if (zoom >= PreviewPanel::FitSmallZoom && zoom <= PreviewPanel::MaxZoom) panel3_->SetZoom(zoom);
  // An empty byte array, as on a first start, cannot be restored and gives false. The window then
  // gets its designed place, with the heights of the menu bar and the status bar added so that the
  // pages keep their full designed height.
  if (!restoreGeometry(settings.value(GeometryKey).toByteArray())) {
    move(344, 186);
    resize(ClientWidth,
           ClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
  }
}

// Reads the session and the preview panel, so it must run while both still exist; the destructor
// calls it before anything else. The checkerboard and the split line are missing here because they
// are saved at the moment they change.
void Form1::SaveView() const {
  QSettings settings = Settings();
  settings.setValue(BackgroundKey, session_->backgroundColour);
  settings.setValue(ZoomKey, panel3_->Zoom());
  settings.setValue(GeometryKey, saveGeometry());
}

Form1::~Form1() {
  SaveView();
  // Closing hides the children, which would report page and selection changes to a window
  // whose state is already gone.
  syncing_ = true;
  // The child widgets are deleted by the base class's destructor, which runs after the members of
  // this class, session_ among them, are destroyed. The syncing_ flag stops just those handlers
  // that look at it; blocking the signals of the children stops the others too.
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
  session_->onProgress = nullptr;
}

// Builds the page with positions set by hand. Relayout and LayOutPreviewSide later move these same
// controls, so a change to a number here usually needs the matching change there.
void Form1::BuildPicturePage(QWidget* page) {
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(11);
  for (auto [name, text, x] : {std::tuple{"Label5", "Base", 8}, std::tuple{"Label6", "PIT", 104},
                               std::tuple{"Label7", "Pic Pack's", 200}}) {
    QLabel* l = MakeLabel(page, name, QString::fromLatin1(text), x, 8);
    l->setFont(fixed);
    // MakeLabel sized the label for the default font; with the fixed font set afterwards it has to
    // be measured again.
    l->adjustSize();
  }
  label3_ = MakeLabel(page, "Label3", QString(), 8, 24);
  label1_ = MakeLabel(page, "Label1", QString(), 104, 24);
  label4_ = MakeLabel(page, "Label4", QString(), 200, 24);
  for (QLabel* l : {label3_, label1_, label4_}) {
    l->setFont(fixed);
    l->setMinimumWidth(90);
    // A QLabel has no signal for a double click, so the window watches the labels and eventFilter
    // calls the copy commands for the first two of them.
    l->installEventFilter(this);
  }
  label8_ = MakeLabel(page, "Label8", QString(27, QLatin1Char(' ')), 336, 16);
  label8_->setMinimumWidth(180);

  pageControl2_ = Place<PackTabs>(page, "PageControl2", QRect(0, PackTabsTop, 769, 481));
  pageControl2_->hide();
  connect(pageControl2_, &PackTabs::TabPicked, this, &Form1::PageControl2Change);

  panel2_ = Place<QWidget>(page, "Panel2", QRect(376, 112, 201, 337));
  label2_ = MakeLabel(panel2_, "Label2", QString(), 8, 280);
  label2_->setMinimumWidth(120);
  pageControl3_ = Place<QTabWidget>(panel2_, "PageControl3", QRect(4, 9, 193, 265));
  auto* previewPage = new QWidget;
  panel3_ = Place<PreviewPanel>(previewPage, "Panel3", QRect(0, 0, 185, 237));
  image1_ = panel3_->Image();
  connect(panel3_, &PreviewPanel::DoubleClicked, this, &Form1::Panel3DblClick);
  connect(panel3_, &PreviewPanel::ContextMenuRequested, this,
          [this](const QPoint& at) { popupMenu3_->popup(at); });
  connect(panel3_, &PreviewPanel::ZoomChanged, this, &Form1::UpdateZoomLabel);
  Fill(previewPage, panel3_);
  auto* logPage = new QWidget;
  memo6_ = MakeMemo(logPage, "Memo6", QRect(0, 0, 185, 233), true);
  Fill(logPage, memo6_);
  memo6_->setReadOnly(true);
  pageControl3_->addTab(previewPage, QStringLiteral("Preview"));
  pageControl3_->addTab(logPage, QStringLiteral("Log"));

  progressBar1_ = Place<QProgressBar>(page, "ProgressBar1", QRect(520, 16, 246, 16));
  progressBar1_->setTextVisible(false);
  progressBar1_->hide();

  pageControl4_ = Place<QTabWidget>(page, "PageControl4", QRect(8, 96, 361, 425));
  auto* tablePage = new QWidget;
  stringGrid1_ = Place<QTableView>(tablePage, "StringGrid1", QRect(0, 4, 353, 389));
  Fill(tablePage, stringGrid1_, 4);
  // The model reads the session's grid through this plain pointer. When LoadImageFile replaces the
  // session, the model must be given the new grid before it is read again.
  gridModel_ = new GridModel(&session_->grid, stringGrid1_);
  stringGrid1_->setModel(gridModel_);
  stringGrid1_->setItemDelegate(new GridCellDelegate(stringGrid1_));
  TitleGridCorner(stringGrid1_);
  stringGrid1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stringGrid1_->setSelectionMode(QAbstractItemView::SingleSelection);
  stringGrid1_->setSelectionBehavior(QAbstractItemView::SelectRows);
  stringGrid1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  stringGrid1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  stringGrid1_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  stringGrid1_->verticalHeader()->setDefaultSectionSize(16);
  stringGrid1_->verticalHeader()->setMinimumSectionSize(16);
  stringGrid1_->verticalHeader()->setFixedWidth(50);
  stringGrid1_->horizontalHeader()->setMinimumSectionSize(8);
  stringGrid1_->horizontalHeader()->setDefaultSectionSize(50);
  stringGrid1_->horizontalHeader()->setFixedHeight(19);
  stringGrid1_->horizontalHeader()->setHighlightSections(false);
  // The current row's ID is marked with the row.
  stringGrid1_->verticalHeader()->setHighlightSections(true);
  stringGrid1_->installEventFilter(this);
  stringGrid1_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(stringGrid1_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    popupMenu1_->popup(stringGrid1_->viewport()->mapToGlobal(p));
  });
  gallery_ = new GalleryPage;
  gallery_->setObjectName(QStringLiteral("Gallery"));
  // The gallery shares the table's handler, so the row it reports must be a grid row, counted from
  // 1.
  connect(gallery_, &GalleryPage::RowPicked, this, &Form1::StringGrid1SelectCell);
  vkpTablePage_ = new QWidget;
  memo3_ = MakeMemo(vkpTablePage_, "Memo3", QRect(0, 0, 353, 289), true);
  Fill(vkpTablePage_, memo3_);
  pageControl4_->addTab(tablePage, QStringLiteral("PIcTable"));
  pageControl4_->addTab(gallery_, QStringLiteral("Gallery"));
  pageControl4_->addTab(vkpTablePage_, QStringLiteral("vkp"));
  memo3_->setReadOnly(true);
  // The patch text is built when its page is turned to, so that its cost falls on looking at the
  // page.
  connect(pageControl4_, &QTabWidget::currentChanged, this, [this](int index) {
    if (pageControl4_->widget(index) == vkpTablePage_) RefreshPatchPage();
  });
  // A move of the current cell selects; so does a click on the cell that is already current.
  connect(stringGrid1_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (syncing_ || !current.isValid()) return;
            // A click on another cell makes two signals: first the current cell moves, then the
            // press is reported. The flag tells the press handler that the move has already
            // selected the row, so that one click selects once. A move by keyboard brings no
            // press, so the timer clears the flag as soon as the event loop runs again.
            selectedByMove_ = true;
            QTimer::singleShot(0, this, [this] { selectedByMove_ = false; });
            // The model counts rows from 0 and the session's grid counts pictures from 1, so model
            // row 4 is grid row 5. The press handler and Refresh make the same shift.
            StringGrid1SelectCell(current.row() + 1);
          });
  connect(stringGrid1_, &QAbstractItemView::pressed, this, [this](const QModelIndex& index) {
    if (!selectedByMove_ && index.isValid()) StringGrid1SelectCell(index.row() + 1);
    selectedByMove_ = false;
  });

  // The grid and the preview share the room below the tabs; the user moves the line between.
  splitter_ = new QSplitter(Qt::Horizontal, page);
  splitter_->setObjectName(QStringLiteral("Splitter"));
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(7);
  // Adding the two halves makes the splitter their parent, and from then on it sets their
  // geometry. When the window grows, the stretch factors give the new width to the preview, and
  // the grid keeps the width it has.
  splitter_->addWidget(pageControl4_);
  splitter_->addWidget(panel2_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  panel2_->setMinimumWidth(160);
  // The controls inside Panel2 have no layout, so its resize events are watched and
  // LayOutPreviewSide places them again.
  panel2_->installEventFilter(this);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    // QSplitter sends this signal when the handle is dragged and not when setSizes is called, so
    // SplitForColumns does not end its own following. After one drag the line stays where the user
    // put it.
    splitFollowsColumns_ = false;
    Settings().setValue(SplitterKey, splitter_->saveState());
  });

  // Before any image: what to do, where the grid and the preview will be.
  emptyHint_ = new QLabel(QStringLiteral("Open a firmware image (Ctrl+O) or drop it here"), page);
  emptyHint_->setObjectName(QStringLiteral("EmptyHint"));
  emptyHint_->setAlignment(Qt::AlignCenter);
  emptyHint_->setWordWrap(true);
  QFont hintFont = emptyHint_->font();
  hintFont.setPointSize(hintFont.pointSize() + 5);
  emptyHint_->setFont(hintFont);
  // Clearly readable but quieter than text: the text colour a quarter of the way to the
  // background, in a light theme and a dark one alike.
  const QPalette colours = emptyHint_->palette();
  const QColor text = colours.color(QPalette::WindowText), ground = colours.color(QPalette::Window);
  // Three parts text and one part background for each channel: black on 240 gives 240 / 4 = 60,
  // and 255 on 40 gives (765 + 40) / 4 = 201. The result is worked out once, from the palette in
  // force when the page is built.
  const QColor hint((text.red() * 3 + ground.red()) / 4, (text.green() * 3 + ground.green()) / 4,
                    (text.blue() * 3 + ground.blue()) / 4);
  emptyHint_->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 2px dashed palette(mid); "
                                           "border-radius: 8px; }")
                                .arg(hint.name()));

  // PageControl2 lies behind the controls drawn over it.
  pageControl2_->lower();
  // The number of tab rows decides where the splitter begins, so a change of rows has to move it
  // even when the window keeps its size.
  connect(pageControl2_, &PackTabs::RowsHeightChanged, this, &Form1::Relayout);
  page->installEventFilter(this);
}

void Form1::BuildMenus() {
  // Makes an action that calls a method of this window. An item that is not visible is still
  // created and connected, so it keeps its name and its place among the others.
  auto add = [this](QMenu* menu, const char* name, const QString& caption, bool visible,
                    void (Form1::*handler)()) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setVisible(visible);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };

  filleMenu_ = menuBar()->addMenu(QStringLiteral("Fille"));
  filleMenu_->setObjectName(QStringLiteral("Fille1"));
  loadFF1_ = add(filleMenu_, "LoadFF1", QStringLiteral("Load RAW"), true, &Form1::LoadFF1Click);
  loadFF1_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  recentMenu_ = filleMenu_->addMenu(QStringLiteral("Open Recent"));
  recentMenu_->setObjectName(QStringLiteral("OpenRecent"));
  // The list is read from the settings each time the menu opens, so nothing has to update the menu
  // when a file is opened or removed.
  connect(recentMenu_, &QMenu::aboutToShow, this, &Form1::RefreshRecentMenu);
  compareWith_ = add(filleMenu_, "CompareWith", QStringLiteral("Compare with\u2026"), true,
                     &Form1::CompareWithImage);
  applyPatch_ = add(filleMenu_, "ApplyPatch", QStringLiteral("Apply patch\u2026"), true,
                    &Form1::ApplyPatchFile);
  filleMenu_->addSeparator();
  saveImageAs1_ = add(filleMenu_, "SaveImageAs1", QStringLiteral("Save image as\u2026"), true,
                      &Form1::SaveImageAs1Click);
  saveImageAs1_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  savePatchAs1_ = add(filleMenu_, "SavePatchAs1", QStringLiteral("Save patch as\u2026"), true,
                      &Form1::SavePatchAs1Click);
  fileSection_ = filleMenu_->addSeparator();
  QAction* quit = filleMenu_->addAction(QStringLiteral("Quit"));
  quit->setObjectName(QStringLiteral("Quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // The progress window is a window of its own and may have the focus; with this context the key
  // works there too. Quit goes through close(), so closeEvent still gets its say about running
  // work and unsaved changes.
  quit->setShortcutContext(Qt::ApplicationShortcut);
  connect(quit, &QAction::triggered, this, &QWidget::close);

  pictureMenu_ = menuBar()->addMenu(QStringLiteral("Picture"));
  pictureMenu_->setObjectName(QStringLiteral("PictureMenu"));
  // Two overlapping groups are built here and used by UpdateActions: saveActions_ needs some
  // listed picture, while pictureActions_ also needs the current picture to have pixels. The
  // second list takes the action from the end of the first, so it must be filled right after each
  // addition.
  saveActions_ << add(pictureMenu_, "SaveAsPngFile", QStringLiteral("Save as PNG\u2026"), true,
                      &Form1::SaveAsPngFileClick);
  pictureActions_ << saveActions_.back();
  saveActions_.back()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  saveActions_ << add(pictureMenu_, "SaveAllToFolder",
                      QStringLiteral("Save ALL as PNG to folder\u2026"), true,
                      &Form1::SaveAllToFolderClick);
  saveActions_ << add(pictureMenu_, "ExportEveryPack", QStringLiteral("Export every pack\u2026"),
                      true, &Form1::ExportEveryPackClick);
  pictureMenu_->addSeparator();
  replacePicture1_ = add(pictureMenu_, "ReplacePicture1", QStringLiteral("Replace picture\u2026"),
                         true, &Form1::ReplacePicture1Click);
  replacePicture1_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));

  viewMenu_ = menuBar()->addMenu(QStringLiteral("View"));
  viewMenu_->setObjectName(QStringLiteral("ViewMenu"));
  // Like add above, but with several shortcuts and any function instead of a method without
  // arguments, which lets the zoom steps and the pack steps pass their values.
  auto zoom = [this](const char* name, const QString& caption, QList<QKeySequence> keys,
                     const std::function<void()>& act) {
    QAction* a = viewMenu_->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcuts(keys);
    connect(a, &QAction::triggered, this, act);
  };
  // On many keyboards the plus sign is the shifted equals key; accepting Ctrl with the equals key
  // lets the user zoom in without holding Shift.
  zoom("ZoomIn", QStringLiteral("Zoom In"),
       {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
       [this] { panel3_->ZoomIn(); });
  zoom("ZoomOut", QStringLiteral("Zoom Out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
       [this] { panel3_->ZoomOut(); });
  zoom("ZoomFitSmall", QStringLiteral("Fit Small Pictures"),
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_0)},
       [this] { panel3_->SetZoom(PreviewPanel::FitSmallZoom); });
  zoom("ZoomFit", QStringLiteral("Fit to Panel"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
       [this] { panel3_->SetZoom(PreviewPanel::FitZoom); });
  zoom("ZoomActual", QStringLiteral("Actual Size (1\u00d7)"), {QKeySequence(Qt::CTRL | Qt::Key_1)},
       [this] { panel3_->SetZoom(1); });
  viewMenu_->addSeparator();
  zoom("NextPack", QStringLiteral("Next Pack"),
       {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
       [this] { StepPack(1); });
  // Qt usually reports Shift with Tab as the separate key Backtab, so the shortcut is registered
  // in both forms.
  zoom("PreviousPack", QStringLiteral("Previous Pack"),
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
       [this] { StepPack(-1); });
  viewMenu_->addSeparator();
  checkerboardAction_ = viewMenu_->addAction(QStringLiteral("Checkerboard Background"));
  checkerboardAction_->setObjectName(QStringLiteral("Checkerboard"));
  checkerboardAction_->setCheckable(true);
  // Runs for the user's click and also when RestoreView ticks the box. The gallery gets the colour
  // from the panel, so both draw their transparent parts over the same background.
  connect(checkerboardAction_, &QAction::toggled, this, [this](bool on) {
    panel3_->SetCheckerboard(on);
    gallery_->SetBackground(panel3_->Colour(), on);
    Settings().setValue(CheckerboardKey, on);
  });

  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("HelpMenu"));
  QAction* about = help->addAction(QStringLiteral("About Quillrake"));
  about->setObjectName(QStringLiteral("About"));
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, [this] { ShowAbout(this); });
  QAction* commandLine = help->addAction(QStringLiteral("Command line\u2026"));
  commandLine->setObjectName(QStringLiteral("CommandLine"));
  // The program's path is looked up when the dialog is opened, and a path set in cliPath_ takes
  // precedence over the search in the application's folder.
  connect(commandLine, &QAction::triggered, this, [this] {
    ShowCommandLine(this, cliPath_.isEmpty()
                              ? FindCommandLineProgram(QCoreApplication::applicationDirPath())
                              : cliPath_);
  });

  popupMenu1_ = new QMenu(this);
  popupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
  add(popupMenu1_, "CopyIMGadr1", QStringLiteral("Copy IMG_adr"), false, &Form1::CopyIMGadr1Click);
  add(popupMenu1_, "Replace1", QStringLiteral("Replace"), false, &Form1::Replace1Click);
  saveActions_ << add(popupMenu1_, "SaveasPNG2", QStringLiteral("Save as PNG"), true,
                      &Form1::SaveasPNG2Click);
  pictureActions_ << saveActions_.back();
  saveActions_ << add(popupMenu1_, "SaveALLasPNG1", QStringLiteral("Save ALL as PNG"), true,
                      &Form1::SaveALLasPNG1Click);
  add(popupMenu1_, "calcRLEDATAADR1", QStringLiteral("calc_RLE_DATA_ADR"), false,
      &Form1::calcRLEDATAADR1Click);
  // After the designed items, which keep their order.
  popupMenu1_->addSeparator();
  // This is the same action as in the Picture menu, not a copy, so enabling or disabling it once
  // in UpdateActions holds for both menus.
  popupMenu1_->addAction(replacePicture1_);

  popupMenu2_ = new QMenu(this);  // attached to no control
  popupMenu2_->setObjectName(QStringLiteral("PopupMenu2"));
  add(popupMenu2_, "loadpic1", QStringLiteral("load pic"), true, &Form1::loadpic1Click);

  popupMenu3_ = new QMenu(this);
  popupMenu3_->setObjectName(QStringLiteral("PopupMenu3"));
  add(popupMenu3_, "BackGroundColor1", QStringLiteral("BackGround Color"), true,
      &Form1::BackGroundColor1Click);
}

void Form1::BuildStatusBar() {
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->setSizeGripEnabled(true);
  // A label, not a status message: moving over the menus would clear a message.
  statusLine_ = new QLabel(statusBar());
  statusLine_->setObjectName(QStringLiteral("StatusLine"));
  statusBar()->addWidget(statusLine_, 1);
  zoomLabel_ = new QLabel(statusBar());
  zoomLabel_->setObjectName(QStringLiteral("ZoomLabel"));
  // A permanent widget stands at the right end and is not covered by temporary status messages.
  statusBar()->addPermanentWidget(zoomLabel_);
  UpdateZoomLabel();
}

void Form1::UpdateCaption() {
  // "FILE — Quillrake VERSION", with a '*' after the file's name while pictures changed since
  // loading are saved in neither form.
  const QString program = QStringLiteral("Quillrake " QUILL_VERSION);
  if (shownFile_.isEmpty()) {
    setWindowTitle(program);
    return;
  }
  const QString star = quill::HasUnsavedChanges(*session_) ? QStringLiteral("*") : QString();
  setWindowTitle(QFileInfo(shownFile_).fileName() + star + QStringLiteral(" \u2014 ") + program);
}

// Called at the end of Refresh, and by RunWork both after raising busy_ and after clearing it. The
// editor pointer is taken as null in two cases, while work runs and when the session has no image
// editor, so one test per action covers both.
void Form1::UpdateActions() {
  // While a long command runs, nothing may change the image or start other work.
  const quill::ImageEditor* editor = busy_ ? nullptr : session_->imageEditor.get();
  loadFF1_->setEnabled(!busy_);
  recentMenu_->setEnabled(!busy_);
  saveImageAs1_->setEnabled(editor != nullptr);
  compareWith_->setEnabled(!busy_ && imageLoaded_);
  applyPatch_->setEnabled(editor != nullptr);
  if (importFolder1_ != nullptr) importFolder1_->setEnabled(editor != nullptr);
  savePatchAs1_->setEnabled(editor != nullptr && !editor->Changes().Empty());
  const bool listed = quill::IsListedRow(*session_, session_->grid.CurrentRow());
  replacePicture1_->setEnabled(editor != nullptr && listed);
  // The cheap tests stand first, so the walk over the rows is made only when no work runs and the
  // table has rows.
  const bool anyListed = !busy_ && gridModel_->rowCount() > 0 && AnyListedPicture();
  for (QAction* a : saveActions_) a->setEnabled(anyListed);
  // A picture of 0 x 0 pixels has nothing to save: its own commands say so instead of failing
  // after the file dialog.
  const bool empty = listed && CurrentPictureEmpty();
  for (QAction* a : pictureActions_) {
    a->setEnabled(anyListed && !empty);
    // The tooltip is set in both cases, because the same action serves one picture after another.
    // An empty text clears the explanation, and Qt then shows the action's caption again.
    a->setToolTip(empty ? QStringLiteral("This picture is %1 \u00d7 %2 pixels: there is nothing "
                                         "to save")
                              .arg(Latin1(session_->grid.Cell(quill::GridColumn::Xsz,
                                                              session_->grid.CurrentRow())),
                                   Latin1(session_->grid.Cell(quill::GridColumn::Ysz,
                                                              session_->grid.CurrentRow())))
                        : QString());
  }
}

// The grid holds its cells as text, so the sizes are compared with "0" as written. One side of 0
// is enough. The caller first checks that the current row lists a picture.
bool Form1::CurrentPictureEmpty() const {
  const int row = session_->grid.CurrentRow();
  return session_->grid.Cell(quill::GridColumn::Xsz, row) == "0" ||
         session_->grid.Cell(quill::GridColumn::Ysz, row) == "0";
}

bool Form1::AnyListedPicture() const {
  for (int row = 1; row < session_->grid.RowCount(); ++row) {
    if (quill::IsListedRow(*session_, row)) return true;
  }
  return false;
}

// True means that the caller may go on and drop the current image: nothing was unsaved, the user
// gave the changes up, or they were saved. If the user chooses to save but then cancels the file
// dialog, or the writing fails, SaveImageAs gives false and the caller stops as well. The text in
// before ends the question, as in "before closing?".
bool Form1::ConfirmDiscard(const QString& before) {
  if (!quill::HasUnsavedChanges(*session_)) return true;
  const QString file = QFileInfo(shownFile_).fileName();
  const int n = static_cast<int>(session_->imageEditor->Pictures().size());
  const QString question =
      QStringLiteral("%1 changed in %2 %3 not saved. Save the image as a new file before %4?")
          .arg(n == 1 ? QStringLiteral("The picture") : QStringLiteral("The %1 pictures").arg(n),
               file, n == 1 ? QStringLiteral("is") : QStringLiteral("are"), before);
  switch (dialogs_->AskUnsaved(this, question)) {
    case UnsavedAnswer::SaveImage:
      return SaveImageAs();
    case UnsavedAnswer::Discard:
      return true;
    case UnsavedAnswer::Cancel:
      break;
  }
  Say(QStringLiteral("The changes to %1 are kept, not saved yet").arg(file));
  return false;
}

QString Form1::Status() const {
  return statusLine_->text();
}

void Form1::Say(const QString& status) {
  statusLine_->setText(status);
}

void Form1::UpdateZoomLabel() {
  // At 1 and above the scale is shown as a whole factor, below that as a percentage, both cut and
  // not rounded: 2.0 gives "2×" and 0.336 gives "33%". With one of the fitting modes the mode
  // comes first, as in "Zoom Fit small: 2×".
  const double scale = panel3_->Scale();
  QString text = scale >= 1 ? QStringLiteral("%1\u00d7").arg(static_cast<int>(scale))
                            : QStringLiteral("%1%").arg(static_cast<int>(scale * 100));
  if (panel3_->Zoom() == PreviewPanel::FitZoom) text = QStringLiteral("Fit: ") + text;
  if (panel3_->Zoom() == PreviewPanel::FitSmallZoom) text = QStringLiteral("Fit small: ") + text;
  zoomLabel_->setText(QStringLiteral("Zoom ") + text);
}

// Looks at events of the watched widgets and acts beside them. It ends in the base class's filter
// instead of returning true, so the widgets still handle the events themselves.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == label3_) Label3DblClick();
    if (watched == label1_) Label1DblClick();
  }
  if (watched == picturePage_ && event->type() == QEvent::Resize) Relayout();
  if (watched == panel2_ && event->type() == QEvent::Resize) LayOutPreviewSide();
  // The current row is marked one way with the focus and another without it.
  if (watched == stringGrid1_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    stringGrid1_->viewport()->update();
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void Form1::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
  // Taken out as a string now, because the event and its data no longer exist when the timer below
  // runs.
  const QString path = DroppedFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  // Opened after the drop has ended, so that an error box does not stand inside it.
  QTimer::singleShot(0, this, [this, path] { OpenImage(path); });
}

// While work runs, the close is refused and remembered in closeWhenDone_. RunWork closes the
// window again after the work has ended, and that second call, with busy_ cleared, comes to the
// question about unsaved changes like an ordinary close.
void Form1::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // The work is stopped first; the window closes once its files are complete.
    closeWhenDone_ = true;
    if (auto* progress = findChild<QProgressDialog*>(QStringLiteral("WorkProgress")))
      progress->cancel();
    event->ignore();
    return;
  }
  if (!ConfirmDiscard(QStringLiteral("closing"))) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// Runs a short command on the window's thread and gives true when nothing failed. The bits in
// changes say what has to be renewed afterwards. The refresh also happens after a failure, since
// the command may have changed part of the session, and it comes before the error box so that the
// box stands over an up-to-date window.
bool Form1::Run(const std::function<void()>& command, unsigned changes) {
  std::string error;
  try {
    command();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (changes & ShowRow) {
    try {
      quill::ShowCurrentRow(*session_);
    } catch (const std::exception& e) {
      // The command's own error is kept when both steps fail, because the failure to show the row
      // may just follow from it.
      if (error.empty()) error = e.what();
    }
  }
  Refresh(changes);
  if (!error.empty()) dialogs_->ShowError(this, error);
  return error.empty();
}

std::string Form1::RunInBackground(
    const QString& title, const std::function<void(quill::Session*)>& work,
    const std::function<QString(int done, int total, int pack)>& progress, quill::Session* own,
    bool* cancelled, const QString& cancelling) {
  // The work does not get the flag as an argument; it learns of a cancel through the session's
  // cancel pointer. Capturing work by reference is possible because RunWork does not return before
  // its thread has ended.
  return RunWork(
      title, [&work](quill::Session* worker, const std::atomic<bool>&) { work(worker); }, progress,
      own, cancelled, cancelling, false);
}

std::string Form1::RunCancellable(const QString& title,
                                  const std::function<void(const std::atomic<bool>&)>& work,
                                  bool* cancelled, const QString& cancelling) {
  // Passes no session and no progress function, so the work gets just the flag, and the bar moves
  // without a count. The final true keeps the Cancel button although there is no worker session.
  return RunWork(
      title, [&work](quill::Session*, const std::atomic<bool>& cancel) { work(cancel); }, {},
      nullptr, cancelled, cancelling, true);
}

// Runs work on a thread and returns its error text, empty on success, after the thread has ended.
// The session given to the work is own if there is one, a copy of session_ if a progress function
// was passed, and null otherwise. The window stays usable meanwhile through a nested event loop,
// so any event handler may run before this call returns.
std::string Form1::RunWork(
    const QString& title,
    const std::function<void(quill::Session*, const std::atomic<bool>&)>& work,
    const std::function<QString(int done, int total, int pack)>& progress, quill::Session* own,
    bool* cancelled, const QString& cancelling, bool cancellable) {
  // What the worker reports, read by the window's timer.
  struct Shared {
    // The counters are separate atomics, so the timer may read a total from one step and a done
    // from another. That is why showProgress limits the value to the maximum before setting it.
    std::atomic<int> done{0}, total{0}, pack{0};
    std::atomic<bool> cancel{false};
  };
  auto shared = std::make_shared<Shared>();
  // The worker writes to this recorder instead of the system clipboard, which Qt allows only on
  // the main thread. The text is handed on further down, after the thread has ended.
  quill::RecordingClipboard clipboard;
  std::unique_ptr<quill::Session> copy;
  quill::Session* worker = own;
  if (!worker && progress) {
    copy = session_->CopyForWork();
    worker = copy.get();
  }
  if (worker) {
    worker->clipboard = &clipboard;
    worker->cancel = &shared->cancel;
    // Called on the worker thread, so it stores numbers and touches no widget; the timer below
    // brings them to the dialog. The hook is copied into the callback and is called on the worker
    // thread as well.
    worker->onProgress = [worker, shared, hook = workHook_] {
      shared->total = worker->progress.max;
      shared->done = worker->progress.position;
      shared->pack = worker->activeTab;
      if (hook) hook(shared->done, shared->total);
    };
  }

  QProgressDialog dialog(this);
  dialog.setObjectName(QStringLiteral("WorkProgress"));
  dialog.setWindowTitle(title);
  // Not modal, so that the user can go on browsing while the work runs. This is why handlers that
  // would change the image or start other work test busy_.
  dialog.setWindowModality(Qt::NonModal);
  // Without these two settings the dialog would reset and hide itself as soon as the value reached
  // the maximum, although the work may still be going on.
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(progressDelay_);
  dialog.setMinimumWidth(420);
  dialog.setLabelText(title);
  // Work without a session of its own writes one file whole or not at all: no Cancel, unless
  // it reads the flag itself.
  if (!worker && !cancellable) dialog.setCancelButton(nullptr);
  // A range from 0 to 0 makes Qt show a bar that moves without a percentage.
  if (!progress) dialog.setRange(0, 0);
  dialog.setValue(0);
  connect(&dialog, &QProgressDialog::canceled, this, [&] {
    // Only raises the flag and changes the text. The event loop below keeps running until the
    // thread has ended by itself, so a cancelled run also returns with nothing left running.
    shared->cancel = true;
    dialog.setLabelText(
        cancelling.isEmpty()
            ? QStringLiteral("Cancelling: the pictures in hand are being finished\u2026")
            : cancelling);
    dialog.setCancelButtonText(QString());
  });
  QTimer poll;
  auto showProgress = [&] {
    // After a cancel the label belongs to the cancelling text, which the next tick would otherwise
    // overwrite.
    if (shared->cancel || !progress) return;
    const int total = shared->total, done = shared->done;
    // Before the first report total is 0, and a maximum of 0 would turn the bar into the moving
    // kind. With total 0 and done 0 the bar gets maximum 1 and value 0.
    dialog.setMaximum(std::max(1, total));
    dialog.setLabelText(title + QLatin1Char('\n') + progress(done, total, shared->pack));
    dialog.setValue(std::min(done, std::max(1, total)));
  };
  connect(&poll, &QTimer::timeout, this, showProgress);
  poll.start(50);

  // Raised before the thread starts and before the actions are updated, so that no handler called
  // from the event loop finds the window seemingly idle.
  busy_ = true;
  UpdateActions();
  RefreshChanges();
  std::string error;
  QEventLoop loop;
  std::thread thread([&] {
    // An exception that leaves a thread's function ends the program, so it is turned into text
    // here. The string needs no lock: the thread writes it, and the window reads it after join.
    try {
      work(worker, shared->cancel);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Queued, because the work may end before loop.exec() has started. A direct quit would then
    // have no effect and the loop would wait forever; a posted one is kept until the loop runs.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  thread.join();
  poll.stop();
  busy_ = false;
  // These pointers lead to local objects of this call, while a session passed in lives on. A copy
  // made here needs no such cleaning, since it goes away with the call.
  if (own) {
    own->clipboard = nullptr;
    own->cancel = nullptr;
    own->onProgress = nullptr;
  }
  // Tells whether a cancel was asked for, not whether the work noticed it: work that finishes just
  // after the click still counts as cancelled.
  if (cancelled) *cancelled = shared->cancel;
  if (clipboard.Text()) session_->SetClipboardText(*clipboard.Text());
  UpdateActions();
  RefreshChanges();
  // Posted instead of called, so that the window does not close from inside this function while
  // the dialog and the timer still exist.
  if (closeWhenDone_) QTimer::singleShot(0, this, &QWidget::close);
  return error;
}

void Form1::LoadFF1Click() {
  const QStringList recent = RecentFiles();
  const std::string folder =
      recent.isEmpty() ? std::string() : LocalPath(QFileInfo(recent.first()).absolutePath());
  // The dialog starts in the folder of the image opened last, or with an empty folder name when
  // the recent list is empty.
  const auto path = dialogs_->OpenRaw(this, folder);
  if (path) {
    LoadImageFile(*path);
    return;
  }
  // A cancelled dialog discovers the image in memory again, which returns to its first pack;
  // with no image loaded there is nothing to discover.
  if (!imageLoaded_) return;
  Run([&] { quill::LoadRawKeepingFile(*session_, std::nullopt); }, Listing);
}

void Form1::OpenImage(const QString& path) {
  // False also covers a cancelled load, a refused one and a file that cannot be shown, so the
  // file's existence is tested separately before its entry is dropped.
  if (LoadImageFile(LocalPath(path))) return;
  // A file that is gone leaves the recent list.
  if (!QFileInfo::exists(path)) {
    QStringList recent = RecentFiles();
    if (recent.removeAll(path) > 0) Settings().setValue(RecentFilesKey, recent);
  }
}

// Gives true only when the new image is on show. The order protects the present one: ask about
// unsaved changes, load into a separate session, and swap after success. An early return leaves
// session_ and the file name in the caption pointing to the old image, unless the user chose to
// save it first.
bool Form1::LoadImageFile(const std::string& path) {
  if (busy_) return false;
  const QString shown = ShownPath(path);
  if (!ConfirmDiscard(QStringLiteral("opening %1").arg(QFileInfo(shown).fileName()))) {
    return false;
  }
  // The image is loaded and its first pack listed into a fresh session; the window shows it
  // only when all of that succeeded, so a failed load leaves everything shown as it was.
  // Reading, discovering and listing run beside the window, which keeps showing (and can
  // browse) what it showed; Cancel drops the new image once it is read.
  auto fresh = std::make_unique<quill::Session>();
  fresh->backgroundColour = session_->backgroundColour;
  fresh->previewBitmap.Fill(fresh->backgroundColour);
  fresh->palette = session_->palette;
  bool cancelled = false;
  // The fresh session is passed as the worker's own, so no copy of the shown session is made.
  // Having a worker session also keeps the Cancel button, although no progress function is given.
  const std::string error = RunInBackground(
      QStringLiteral("Opening %1").arg(QFileInfo(shown).fileName()),
      [&path](quill::Session* s) {
        // The whole file is kept with its path, so that pictures can be changed and saved.
        quill::LoadRawKeepingFile(*s, path);
        quill::ShowCurrentRow(*s);
      },
      {}, fresh.get(), &cancelled,
      QStringLiteral("Cancelling: the image is dropped once it is read\u2026"));
  // Tested before the error, so that a load the user has given up ends quietly even if it failed
  // as well.
  if (cancelled) {
    Say(QStringLiteral("Opening %1 cancelled; nothing changed").arg(shown));
    return false;
  }
  if (!error.empty()) {
    RefreshProgress(session_->progress);
    Say(QStringLiteral("Could not open %1; nothing changed").arg(shown));
    dialogs_->ShowError(this, LoadFailure(shown, error));
    return false;
  }
  // Has to be set here, after the run: RunWork lends the session its own recorder and leaves the
  // pointer null at the end.
  fresh->clipboard = session_->clipboard;
  // What the hidden menu browser and patch page hold stays with the window.
  fresh->languageTable = std::move(session_->languageTable);
  fresh->menuTree = std::move(session_->menuTree);
  fresh->menuDetails = std::move(session_->menuDetails);
  fresh->patchLines = std::move(session_->patchLines);
  // After the swap, fresh holds the old session, which is destroyed when this method returns. The
  // progress callback, cleared by RunWork, and the model's grid pointer must therefore be set
  // before anything draws or reports.
  session_.swap(fresh);
  session_->onProgress = [this] { RefreshProgress(session_->progress); };
  gridModel_->SetGrid(&session_->grid);
  imageLoaded_ = true;
  shownFile_ = QFileInfo(shown).absoluteFilePath();

  const QString absolute = QFileInfo(shown).absoluteFilePath();
  QStringList recent = RecentFiles();
  // Removing before adding keeps a path from standing in the list twice: with a, b, c stored,
  // opening b gives b, a, c.
  recent.removeAll(absolute);
  recent.prepend(absolute);
  while (recent.size() > RecentFileCount) recent.removeLast();
  Settings().setValue(RecentFilesKey, recent);

  // A file that ends before some of its pictures opens for viewing what it holds, and says so.
  std::optional<quill::CutShort> cut;
  // The warning is extra information about an image that is already open. If looking for the cut
  // fails with a QuillError, cut stays empty, the bar is hidden and the opening goes on.
  try {
    cut = quill::FindCutShort(session_->image, quill::FindPackTable(session_->image));
  } catch (const quill::QuillError&) {
  }
  cutShortBar_->setText(
      cut ? QStringLiteral("This image is cut short: %1.").arg(Latin1(quill::CutShortText(*cut)))
          : QString());
  cutShortBar_->setVisible(cut.has_value());
  // The worker has already shown the first row in the fresh session, so the widgets just need to
  // be filled from it.
  Refresh(GridCells);
  Say(QStringLiteral("Opened %1: %2 %3%4")
          .arg(shown, Latin1(session_->packCountText),
               session_->packCountText == "1" ? QStringLiteral("pack") : QStringLiteral("packs"),
               session_->imageEditor ? QString()
                                     : QStringLiteral(" (too large for changing pictures)")));
  return true;
}

QStringList Form1::RecentFiles() const {
  return Settings().value(RecentFilesKey).toStringList();
}

void Form1::RefreshRecentMenu() {
  recentMenu_->clear();
  const QStringList recent = RecentFiles();
  for (int i = 0; i < recent.size(); ++i) {
    const QString path = recent[i];
    // The ampersand makes the number the key that picks the entry in the open menu. The path is
    // filled in last, so a percent sign with a digit in a file name is not taken for a
    // placeholder.
    QAction* a = recentMenu_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(path));
    connect(a, &QAction::triggered, this, [this, path] { OpenImage(path); });
  }
  if (recent.isEmpty())
    recentMenu_->addAction(QStringLiteral("No recent files"))->setEnabled(false);
  recentMenu_->addSeparator();
  QAction* clear = recentMenu_->addAction(QStringLiteral("Clear Menu"));
  clear->setEnabled(!recent.isEmpty());
  connect(clear, &QAction::triggered, this, [] { Settings().remove(RecentFilesKey); });
}

void Form1::PageControl2Change(int index) {
  if (index < 0 || index >= quill::PackTabCount ||
      session_->tabCaptions[static_cast<std::size_t>(index)].empty()) {
    // The refresh sets the tab bar back to the session's active tab, since the click may already
    // have marked the empty one.
    Refresh(StateOnly);  // a tab without a pack does not become the active one
    return;
  }
  if (Run([&] { quill::ChoosePack(*session_, index); }, Listing)) {
    // Two rows of the grid are not pictures: row 0, and the last row, which no listing writes. A
    // grid of 42 rows therefore lists 40 pictures, and max keeps a shorter grid from giving a
    // negative number.
    const int listed = std::max(0, session_->grid.RowCount() - 2);
    Say(QStringLiteral("%1: %2 listed")
            .arg(Latin1(quill::OneLine(session_->ActiveTabCaption())), Pictures(listed)));
  }
}

void Form1::StepPack(int step) {
  // The next tab with a pack in that direction, round the end.
  const int n = quill::PackTabCount;
  for (int k = 1; k < n; ++k) {
    // In C++ the remainder of a negative number is negative or zero, hence the added n. From tab 0
    // with step -1 the first try is (-1 + n) % n = n - 1, the last tab. As k stops before n, the
    // active tab is not tried again, and with a single pack nothing happens.
    const int tab = ((session_->activeTab + step * k) % n + n) % n;
    if (!session_->tabCaptions[static_cast<std::size_t>(tab)].empty()) {
      PageControl2Change(tab);
      return;
    }
  }
}

void Form1::StringGrid1SelectCell(int row) {
  // Takes a grid row, counted from 1, while the model counts from 0. The refresh in the refused
  // case moves the table's mark back to the session's current row.
  if (gridModel_->IsLastRow(row - 1)) {
    Refresh(StateOnly);  // the row no listing wrote: the selection stays where it was
    return;
  }
  Run([&] { quill::SelectPictureRow(*session_, row); });
}

void Form1::Label3DblClick() {
  quill::CopyBase(*session_);
}
void Form1::Label1DblClick() {
  quill::CopyPit(*session_);
}

void Form1::Panel3DblClick() {
  Run([&] { quill::InvertBackground(*session_); });
}

void Form1::BackGroundColor1Click() {
  const auto colour = dialogs_->ChooseColour(this, lastChosenColour_);
  // Remembered so that the next dialog starts with it. A cancelled dialog changes nothing here,
  // but ChooseBackground is still run with the empty choice.
  if (colour) lastChosenColour_ = *colour;
  Run([&] { quill::ChooseBackground(*session_, colour); });
}

// Guards the two popup commands that save without asking for a folder. Passing an error code makes
// a path that cannot be examined count as missing instead of throwing.
bool Form1::ExportFolderExists() {
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::path(exportFolder_), error)) return true;
  const QString folder = ShownPath(exportFolder_);
  dialogs_->ShowError(
      this, QStringLiteral("The folder %1 does not exist, so pictures cannot be saved "
                           "there.\nCreate it, or choose where to save with Picture > Save "
                           "as PNG\u2026 or Picture > Save ALL as PNG to folder\u2026")
                .arg(folder)
                .toStdString());
  Say(QStringLiteral("Nothing saved: %1 does not exist").arg(folder));
  return false;
}

void Form1::SaveasPNG2Click() {
  if (busy_ || !ExportFolderExists()) return;
  std::string path;
  if (Run([&] { path = quill::SaveRowAsPng(*session_, exportFolder_); })) {
    Say(QStringLiteral("Saved %1").arg(ShownPath(path)));
  }
}

void Form1::SaveALLasPNG1Click() {
  if (busy_ || !ExportFolderExists()) return;
  const QString folder = ShownPath(exportFolder_);
  quill::ExportSummary summary;
  // A progress function and no session of its own mean that the work runs on a copy of the
  // session, so the user can turn to another pack while this one is saved. The summary is filled
  // on the worker thread and read after the run has ended.
  const std::string error = RunInBackground(
      QStringLiteral("Saving the pack's pictures to %1").arg(folder),
      [&](quill::Session* s) { summary = quill::ExportListedPack(*s, exportFolder_); },
      PictureProgress());
  Refresh(StateOnly);
  if (!error.empty()) {
    dialogs_->ShowError(this, error);
    Say(QStringLiteral("Saving to %1 stopped at an error").arg(folder));
    return;
  }
  Say(SavedSentence(static_cast<int>(summary.pictures), summary.cancelled, folder));
  ShowSkipped(summary.skipped);
}

// A negative packs leaves out the part about packs. Each piece fills its own placeholder before
// the next is added, so a folder name with a percent sign cannot disturb the others. A cancelled
// run of 12 pictures from 3 packs to /out reads "Cancelled: saved 12 pictures of 3 packs to /out;
// every file there is complete".
QString Form1::SavedSentence(int pictures, bool cancelled, const QString& folder, int packs) {
  QString text = cancelled ? QStringLiteral("Cancelled: saved %1") : QStringLiteral("Saved %1");
  text = text.arg(Pictures(pictures));
  if (packs >= 0) {
    text += QStringLiteral(" of %1").arg(Count(packs, "pack", "packs"));
  }
  text += QStringLiteral(" to %1").arg(folder);
  if (cancelled) text += QStringLiteral("; every file there is complete");
  return text;
}

std::function<QString(int, int, int)> Form1::PictureProgress(int packs) const {
  if (packs <= 0) {
    return [](int done, int total, int) {
      return QStringLiteral("%1 of %2").arg(done).arg(Pictures(total));
    };
  }
  // The packs are numbered as they come, in tab order.
  std::vector<int> order(quill::PackTabCount, 0);
  int n = 0;
  for (int j = 0; j < quill::PackTabCount; ++j) {
    // Tabs without a caption have no pack and keep 0. With packs on tabs 0, 2 and 5 the numbers
    // are 1, 2 and 3, so work on tab 5 shows as pack 3 of 3. The list is copied into the returned
    // function, which therefore does not look at the session while the work runs.
    if (!session_->tabCaptions[static_cast<std::size_t>(j)].empty()) order[j] = ++n;
  }
  return [order, packs](int done, int total, int pack) {
    // A tab outside the list or without a pack gives 0, which max raises to 1, so the text does
    // not speak of pack 0.
    const int k = pack >= 0 && pack < static_cast<int>(order.size()) ? order[pack] : 0;
    return QStringLiteral("Pack %1 of %2: %3 of %4")
        .arg(std::max(1, k))
        .arg(packs)
        .arg(done)
        .arg(Pictures(total));
  };
}

// Numbers the packs as PictureProgress does, but has a second phase: a negative pack means that
// the comparing is over, and done and total then count edited pictures.
std::function<QString(int, int, int)> Form1::ImportProgress() const {
  std::vector<int> order(quill::PackTabCount, 0);
  int n = 0;
  for (int j = 0; j < quill::PackTabCount; ++j) {
    if (!session_->tabCaptions[static_cast<std::size_t>(j)].empty()) order[j] = ++n;
  }
  return [order, n](int done, int total, int pack) {
    // Then the edited pictures, worked out together.
    if (pack < 0)
      return QStringLiteral("Working out the edited pictures: %1 of %2").arg(done).arg(total);
    const int k = pack < static_cast<int>(order.size()) ? order[pack] : 0;
    return QStringLiteral("Pack %1 of %2: comparing its pictures with their PNGs")
        .arg(std::max(1, k))
        .arg(n);
  };
}

void Form1::ShowSkipped(const std::vector<quill::ExportSummary::Skipped>& skipped) {
  // The message is worded from a summary, so the list is put into one that is otherwise empty.
  // With nothing skipped the message is empty and no box appears.
  quill::ExportSummary summary;
  summary.skipped = skipped;
  const std::string message = quill::SkippedPicturesMessage(summary);
  if (!message.empty()) dialogs_->ShowError(this, message);
}

bool Form1::HasListedPicture() {
  if (AnyListedPicture()) return true;
  dialogs_->ShowError(this, "There is no picture to save: open an image first.");
  return false;
}

// Tries three places in turn: the folder last saved to if it still exists, the window's export
// folder if it exists, and the home folder. A remembered folder that is gone is passed over but
// stays in the settings.
std::string Form1::ExportStart() const {
  const QString remembered = Settings().value(ExportFolderKey).toString();
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return LocalPath(remembered);
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::path(exportFolder_), error)) {
    return exportFolder_;
  }
  return LocalPath(QDir::homePath());
}

void Form1::RememberExportFolder(const std::string& folder) {
  Settings().setValue(ExportFolderKey, ShownPath(folder));
}

void Form1::SaveAsPngFileClick() {
  if (busy_ || !HasListedPicture()) return;
  // Read before the dialog opens, so that the suggested name and the saved picture belong to the
  // same row.
  const int row = session_->grid.CurrentRow();
  const std::string suggested = quill::WithSeparator(ExportStart()) +
                                session_->grid.Cell(quill::GridColumn::Id, row) + ".png";
  const auto path = dialogs_->SavePng(this, suggested);
  if (!path) return;
  if (Run([&] { quill::SavePictureAs(*session_, row, *path); })) {
    RememberExportFolder(LocalPath(QFileInfo(ShownPath(*path)).absolutePath()));
    Say(QStringLiteral("Saved %1").arg(ShownPath(*path)));
  }
}

void Form1::SaveAllToFolderClick() {
  if (busy_ || !HasListedPicture()) return;
  const auto folder =
      dialogs_->ChooseFolder(this, QStringLiteral("Save ALL as PNG to folder"), ExportStart());
  if (!folder) return;
  const QString shown = ShownPath(*folder);
  quill::SavedCount saved;
  const std::string error = RunInBackground(
      QStringLiteral("Saving the pack's pictures to %1").arg(shown),
      [&](quill::Session* s) { quill::SaveListedPicturesTo(*s, *folder, saved); },
      PictureProgress());
  Refresh(StateOnly);
  if (!error.empty()) {
    dialogs_->ShowError(this, error);
    Say(QStringLiteral("Saving to %1 stopped at an error").arg(shown));
    return;
  }
  // Reached after a cancelled run too, because files were asked for in this folder; a run that
  // ended in an error does not change the remembered folder.
  RememberExportFolder(*folder);
  Say(SavedSentence(saved.pictures, saved.cancelled, shown));
  ShowSkipped(saved.skipped);
}

void Form1::ExportEveryPackClick() {
  if (busy_ || !HasListedPicture()) return;
  const auto folder = dialogs_->ChooseFolder(
      this, QStringLiteral("Export every pack into a folder"), ExportStart());
  if (!folder) return;
  const QString shown = ShownPath(*folder);
  int packs = 0;
  // Counts the tabs that hold a pack: each comparison adds 1 or 0. PictureProgress uses the sum as
  // the total in its text.
  for (const auto& caption : session_->tabCaptions) packs += !caption.empty();
  quill::SavedCount saved;
  const std::string error = RunInBackground(
      QStringLiteral("Exporting every pack to %1").arg(shown),
      [&, name = session_->imageEditor
                     ? QFileInfo(QString::fromStdString(session_->imageEditor->Path()))
                           .fileName()
                           .toStdString()
                     : std::string()](quill::Session* s) {
        quill::ExportEveryPackInto(*s, *folder, saved, name);
      },
      PictureProgress(packs));
  Refresh(StateOnly);
  if (!error.empty()) {
    dialogs_->ShowError(this, error);
    Say(QStringLiteral("Exporting to %1 stopped at an error").arg(shown));
    return;
  }
  RememberExportFolder(*folder);
  Say(SavedSentence(saved.pictures, saved.cancelled, shown, saved.packs));
  ShowSkipped(saved.skipped);
}

void Form1::ReplacePicture1Click() {
  if (busy_) return;
  const int row = session_->grid.CurrentRow();
  if (!session_->imageEditor || !quill::IsListedRow(*session_, row)) {
    dialogs_->ShowError(this,
                        "There is no picture to replace: open an image and select its "
                        "row first.");
    return;
  }
  const QString id = Latin1(session_->grid.Cell(quill::GridColumn::Id, row));
  // The chooser proposes the picture's own PNG where pictures were saved, when it is there.
  const std::string folder = quill::WithSeparator(ExportStart());
  const std::string own = folder + session_->grid.Cell(quill::GridColumn::Id, row) + ".png";
  const auto png = dialogs_->OpenPng(this, QFileInfo::exists(ShownPath(own)) ? own : folder);
  if (!png) return;
  ReplaceRowWithPng(row, *png);
}

// Takes a row and a PNG through the whole replacement: choose the kind, read the file, preview,
// plan on a thread, then apply on the window's thread. The row and the path come from the caller,
// so the checks are made here again. Until the plan is applied the image is unchanged, and leaving
// at any earlier step leaves it as it was.
void Form1::ReplaceRowWithPng(int row, const std::string& pngPath) {
  if (busy_) return;
  if (!session_->imageEditor || !quill::IsListedRow(*session_, row)) {
    dialogs_->ShowError(this,
                        "There is no picture to replace: open an image and select its "
                        "row first.");
    return;
  }
  const std::optional<std::string> png = pngPath;
  const QString id = Latin1(session_->grid.Cell(quill::GridColumn::Id, row));
  const auto kind =
      dialogs_->ChooseKind(this, Latin1(session_->grid.Cell(quill::GridColumn::Type, row)));
  if (!kind) return;

  using Status = quill::ReplacePictureResult::Status;
  quill::ReplaceOptions options;
  options.kind = *kind;
  // The new picture as the firmware would show it, before anything changes. The dialog works
  // it out beside the window from the editor, which nothing changes while the dialog is open.
  auto picture = std::make_shared<quill::PngPicture>();
  std::uint32_t pack = 0;
  // The pack is fixed now, together with the row and, further down, the tab, because the user can
  // browse to another pack while the encoding runs.
  if (!Run([&] { pack = quill::ListedPack(*session_, *session_->imageEditor); })) return;
  const std::string unread = RunInBackground(
      QStringLiteral("Reading %1").arg(ShownPath(*png)),
      [&](quill::Session*) { picture->LoadPngFile(*png, quill::MaxReplacePixels); }, {});
  if (!unread.empty()) {
    dialogs_->ShowError(this, unread);
    return;
  }
  const std::shared_ptr<const quill::ImageEditor> editor = session_->imageEditor;
  // Pictures in a pack are counted from 0 and grid rows from 1, so row 5 is picture 4.
  const auto index = static_cast<std::uint32_t>(row - 1);
  const auto chosen = dialogs_->PreviewReplacement(
      this, ReplacePreviewRequest{
                id, QFileInfo(ShownPath(*png)).fileName(), PictureImage(session_->currentPicture),
                [editor, pack, index, picture, kind = options.kind](const ReplaceChoices& c) {
                  return quill::PreviewReplacement(*editor, pack, index, *picture,
                                                   Options(kind, c));
                }});
  if (!chosen) {
    Say(QStringLiteral("Picture %1 left as it was").arg(id));
    return;
  }
  options = Options(options.kind, *chosen);
  const std::string what = "replacement of " + session_->grid.Cell(quill::GridColumn::Id, row);
  const int tab = session_->activeTab;
  // Each round plans and applies with the current options. It ends the loop when the picture is
  // replaced, the user cancels or something fails; if the picture does not fit, the user's answer
  // changes the options and the next round tries again.
  for (;;) {
    // Reading, reducing and encoding run beside the window; only placing the result changes
    // the image, here.
    // Cancel stops the planning between two runs of the quantiser (a fit of a large photo
    // runs it a dozen times); nothing has changed then.
    quill::PlannedReplacement planned;
    bool cancelled = false;
    const std::string error = RunCancellable(
        QStringLiteral("Encoding picture %1").arg(id),
        [&](const std::atomic<bool>& cancel) {
          // A copy, because the flag belongs to this one run. Setting the pointer in options
          // itself would leave it pointing to a flag that is gone in the next round.
          quill::ReplaceOptions o = options;
          o.cancel = &cancel;
          planned = quill::PlanPictureReplacement(*editor, pack, index, *png, o);
        },
        &cancelled, QStringLiteral("Cancelling: the colour count in hand is being finished\u2026"));
    if (cancelled) {
      Say(QStringLiteral("Picture %1 left as it was").arg(id));
      return;
    }
    quill::ReplacePictureResult r;
    // When planning failed, Run is not reached and its error is shown below. When applying fails,
    // Run has already shown the error, so the branch shows one only if the first text is not
    // empty.
    if (!error.empty() || !Run([&] {
          // The user may have browsed meanwhile: the picture's pack is listed again.
          if (session_->activeTab != tab) quill::ChoosePack(*session_, tab);
          history_.Record(*session_, what,
                          [&] { r = quill::ApplyPictureReplacement(*session_, row, planned); });
        })) {
      if (!error.empty()) dialogs_->ShowError(this, error);
      Refresh(GridCells);
      Say(QStringLiteral("Picture %1 not replaced").arg(id));
      return;
    }
    if (r.status == Status::Replaced) {
      // The session listed the pack again and showed the new picture.
      Refresh(GridCells);
      QString done =
          QStringLiteral("Replaced %1: %2").arg(id, Count(r.encodedBytes, "byte", "bytes"));
      done += r.moved ? QStringLiteral(", moved to %1").arg(Hex8(r.address))
                      : QStringLiteral(" in its own place");
      // Says "reduced to" just when colours were taken away; otherwise the plain count is given,
      // and left out when it is 0.
      if (r.reducedTo != 0) {
        done += QStringLiteral(", reduced to %1").arg(Count(r.colours, "colour", "colours"));
      } else if (r.colours > 0) {
        done += QStringLiteral(", %1").arg(Count(r.colours, "colour", "colours"));
      }
      done += QStringLiteral(", quality %1 of 100").arg(r.quality);
      for (const quill::SideEffect& e : r.sideEffects) {
        done += QStringLiteral("; %1 of pack %2 looks different now")
                    .arg(Hex8(e.id).right(4))
                    .arg(e.pack);
      }
      Say(done);
      return;
    }
    if (r.status == Status::Cancelled) return;
    const ReplaceChoice choice = dialogs_->AskHowToReplace(this, OfferFor(id, r, options));
    switch (choice.kind) {
      case ReplaceChoice::Kind::Cancel:
        Say(QStringLiteral("Picture %1 left as it was").arg(id));
        return;
      case ReplaceChoice::Kind::Fit:
        options.fit = true;
        options.minQuality = 0;  // the user saw the colour count and chose it
        break;
      case ReplaceChoice::Kind::Colours:
        options.colours = choice.colours;
        // The options carry over from round to round, so a fit chosen in an earlier round has to
        // be taken back when the user now names a count.
        options.fit = false;
        break;
      case ReplaceChoice::Kind::Free:
        // The other options stay, so a colour count chosen in an earlier round also holds for the
        // new place.
        options.free = true;
        break;
    }
  }
}

std::string Form1::BesideLoadedFile(const char* ending) const {
  // Needs an image editor, which the callers check first. Only the last suffix is cut off, so
  // fw.v2.raw with "-changed.raw" gives fw.v2-changed.raw in the same folder.
  const QFileInfo loaded(ShownPath(session_->imageEditor->Path()));
  return LocalPath(
      loaded.absoluteDir().filePath(loaded.completeBaseName() + QString::fromLatin1(ending)));
}

// Gives true only when the file has been written and checked. ConfirmDiscard relies on this: a
// cancelled dialog or a failed write must not let the caller drop the changes.
bool Form1::SaveImageAs() {
  if (busy_) return false;
  if (!session_->imageEditor) {
    dialogs_->ShowError(this, "There is no image to save: open one with Load RAW first.");
    return false;
  }
  const auto path =
      dialogs_->SaveImage(this, BesideLoadedFile("-changed.raw"), session_->imageEditor->Path());
  if (!path) return false;
  const std::uint64_t changed = session_->imageEditor->ChangedBytes();
  // Writing and checking the new file reads only the kept file and its changes, which
  // nothing changes while the work runs.
  const QString shown = ShownPath(*path);
  const std::shared_ptr<const quill::ImageEditor> editor = session_->imageEditor;
  const std::string error = RunInBackground(
      QStringLiteral("Saving and checking %1").arg(shown),
      [editor, &path](quill::Session*) { quill::WriteImageAs(*editor, *path); }, {});
  // Marked before the refresh, so that the refresh already shows the caption without its star.
  // After an error the changes still count as unsaved.
  if (error.empty()) quill::MarkSaved(*session_);
  Refresh(StateOnly);
  if (!error.empty()) {
    dialogs_->ShowError(this, error);
    return false;
  }
  // The saved file holds every change: from now on it is the file the window speaks of.
  shownFile_ = QFileInfo(ShownPath(*path)).absoluteFilePath();
  UpdateCaption();
  Say(QStringLiteral("Saved the image as %1: %2 changed")
          .arg(ShownPath(*path), Count(static_cast<long long>(changed), "byte", "bytes")));
  return true;
}

void Form1::SaveImageAs1Click() {
  SaveImageAs();
}

void Form1::SavePatchAs1Click() {
  // Tested again here although the menu item is disabled without changes, since BesideLoadedFile
  // below uses the editor without a check.
  if (!session_->imageEditor || session_->imageEditor->Changes().Empty()) {
    dialogs_->ShowError(this, "There are no changes to save as a patch: replace a picture first.");
    return;
  }
  const auto path = dialogs_->SavePatch(this, BesideLoadedFile(".vkp"));
  if (!path) return;
  const std::uint64_t changed = session_->imageEditor->ChangedBytes();
  if (Run([&] { quill::SaveChangedPatch(*session_, *path); })) {
    Say(QStringLiteral("Saved the patch as %1: %2 changed")
            .arg(ShownPath(*path), Count(static_cast<long long>(changed), "byte", "bytes")));
  }
}

void Form1::CopyIMGadr1Click() {
  quill::CopyImageAddress(*session_);
}

void Form1::Replace1Click() {
  const auto path = dialogs_->OpenPicture(this);
  Run([&] { quill::ReadRowForReplace(*session_, path); });
}

void Form1::calcRLEDATAADR1Click() {
  Run([&] { quill::CopyRleDataAddress(*session_); });
}

void Form1::loadpic1Click() {
  // The path is empty when the dialog was cancelled, and it is passed on as it is; the grid is
  // reloaded in either case.
  const auto path = dialogs_->OpenPicture(this);
  Run([&] { quill::LoadPicture(*session_, path, exportFolder_); }, GridCells);
}

void Form1::Button1Click() {
  session_->patchLines.clear();
  // The lines travel through the session: they are taken from the memo, converted in place by
  // ConvertPatchPage and written back over the input. An empty memo gives one empty line, not
  // none. The lines are kept as Latin-1, so characters outside it do not come through.
  const QStringList lines = memo1_->toPlainText().split(QLatin1Char('\n'));
  for (const QString& l : lines) session_->patchLines.push_back(l.toLatin1().toStdString());
  quill::ConvertPatchPage(*session_);
  memo1_->setPlainText(Lines(session_->patchLines));
}

void Form1::RefreshPatchPage() {
  const quill::ImageEditor* editor = session_->imageEditor.get();
  if (editor == nullptr || editor->Changes().Empty()) {
    // The memo shows its placeholder only while it has no text, so the old patch must be cleared
    // for the hint to appear.
    memo3_->setPlainText(QString());
    memo3_->setPlaceholderText(
        QStringLiteral("No picture has been changed. After Picture > Replace picture\u2026 "
                       "the patch lines of the changes appear here."));
    return;
  }
  const std::string text = quill::PatchText(editor->Heading(), editor->Runs(), editor->Base());
  // The carriage returns are taken out just for the display; the file is written separately by
  // SaveChangedPatch.
  memo3_->setPlainText(MessageText(text).remove(QLatin1Char('\r')));
}

void Form1::Button3Click() {
  std::optional<std::string> raw;
  if (!imageLoaded_) {
    // Without an image the menu tree has nothing to read: the image is opened as Load RAW
    // opens it, and shown on the "Picture" page too.
    raw = dialogs_->OpenRaw(this, std::string());
    // An image chosen here is opened like any other, so a refusal, a cancel or an error ends the
    // command before a language pack is asked for. With an image already open, raw stays empty.
    if (!raw || !LoadImageFile(*raw)) return;
  }
  const auto pack = dialogs_->OpenLangPack(this);
  Run([&] {
    quill::OpenMenuTree(*session_, raw, pack);
    // Inside the command, so that the tree is rebuilt only if the menu was read without an
    // exception; otherwise the old tree stays.
    RefreshTree();
  });
}

void Form1::TreeView1Change(QTreeWidgetItem* node) {
  // The tree reports a null item when it is emptied, and the flag covers the changes RefreshTree
  // makes itself.
  if (syncing_ || node == nullptr) return;
  quill::ShowMenuItem(*session_, node->data(0, Qt::UserRole).toInt());
  memo9_->setPlainText(Lines(session_->menuDetails));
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
    // The node's index ties the item to the session's menu tree; TreeView1Change reads it back to
    // find the fields.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    items[i] = item;
  }
  // The root opens on the menu's first level; deeper levels open as the user chooses.
  if (!items.empty()) items.front()->setExpanded(true);
  syncing_ = false;
}

void Form1::RefreshProgress(const quill::ProgressBar& p) {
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

void Form1::Relayout() {
  const int dx = std::max(0, pageControl1_->width() - ClientWidth);
  const int dy = std::max(0, pageControl1_->height() - ClientHeight);
  // The tabs wrap to the new width first: how many rows they take moves what lies below them.
  pageControl2_->setGeometry(0, PackTabsTop, 769 + dx, 481 + dy);
  // Only rows beyond the first push the splitter down. With 48 pixels of tabs the shift is 24: the
  // top moves from 96 to 120 and the height shrinks from 425 to 401, so the bottom edge stays at
  // 521.
  const int shift = std::max(0, pageControl2_->RowsHeight() - OneRowTabsHeight);
  const QRect below(8, 96 + shift, 761 + dx, 425 - shift + dy);
  splitter_->setGeometry(below);
  emptyHint_->setGeometry(below.adjusted(40, 40, -40, -40));
}

void Form1::LayOutPreviewSide() {
  // The preview's tabs take Panel2 but for a margin and the row of Label2 under them.
  const int w = panel2_->width(), h = panel2_->height();
  // At the designed size of 201 by 337 this gives a tab widget of 193 by 265 and puts the label at
  // 280, the places BuildPicturePage uses. The lower limits keep the sizes positive in a very
  // small panel.
  pageControl3_->setGeometry(4, 9, std::max(40, w - 8), std::max(40, h - 72));
  label2_->move(8, std::max(49, h - 57));
}

void Form1::SplitForColumns() {
  // The grid takes what its columns need, the preview the rest (at least its minimum).
  int need = stringGrid1_->verticalHeader()->width() +
             stringGrid1_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * 6;
  for (int c = 0; c < gridModel_->columnCount(); ++c) need += stringGrid1_->columnWidth(c);
  const int total = splitter_->width() - splitter_->handleWidth();
  // The inner max keeps the upper limit from falling below 200, which std::clamp requires. With
  // 750 pixels to share and a preview minimum of 160 the limit is 590: a need of 430 is given in
  // full, and one of 700 is cut to 590.
  const int grid = std::clamp(need, 200, std::max(200, total - panel2_->minimumWidth()));
  splitter_->setSizes({grid, std::max(0, total - grid)});
}

// Lists the rows whose picture occupies another number of bytes than the listing's gap suggests,
// each with the size in hexadecimal and decimal and a sentence that explains it. Refresh hands the
// result to the grid model.
std::map<int, GridModel::OtherSize> Form1::OtherSizes() const {
  std::map<int, GridModel::OtherSize> rows;
  for (const quill::OccupiedSize& o : quill::RowsWithOtherSize(*session_)) {
    QString why =
        o.movedFrom ? QStringLiteral("Moved from %1 to %2.").arg(Hex8(*o.movedFrom), Hex8(o.start))
                    : QStringLiteral(
                          "Its listed gap to the next picture's start "
                          "spans other pictures.");
    why += QStringLiteral(" It occupies %1; the listing's gap to the next picture is %2.")
               .arg(Count(o.bytes, "byte", "bytes"))
               .arg(o.listedBytes);
    rows[o.row] = {Hex8(o.bytes), QString::number(o.bytes), why};
  }
  return rows;
}

void Form1::FitColumns() {
  // The designed widths of columns 0 to 9, widened where a title or a text needs more.
  static const int Designed[quill::GridColumns] = {50, 32, 29, 27, 33, 39, 60, 64, 50, 50};
  const quill::GridStore& grid = session_->grid;
  // Leaves out the last row, which no listing writes. With nothing listed the row loops below do
  // not run, and the designed widths and the titles decide.
  const int lastListed = grid.RowCount() - 2;
  const QFontMetrics cells(stringGrid1_->font());
  QHeaderView* titles = stringGrid1_->horizontalHeader();
  // The titles' widths: a header that shows a sort indicator reserves room for it beside
  // every title, but only the column sorted by shows it.
  std::vector<int> titleWidths;
  {
    // The indicator is switched off and on again just for measuring, and the blocker keeps the
    // header from reporting that to anyone.
    const QSignalBlocker quiet(titles);
    titles->setSortIndicatorShown(false);
    for (int c = 1; c < quill::GridColumns; ++c) {
      titleWidths.push_back(titles->sectionSizeHint(c - 1));
    }
    titles->setSortIndicatorShown(true);
    const int sorted = titles->sortIndicatorSection();
    if (sorted >= 0 && sorted < quill::GridColumns - 1) {
      // Measured again with the indicator shown, as this is the one title that needs the extra
      // room. Header sections count from 0, so section s belongs to grid column s + 1.
      titleWidths[static_cast<std::size_t>(sorted)] = titles->sectionSizeHint(sorted);
    }
  }
  for (int c = 1; c < quill::GridColumns; ++c) {
    // Grid column 0 holds the IDs and is drawn in the vertical header, so grid column c is column
    // c - 1 of the table. The designed width is a lower limit, and every listed text may widen it.
    int width = std::max(Designed[c], titleWidths[static_cast<std::size_t>(c - 1)]);
    for (int r = 1; r <= lastListed; ++r) {
      width = std::max(width, cells.horizontalAdvance(Latin1(grid.Cell(c, r))) + CellGap);
    }
    stringGrid1_->setColumnWidth(c - 1, width);
  }
  const QFontMetrics ids(stringGrid1_->verticalHeader()->font());
  int idWidth = 0;
  for (int r = 1; r <= lastListed; ++r) {
    idWidth = std::max(idWidth, ids.horizontalAdvance(Latin1(grid.Cell(0, r))));
  }
  const int margin = 2 * stringGrid1_->style()->pixelMetric(QStyle::PM_HeaderMargin) + CellGap;
  stringGrid1_->verticalHeader()->setFixedWidth(std::max(Designed[0], idWidth + margin));
  // Until the user moves the line, it follows the columns (a sort indicator widens its title).
  if (splitPlaced_ && splitFollowsColumns_) SplitForColumns();
}

// Copies the session into the widgets and is called after commands, whether they worked or not.
// syncing_ is up throughout, because setting the current row or a text sends the same signals as a
// user's action. The costly reload of the table happens only with the GridCells bit; the rest is
// renewed on each call.
void Form1::Refresh(unsigned changes) {
  quill::Session& s = *session_;
  syncing_ = true;
  label3_->setText(Latin1(s.baseText));
  label1_->setText(Latin1(s.pitText));
  label4_->setText(Latin1(s.packCountText));
  label8_->setText(Latin1(s.firmwareName));
  label2_->setText(Latin1(s.sizeText));
  for (QLabel* l : {label3_, label1_, label4_, label8_, label2_}) l->adjustSize();
  pageControl2_->SetCaptions(s.tabCaptions, s.activeTab);
  pageControl2_->setVisible(s.packTabsVisible);
  if (changes & GridCells) {
    // The sizes go to the model before the reload so that the reloaded cells can show them, and
    // the columns are fitted last, when the table has its new content.
    gridModel_->SetOtherSizes(OtherSizes());
    gridModel_->Reload();
    ApplyBrowse();
    FitColumns();
  }
  splitter_->setVisible(imageLoaded_);
  emptyHint_->setVisible(!imageLoaded_);
  zoomLabel_->setVisible(imageLoaded_);  // no zoom to speak of before a preview shows
  if (imageLoaded_ && !splitPlaced_) {
    // The first image shown places the line: where the user left it, or where every column
    // of the grid shows.
    splitPlaced_ = true;
    // restoreState fails on empty or unusable data, and then the line follows the columns until
    // the user drags it.
    splitFollowsColumns_ = !splitter_->restoreState(Settings().value(SplitterKey).toByteArray());
    if (splitFollowsColumns_) SplitForColumns();
  }
  // The current row is marked as a whole row, and the gallery marks the same picture.
  const int row = s.grid.CurrentRow() - 1;
  if (row >= 0 && row < gridModel_->rowCount()) {
    const QModelIndex current = stringGrid1_->currentIndex();
    const QModelIndex index = gridModel_->index(row, current.isValid() ? current.column() : 0);
    // Both tests are needed: after a reload the current cell may be the right one while its row is
    // no longer selected. When both already hold, nothing is set.
    if (current != index || !stringGrid1_->selectionModel()->isRowSelected(row, QModelIndex())) {
      stringGrid1_->selectionModel()->setCurrentIndex(
          index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Scrolls only after a reload, so that selecting a picture does not make the list jump under
    // the mouse.
    if (changes & GridCells) stringGrid1_->scrollTo(index);
  }
  gallery_->SetCurrentRow(s.grid.CurrentRow());
  RefreshProgress(s.progress);
  panel3_->SetColour(s.backgroundColour);
  gallery_->SetBackground(panel3_->Colour(), checkerboardAction_->isChecked());
  const quill::Bitmap& b = s.previewBitmap;
  const QRect designed(s.previewRect.left, s.previewRect.top, s.previewRect.width,
                       s.previewRect.height);
  if (!s.sizeText.empty() && b.width > 0 && b.height > 0) {
    // The QImage made from the buffer only points into the session's bitmap, which later commands
    // draw over, so copy() takes the pixels out. The line length is given because QImage would
    // otherwise expect lines padded to 4 bytes: a picture 5 pixels wide has lines of 15 bytes
    // here, not 16.
    panel3_->SetPicture(
        QImage(b.rgb.data(), b.width, b.height, b.width * 3, QImage::Format_RGB888).copy(),
        PictureImage(s.currentPicture), designed);
  } else {
    // No picture shown: the panel's colour shows through.
    panel3_->SetPicture(QImage(), QImage(), designed);
  }
  UpdateZoomLabel();
  memo6_->setPlainText(Lines(s.pictureReport));
  UpdateCaption();
  UpdateActions();
  RefreshChanges();
  RefreshInspector();
  RefreshSpace();
  // Lowered last, after the parts that fill their own widgets. From here on, signals count as the
  // user's again.
  syncing_ = false;
}
