// The window's ways through a pack: "Go to..." by ID or address, and the grid sorted and
// filtered by size or kind from the "View" menu or a click on a column title.
#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "Form1.h"
#include "GalleryPage.h"
#include "GridModel.h"
#include "InspectorPanel.h"
#include "PreviewWidgets.h"
#include "SpacePanel.h"
#include "Words.h"
#include "base/Text.h"
#include "compare/FlashMap.h"
#include "replace/ImageLayout.h"
#include "session/Animation.h"
#include "session/CatalogueCommands.h"
#include "session/CurrentRow.h"
#include "session/PixelInspector.h"

// Needs editMenu_, viewMenu_ and stringGrid1_ to exist already, since it adds to all three. The
// sort menu and the column titles both end in SortGrid, the "Show Pictures" menu in FilterGrid, so
// sort_ and filter_ each have one place here where they change and are applied.
void Form1::BuildBrowse() {
  QAction* goTo = new QAction(QStringLiteral("Go to\u2026"), this);
  goTo->setObjectName(QStringLiteral("GoTo1"));
  goTo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  goTo->setToolTip(QStringLiteral("Go to a picture by its ID or an address in its bytes"));
  connect(goTo, &QAction::triggered, this, &Form1::GoTo1Click);
  // Goes in front of the third entry of the menu. With fewer than three entries value(2) is null,
  // and insertAction then appends.
  editMenu_->insertAction(editMenu_->actions().value(2), goTo);

  viewMenu_->addSeparator();
  QMenu* sortMenu = viewMenu_->addMenu(QStringLiteral("Sort Pictures By"));
  sortMenu->setObjectName(QStringLiteral("SortMenu"));
  auto* sorts = new QActionGroup(sortMenu);
  for (auto [name, caption, sort] :
       {std::tuple{"SortListing", "Listing Order", quill::GridSort::Listing},
        std::tuple{"SortSize", "Size (largest first)", quill::GridSort::Size},
        std::tuple{"SortBytes", "Bytes (largest first)", quill::GridSort::Bytes},
        std::tuple{"SortKind", "Kind", quill::GridSort::Kind}}) {
    QAction* a = sortMenu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(true);
    a->setChecked(sort == sort_);
    // SortGrid finds the entry to check by this number, so an entry without it would be compared
    // as 0.
    a->setData(static_cast<int>(sort));
    sorts->addAction(a);
    // A copy, not the binding itself: clang before 16 cannot capture a structured binding.
    connect(a, &QAction::triggered, this, [this, order = sort] { SortGrid(order); });
  }
  // Kinds and sizes of the pack listed, offered as the menu opens.
  QMenu* showMenu = viewMenu_->addMenu(QStringLiteral("Show Pictures"));
  showMenu->setObjectName(QStringLiteral("ShowMenu"));
  // Built anew at each opening, because the kinds and sizes depend on the pack listed. Every entry
  // carries a whole filter: an entry for a kind keeps the size chosen before, an entry for a size
  // keeps the kind, so the two narrow the grid together and "All Kinds" lifts only its own half.
  connect(showMenu, &QMenu::aboutToShow, this, [this, showMenu] {
    showMenu->clear();
    auto add = [&](const QString& caption, bool checked, quill::GridFilter filter) {
      QAction* a = showMenu->addAction(caption);
      a->setCheckable(true);
      a->setChecked(checked);
      connect(a, &QAction::triggered, this, [this, filter] { FilterGrid(filter); });
    };
    add(QStringLiteral("All Kinds"), filter_.kind.empty(), {std::string(), filter_.size});
    for (const std::string& kind : quill::ListedKinds(*session_)) {
      add(Latin1(kind), filter_.kind == kind, {kind, filter_.size});
    }
    showMenu->addSeparator();
    add(QStringLiteral("All Sizes"), filter_.size.empty(), {filter_.kind, std::string()});
    for (const std::string& size : quill::ListedSizes(*session_)) {
      // Only the caption gets the multiplication sign. The filter keeps the text as ListedSizes
      // gave it, which is also what the check mark is compared with.
      add(Latin1(size).replace(QLatin1Char('x'), QChar(0x00D7)), filter_.size == size,
          {filter_.kind, size});
    }
  });

  // A click on a column title sorts by what the column shows; again, back to listing order.
  // The title of the column sorted by carries the sort indicator.
  stringGrid1_->horizontalHeader()->setSectionsClickable(true);
  stringGrid1_->horizontalHeader()->setSortIndicatorShown(true);
  // Section -1 is no column, so no title carries the indicator until a sort is chosen.
  stringGrid1_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  connect(stringGrid1_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) {
            using C = quill::GridColumn;
            // Header sections count from 0 and grid columns from 1, so section 0 is column 1.
            const auto column = static_cast<C>(section + 1);
            quill::GridSort sort = quill::GridSort::Listing;
            if (column == C::Xsz || column == C::Ysz) sort = quill::GridSort::Size;
            if (column == C::Type) sort = quill::GridSort::Kind;
            if (column == C::ImgSz || column == C::Size) sort = quill::GridSort::Bytes;
            // Must be set before SortGrid, which reads it to place the indicator and then resets
            // it to -1.
            sortSection_ = section;
            // The comparison is between orders, not columns: with the grid sorted by size from the
            // Xsz title, a click on Ysz also goes back to listing order. A title that has no order
            // of its own gives listing order too.
            SortGrid(sort == sort_ ? quill::GridSort::Listing : sort);
          });
}

// Takes both menu choices and title clicks, brings the menu marks and the header indicator into
// line with sort, and leaves the reordering to ApplyBrowse. The "SortMenu" made by BuildBrowse
// must exist, as the result of findChild is used unchecked. Setting the marks raises toggled, not
// the triggered signal the entries are connected to, so it does not call back into here.
void Form1::SortGrid(quill::GridSort sort) {
  sort_ = sort;
  for (QAction* a : findChild<QMenu*>(QStringLiteral("SortMenu"))->actions()) {
    a->setChecked(a->data().toInt() == static_cast<int>(sort));
  }
  // The indicator stands on the title clicked when that column sorts this way, else on the
  // first column that does; sizes and bytes sort largest first.
  using C = quill::GridColumn;
  auto columnsOf = [](quill::GridSort s) -> std::vector<C> {
    switch (s) {
      case quill::GridSort::Size:
        return {C::Xsz, C::Ysz};
      case quill::GridSort::Bytes:
        return {C::ImgSz, C::Size};
      case quill::GridSort::Kind:
        return {C::Type};
      case quill::GridSort::Listing:
        break;
    }
    return {};
  };
  const std::vector<C> columns = columnsOf(sort);
  int section = -1;
  for (C c : columns) {
    // After a click on Ysz, sortSection_ matches the second column of the size order and the
    // indicator stays there. After a menu choice sortSection_ is -1, nothing matches, and the
    // first column, Xsz, gets it. Listing order has no columns, so section stays -1 and the
    // indicator goes away.
    if (quill::Col(c) - 1 == sortSection_) section = sortSection_;
  }
  if (section < 0 && !columns.empty()) section = quill::Col(columns.front()) - 1;
  const Qt::SortOrder order =
      sort == quill::GridSort::Kind ? Qt::AscendingOrder : Qt::DescendingOrder;
  stringGrid1_->horizontalHeader()->setSortIndicator(section, order);
  // A click counts for one sort only; kept, it would steer the indicator of a later choice from
  // the menu.
  sortSection_ = -1;
  FitColumns();  // the indicator takes room in its title
  ApplyBrowse();
}

// Replaces the whole filter, kind and size together; an empty one shows every listed picture
// again.
void Form1::FilterGrid(const quill::GridFilter& filter) {
  filter_ = filter;
  ApplyBrowse();
}

// Works on the view alone: rows are moved and hidden through the vertical header, while the model
// and the session keep their order. Session rows count from 1 and model rows from 0, hence the row
// - 1 and r + 1 throughout. It must run again whenever sort_ or filter_ changes.
void Form1::ApplyBrowse() {
  QHeaderView* rows = stringGrid1_->verticalHeader();
  const int count = gridModel_->rowCount();
  const std::vector<int> shown = quill::BrowseRows(*session_, sort_, filter_);
  // Model rows in the order they show: the rows shown, then the others (hidden), then the
  // grid's last row as ever.
  std::vector<int> order;
  std::vector<bool> placed(static_cast<std::size_t>(count), false);
  for (int row : shown) {
    // A row beyond the model's count is left out, as placed has no entry for it.
    if (row - 1 < count) {
      order.push_back(row - 1);
      placed[static_cast<std::size_t>(row - 1)] = true;
    }
  }
  // Whatever was not placed follows in model order, so order names each model row. With 5 rows and
  // shown = {3, 1}, order becomes 2, 0, 1, 3, 4.
  for (int r = 0; r < count; ++r) {
    if (!placed[static_cast<std::size_t>(r)]) order.push_back(r);
  }
  // In listing order with no section ever moved, the rows already stand right and hiding is
  // enough. Once sections were moved, going back to listing order needs the moves as well.
  if (rows->sectionsMoved() || sort_ != quill::GridSort::Listing) {
    for (int v = 0; v < static_cast<int>(order.size()); ++v) {
      // Asked afresh at each step, because every move shifts the rows between from and v.
      // Positions below v are final by then, so a row is only ever moved up. For order 2, 0, 1 the
      // first step moves row 2 to the top, and the other two then need no move.
      const int from = rows->visualIndex(order[static_cast<std::size_t>(v)]);
      if (from != v) rows->moveSection(from, v);
    }
  }
  for (int r = 0; r < count; ++r) {
    const bool listed = quill::IsListedRow(*session_, r + 1);
    // Only a listed row can be hidden; a row that lists no picture stays visible under any filter.
    // The call is made for the other rows too, so that those hidden by an earlier filter come
    // back.
    stringGrid1_->setRowHidden(r, listed && !placed[static_cast<std::size_t>(r)]);
  }
  // The gallery shows the same pictures in the same order, with what moved ones occupy.
  std::map<int, QString> notes;
  for (const auto& [row, size] : gridModel_->OtherSizes()) notes[row] = size.tooltip;
  gallery_->Reset(*session_, shown, notes);
  gallery_->SetChangedRows(quill::ChangedRows(*session_));
  // Counted with an empty filter, to give the total that the status line sets against the rows
  // shown.
  const int listed = static_cast<int>(quill::BrowseRows(*session_, sort_, {}).size());
  if (!filter_.Empty()) {
    Say(QStringLiteral("Showing %1 of %2 (View \u203a Show Pictures)")
            .arg(shown.size())
            .arg(Count(listed, "picture", "pictures")));
  }
  // A current row that the filter hides gives way to the first row shown.
  const int current = session_->grid.CurrentRow();
  // When the filter matches nothing there is no row to move to, so the current row stays although
  // it is hidden. shown.front() is the first row in the chosen order, not the lowest row number.
  if (!syncing_ && !shown.empty() && quill::IsListedRow(*session_, current) &&
      stringGrid1_->isRowHidden(current - 1)) {
    StringGrid1SelectCell(shown.front());
  }
}

// FindPicture first settles the text to one picture; only when PacksHoldingId finds more than one
// pack is the user asked, and the answer then replaces that picture. Cancelling either dialog
// leaves the pack, row and filter as they were.
void Form1::GoTo1Click() {
  const auto text = dialogs_->AskText(
      this, QStringLiteral("Go to"),
      QStringLiteral("Picture ID (such as 01A2) or an address in its bytes (such as 44002050):"));
  if (!text) return;
  quill::PictureLocation at;
  // Inside Run, a text that FindPicture raises an error for is reported in a message box, and the
  // command ends here.
  if (!Run([&] { at = quill::FindPicture(*session_, *text); })) return;
  // An ID that several packs share: the user picks the pack, the listed one first.
  const std::vector<IdHolder> holders = PacksHoldingId(*text);
  if (holders.size() > 1) {
    QStringList items;
    for (const IdHolder& h : holders) {
      const auto& pack = session_->tabCaptions[static_cast<std::size_t>(h.pack)];
      items << QStringLiteral("Pack %1 %2, row %3").arg(h.pack).arg(Latin1(pack)).arg(h.row);
    }
    const auto chosen = dialogs_->ChooseItem(
        this, QStringLiteral("Go to"),
        QStringLiteral("%1 packs have a picture with the ID %2. Go to the one in:")
            .arg(holders.size())
            .arg(Latin1(quill::Hex(holders.front().id, 4))),
        items);
    if (!chosen) return;
    // The choice is an index into items, which was filled in the order of holders, so it indexes
    // both.
    at = {holders[static_cast<std::size_t>(*chosen)].pack,
          holders[static_cast<std::size_t>(*chosen)].row};
  }
  // A picture hidden by the filter is shown again.
  if (!filter_.Empty()) FilterGrid({});
  // The filter has to be lifted before this, or ApplyBrowse could hide the row and select the
  // first one shown instead. Rows count from 1 and GoToPicture takes an index from 0, so row 5 is
  // index 4.
  GoToPicture(static_cast<std::uint32_t>(at.pack), static_cast<std::uint32_t>(at.row - 1));
  // Read after the move, so that the cell and the caption are those of the pack gone to.
  Say(QStringLiteral("Went to %1 in %2")
          .arg(Latin1(session_->grid.Cell(quill::GridColumn::Id, at.row)),
               Latin1(session_->ActiveTabCaption())));
}

// Reads text as an ID of up to four hex digits and looks through the layout of the image in the
// session, not through the grid, which lists one pack only. Text that is empty, too long or not
// hex gives an empty result rather than an error.
std::vector<Form1::IdHolder> Form1::PacksHoldingId(const std::string& text) const {
  std::string t;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) t += c;
  }
  // The prefix goes only when digits follow it: "0x1A2" becomes "1A2", while a bare "0x" stays and
  // fails the digit test below.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  // Longer texts are addresses, which lie in one picture.
  if (t.empty() || t.size() > 4) return {};
  if (!std::all_of(t.begin(), t.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return {};
  }
  // One to four hex digits are certain here, so stoul cannot throw and the value, FFFF at most,
  // fits 16 bits.
  const auto id = static_cast<std::uint16_t>(std::stoul(t, nullptr, 16));
  const quill::ImageLayout layout = quill::ReadImageLayout(session_->image);
  std::vector<IdHolder> holders;
  // Adds at most one holder per pack, its first picture with the ID. A tab number outside the
  // layout and a pack without a layout are passed over. The index counts from 0, so index 0
  // becomes row 1.
  auto look = [&](int j) {
    if (j < 0 || j >= static_cast<int>(layout.packs.size())) return;
    const auto& pack = layout.packs[static_cast<std::size_t>(j)];
    if (!pack) return;
    for (const quill::PictureEntry& e : pack->list.pictures) {
      if (e.id == id) {
        holders.push_back({j, static_cast<int>(e.index) + 1, id});
        return;
      }
    }
  };
  look(session_->activeTab);
  // The active tab was looked at first and is skipped here, or its pack would be offered twice.
  for (int j = 0; j < static_cast<int>(layout.packs.size()); ++j) {
    if (j != session_->activeTab) look(j);
  }
  return holders;
}

// Needs viewMenu_ and image1_. The dock starts hidden and is opened through its own toggle action,
// which Qt keeps in step with the dock even when the user closes it by its title bar.
void Form1::BuildInspector() {
  inspector_ = new InspectorPanel;
  inspectorDock_ = new QDockWidget(QStringLiteral("Pixel Inspector"), this);
  // QMainWindow tells docks apart by object name when it saves and restores their layout, so a
  // changed name would lose a stored position.
  inspectorDock_->setObjectName(QStringLiteral("InspectorDock"));
  inspectorDock_->setWidget(inspector_);
  inspectorDock_->setAllowedAreas(Qt::RightDockWidgetArea | Qt::LeftDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, inspectorDock_);
  inspectorDock_->hide();
  QAction* show = inspectorDock_->toggleViewAction();
  show->setObjectName(QStringLiteral("ShowInspector"));
  show->setText(QStringLiteral("Pixel Inspector"));
  show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  viewMenu_->addSeparator();
  viewMenu_->addAction(show);
  QAction* grid = viewMenu_->addAction(QStringLiteral("Pixel Grid from 8\u00d7"));
  grid->setObjectName(QStringLiteral("PixelGrid"));
  grid->setCheckable(true);
  grid->setChecked(true);
  // Connected after the initial check, so that check is not passed on to image1_; only later
  // toggles are.
  connect(grid, &QAction::toggled, image1_, &PreviewImage::SetPixelGrid);
  // The pixel is looked up in the session at each hover, so the panel describes the picture the
  // session holds at that moment.
  connect(image1_, &PreviewImage::PixelHovered, this,
          [this](int x, int y) { inspector_->ShowPixel(quill::InspectPixel(*session_, x, y)); });
}

// Makes the dock and its menu entry but no map; the map is worked out once the dock is first seen.
void Form1::BuildSpace() {
  space_ = new SpacePanel;
  spaceDock_ = new QDockWidget(QStringLiteral("Space"), this);
  spaceDock_->setObjectName(QStringLiteral("SpaceDock"));
  spaceDock_->setWidget(space_);
  spaceDock_->setAllowedAreas(Qt::RightDockWidgetArea | Qt::LeftDockWidgetArea |
                              Qt::BottomDockWidgetArea);
  addDockWidget(Qt::RightDockWidgetArea, spaceDock_);
  spaceDock_->hide();
  QAction* show = spaceDock_->toggleViewAction();
  show->setObjectName(QStringLiteral("ShowSpace"));
  show->setText(QStringLiteral("Space"));
  viewMenu_->addAction(show);
  // RefreshSpace does nothing while the dock is hidden, so changes made meanwhile are caught up
  // with here.
  connect(spaceDock_, &QDockWidget::visibilityChanged, this, [this](bool on) {
    if (on) RefreshSpace();
  });
  // A click on a pack's pictures picks the picture there.
  connect(space_, &SpacePanel::AddressClicked, this, [this](std::uint32_t address) {
    // A click would change the pack and the row, and possibly the filter, so it is ignored while a
    // long command runs.
    if (busy_) return;
    quill::PictureLocation at;
    try {
      // Written with eight digits, so that a small address is not read as an ID of four.
      at = quill::FindPicture(*session_, quill::Hex(address, 8));
    } catch (const quill::QuillError&) {
      // A click beside the pictures is ordinary, so it gets a status line where GoTo1Click shows a
      // message box.
      Say(QStringLiteral("No picture lies at %1")
              .arg(QString::fromStdString(quill::Hex(address, 8))));
      return;
    }
    if (!filter_.Empty()) FilterGrid({});
    GoToPicture(static_cast<std::uint32_t>(at.pack), static_cast<std::uint32_t>(at.row - 1));
  });
}

// Remakes the map only when spaceKey_ no longer matches the session and its changes, but sets the
// selection each time, since the current row can change without the image changing.
void Form1::RefreshSpace() {
  if (space_ == nullptr || !spaceDock_->isVisible()) return;
  if (!imageLoaded_) {
    space_->Clear();
    // A null session pointer matches no live session, so the next image is certain to be mapped.
    spaceKey_ = {};
    return;
  }
  const quill::ImageEditor* editor = session_->imageEditor.get();
  // What the changes wrote, where, hashed: a map is made again only when they differ (a few
  // megabytes of a theme's changes hash in about a millisecond, a map of 30 MB takes 50).
  std::uint64_t written = 0xCBF29CE484222325ull;
  auto mix = [&written](std::uint64_t v) { written = (written ^ v) * 0x100000001B3ull; };
  if (editor != nullptr) {
    for (const auto& [offset, bytes] : editor->Changes().Segments()) {
      // Offset and length go in along with the bytes, so that the same bytes written elsewhere, or
      // split differently, change the hash as well.
      mix(offset);
      mix(bytes.size());
      for (std::uint8_t b : bytes) mix(b);
    }
  }
  // The session's address tells a newly loaded image from the one before even when neither has
  // changes, where the other two parts would be equal.
  const auto key = std::make_tuple(static_cast<const void*>(session_.get()),
                                   editor ? editor->Changes().Segments().size() : 0, written);
  if (key != spaceKey_) {
    try {
      if (editor != nullptr) {
        // Held in a local so that the bytes outlive the call to MapImage. They include the changes
        // made so far; without an editor there are none, and the stored bytes serve.
        const quill::FileBytes file = editor->CurrentFile();
        space_->SetMap(quill::MapImage(session_->image, file));
      } else {
        const quill::FirmwareImage& image = session_->image;
        space_->SetMap(quill::MapImage(image, {image.Data(), image.Stored()}));
      }
      spaceKey_ = key;
    } catch (const std::exception& e) {
      space_->Clear();
      Say(QStringLiteral("No map of the image: %1").arg(MessageText(e.what())));
      return;
    }
  }
  // The picture shown: its address and bytes as the grid lists them.
  const int row = session_->grid.CurrentRow();
  std::uint32_t address = 0;
  std::uint64_t bytes = 0;
  if (quill::IsListedRow(*session_, row)) {
    bool okAddress = false, okBytes = false;
    // Both cells are read as hex: a size cell of 1F4 gives 500 bytes. If either cannot be read,
    // the size passed on is 0, as it is for a row that lists no picture.
    address = Latin1(session_->grid.Cell(quill::GridColumn::ImgAdr, row)).toUInt(&okAddress, 16);
    bytes = Latin1(session_->grid.Cell(quill::GridColumn::ImgSz, row)).toULongLong(&okBytes, 16);
    if (!okAddress || !okBytes) bytes = 0;
  }
  space_->SetSelection(address, bytes);
}

// Does nothing until BuildInspector has run. When the palette cannot be read, an empty one
// replaces that of the picture shown before.
void Form1::RefreshInspector() {
  if (inspector_ == nullptr) return;
  std::vector<std::uint32_t> palette;
  try {
    palette = quill::CurrentPalette(*session_);
  } catch (const std::exception&) {
    // A header that cannot be read shows no palette.
  }
  inspector_->SetPalette(std::move(palette));
}

void Form1::BuildAnimation() {
  animationTimer_ = new QTimer(this);
  connect(animationTimer_, &QTimer::timeout, this, &Form1::NextFrame);
  viewMenu_->addSeparator();
  playAnimation_ = viewMenu_->addAction(QStringLiteral("Play Animation"));
  playAnimation_->setObjectName(QStringLiteral("PlayAnimation"));
  playAnimation_->setCheckable(true);
  playAnimation_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  playAnimation_->setToolTip(
      QStringLiteral("Plays the pictures of a pack named ANI\u2026, or a run of pictures with "
                     "consecutive IDs and one size"));
  // Connected to toggled rather than triggered, because NextFrame ends the animation by unchecking
  // the action and relies on PlayAnimation(false) being called for it.
  connect(playAnimation_, &QAction::toggled, this, &Form1::PlayAnimation);
  QMenu* rates = viewMenu_->addMenu(QStringLiteral("Frame Rate"));
  rates->setObjectName(QStringLiteral("FrameRateMenu"));
  auto* group = new QActionGroup(rates);
  for (int fps : {2, 4, 8, 12, 25}) {
    QAction* a = rates->addAction(QStringLiteral("%1 frames a second").arg(fps));
    a->setObjectName(QStringLiteral("FrameRate%1").arg(fps));
    a->setCheckable(true);
    a->setChecked(fps == framesPerSecond_);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, fps] {
      framesPerSecond_ = fps;
      // A running timer is restarted at the new interval; otherwise the rate waits for
      // PlayAnimation. The division drops fractions: 12 frames a second gives 83 ms, 25 gives 40
      // ms.
      if (animationTimer_->isActive()) animationTimer_->start(1000 / fps);
    });
  }
}

// Starting collects the rows to play from the current row and starts the timer; stopping clears
// them again, so frames_ is filled only while playing.
void Form1::PlayAnimation(bool on) {
  if (!on) {
    animationTimer_->stop();
    if (!frames_.empty()) Say(QStringLiteral("Animation stopped"));
    frames_.clear();
    return;
  }
  frames_ = quill::AnimationFrames(*session_, session_->grid.CurrentRow());
  if (frames_.empty()) {
    // Unchecking raises toggled, which would call this method again from within itself; the
    // blocker prevents that until the end of this block.
    const QSignalBlocker block(playAnimation_);
    playAnimation_->setChecked(false);
    dialogs_->ShowError(this,
                        "This picture is no frame of an animation: an animation is a pack "
                        "named ANI\u2026, or pictures with consecutive IDs and the same size.");
    return;
  }
  Say(QStringLiteral("Playing %1 at %2 a second (Ctrl+P stops)")
          .arg(Count(static_cast<long long>(frames_.size()), "frame", "frames"),
               Count(framesPerSecond_, "frame", "frames")));
  animationTimer_->start(1000 / framesPerSecond_);
}

// Keeps no counter of its own: the place in the sequence is found from the grid's current row at
// each tick. With frames_ = {4, 5, 6}, row 5 leads to 6, and row 6 wraps round to 4.
void Form1::NextFrame() {
  const int row = session_->grid.CurrentRow();
  auto at = std::find(frames_.begin(), frames_.end(), row);
  // Another pack or another row chosen meanwhile: the animation stops.
  if (at == frames_.end() || !quill::IsListedRow(*session_, row)) {
    // This runs PlayAnimation(false) at once, which stops the timer and empties frames_. The
    // iterator at is invalid afterwards, so the method has to return.
    playAnimation_->setChecked(false);
    return;
  }
  ++at;
  StringGrid1SelectCell(at == frames_.end() ? frames_.front() : *at);
}
