// Ctrl+G with an ID, an address, a wrong text and an ID that several packs share; the column
// titles with their tooltips and sort indicator; sorting by menu, by column title and back;
// filtering by kind and size, with the arrow keys walking the rows in the order shown; the
// pixel under the pointer, the palette's swatches and the pixel grid from 8x.
#include "BrowseTest.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>

#include "GalleryPage.h"
#include "InspectorPanel.h"
#include "SpacePanel.h"
#include "session/CurrentRow.h"

void BrowseTest::initTestCase() {
  SetUpHome();
}

void BrowseTest::init() {
  OpenWindow();
}

void BrowseTest::cleanup() {
  form_.reset();
}

QStringList BrowseTest::ShownIds() {
  QStringList ids;
  QHeaderView* rows = Grid()->verticalHeader();
  for (int v = 0; v < rows->count(); ++v) {
    const int r = rows->logicalIndex(v);
    if (!Grid()->isRowHidden(r) && !Cell(8, r + 1).isEmpty()) {
      ids << Grid()->model()->headerData(r, Qt::Vertical).toString();
    }
  }
  return ids;
}

QStringList BrowseTest::GalleryIds() {
  QStringList ids;
  const GalleryModel* model = Find<GalleryPage>("Gallery")->Model();
  for (int i = 0; i < model->rowCount(); ++i) ids << model->At(i).id;
  return ids;
}

void BrowseTest::goesToAnIdOrAnAddress() {
  LoadSample();
  dialogs_.texts = {"0203", "0x44003F81", "nonsense"};
  QTest::keyClick(Grid(), Qt::Key_G, Qt::ControlModifier);
  QCOMPARE(State().activeTab, 1);  // ICON_16BIT_V2
  QCOMPARE(State().grid.CurrentRow(), 4);
  VerifyPreviewShowsCurrentRow();
  QCOMPARE(form_->Status(), QStringLiteral("Went to 0203 in ICON_16BIT_V2"));

  QTest::keyClick(Grid(), Qt::Key_G, Qt::ControlModifier);  // inside 0102 of WALLPAPERS
  QCOMPARE(State().activeTab, 0);
  QCOMPARE(State().grid.CurrentRow(), 3);
  VerifyPreviewShowsCurrentRow();

  QTest::keyClick(Grid(), Qt::Key_G, Qt::ControlModifier);
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QVERIFY(QString::fromStdString(dialogs_.errors[0]).contains(QStringLiteral("picture ID")));
  QCOMPARE(State().grid.CurrentRow(), 3);
  QTest::keyClick(Grid(), Qt::Key_G, Qt::ControlModifier);  // cancelled
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});
  QVERIFY(dialogs_.itemQuestions.empty());  // every ID so far was in one pack
}

void BrowseTest::offersThePacksThatShareAnId() {
  // The sample with ICON_MONO's first ID (0300) turned into 0201, an ID of ICON_16BIT_V2.
  const auto bytes = quill::sample::BuildSampleImage();
  std::string image(bytes.begin(), bytes.end());
  const std::string ids("\x00\x03\x01\x03", 4);
  QCOMPARE(image.find(ids, image.find(ids) + 1), std::string::npos);
  image.replace(image.find(ids), 2, std::string("\x01\x02", 2));
  const QString shared = dir_.filePath(QStringLiteral("shared.raw"));
  WriteBytes(shared, image);
  Load(shared);

  dialogs_.texts = {"0201", "0201", "0201"};
  dialogs_.itemChoices = {1, 0};
  QTest::keyClick(Grid(), Qt::Key_G, Qt::ControlModifier);
  QCOMPARE(dialogs_.itemQuestions.back(),
           QStringLiteral("2 packs have a picture with the ID 0201. Go to the one in:\n"
                          "Pack 1 ICON_16BIT_V2, row 2\nPack 2 ICON_MONO, row 1"));
  QCOMPARE(State().activeTab, 2);
  QCOMPARE(State().grid.CurrentRow(), 1);
  VerifyPreviewShowsCurrentRow();
  QCOMPARE(form_->Status(), QStringLiteral("Went to 0201 in ICON_MONO"));
  // The pack listed is offered first.
  QTest::keyClick(Grid(), Qt::Key_G, Qt::ControlModifier);
  QVERIFY(dialogs_.itemQuestions.back().endsWith(
      QStringLiteral("Pack 2 ICON_MONO, row 1\nPack 1 ICON_16BIT_V2, row 2")));
  QCOMPARE(State().activeTab, 2);
  // Cancelling the choice goes nowhere.
  PickPack(0);
  QTest::keyClick(Grid(), Qt::Key_G, Qt::ControlModifier);
  QCOMPARE(dialogs_.itemQuestions.size(), std::size_t{3});
  QCOMPARE(State().activeTab, 0);
  QVERIFY(dialogs_.errors.empty());
}

void BrowseTest::columnTitlesSayWhatTheyHoldAndHowTheGridIsSorted() {
  LoadSample();
  // Every column has a title and a tooltip; the ID column's title is the corner's.
  QAbstractItemModel* model = Grid()->model();
  for (int c = 0; c < model->columnCount(); ++c) {
    QVERIFY2(!model->headerData(c, Qt::Horizontal).toString().isEmpty(),
             qPrintable(QString::number(c)));
    QVERIFY2(!model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty(),
             qPrintable(QString::number(c)));
  }
  const QString typeTip = model->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString();
  for (const char* kind : {"b/w", "0F", "3E", "run-length", "bit-packed"}) {
    QVERIFY2(typeTip.contains(QLatin1String(kind)), kind);
  }
  QVERIFY(model->headerData(3, Qt::Horizontal, Qt::ToolTipRole)
              .toString()
              .contains(QStringLiteral("block size")));
  QVERIFY(model->headerData(4, Qt::Horizontal, Qt::ToolTipRole)
              .toString()
              .contains(QStringLiteral("palette colours less one")));
  auto* corner = Find<QAbstractButton>("GridCorner");
  QVERIFY(corner->toolTip().contains(QStringLiteral("ID")));
  // The corner is drawn as a title: it differs from an empty header section of its size.
  const QImage drawn = corner->grab().toImage();
  QStyleOptionHeader plain;
  plain.initFrom(corner);
  plain.rect = corner->rect();
  plain.position = QStyleOptionHeader::OnlyOneSection;
  QImage empty(drawn.size(), drawn.format());
  empty.setDevicePixelRatio(drawn.devicePixelRatio());
  {
    QPainter painter(&empty);
    corner->style()->drawControl(QStyle::CE_Header, &plain, &painter, corner);
  }
  QVERIFY(drawn != empty);

  // The sort indicator stands on the column sorted by: the title clicked, or the first
  // column of the sort chosen in the menu; none in listing order.
  QHeaderView* titles = Grid()->horizontalHeader();
  auto click = [&](int section) {
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                      QPoint(titles->sectionViewportPosition(section) + 5, titles->height() / 2));
  };
  QCOMPARE(titles->sortIndicatorSection(), -1);
  click(1);  // Ysz: by size, largest first
  QCOMPARE(titles->sortIndicatorSection(), 1);
  QCOMPARE(titles->sortIndicatorOrder(), Qt::DescendingOrder);
  QVERIFY(Find<QAction>("SortSize")->isChecked());
  click(1);  // again: the listing
  QCOMPARE(titles->sortIndicatorSection(), -1);
  QVERIFY(Find<QAction>("SortListing")->isChecked());
  Find<QAction>("SortKind")->trigger();
  QCOMPARE(titles->sortIndicatorSection(), 2);
  QCOMPARE(titles->sortIndicatorOrder(), Qt::AscendingOrder);
  Find<QAction>("SortBytes")->trigger();
  QCOMPARE(titles->sortIndicatorSection(), 6);
  click(8);  // the decimal size: the same sort, so back to the listing
  QCOMPARE(titles->sortIndicatorSection(), -1);
  // The title sorted by keeps room for its indicator, and the line beside the grid makes room
  // for it: every column still shows.
  Find<QAction>("SortSize")->trigger();
  QVERIFY(titles->sectionSize(0) >= titles->sectionSizeHint(0));
  QTRY_VERIFY(!Grid()->horizontalScrollBar()->isVisible());
  Shot(QStringLiteral("window-grid-titles.png"));
}

void BrowseTest::sortsAndFiltersTheGrid() {
  LoadSample();  // WALLPAPERS: 48x40 0F, 64x48 2E, 32x32 12, 24x16 b/w, 176x220 0F
  const QStringList listing{"0100", "0101", "0102", "0103", "0104"};
  QCOMPARE(ShownIds(), listing);
  Find<QAction>("SortSize")->trigger();
  QCOMPARE(ShownIds(), (QStringList{"0104", "0101", "0100", "0102", "0103"}));
  QCOMPARE(GalleryIds(), ShownIds());  // the gallery follows the grid's order
  // The arrow keys follow the rows as they show.
  SelectRow(5);  // 0104, shown first
  QTest::keyClick(Grid(), Qt::Key_Down);
  QCOMPARE(State().grid.CurrentRow(), 2);
  VerifyPreviewShowsCurrentRow();

  // A click on IMG_sz sorts by bytes, a second click goes back to the listing; the order
  // stays when another pack is listed and back.
  QHeaderView* titles = Grid()->horizontalHeader();
  const int imgSz = 6;  // model column of grid column IMG_sz
  QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                    QPoint(titles->sectionViewportPosition(imgSz) + 5, titles->height() / 2));
  QCOMPARE(ShownIds(), (QStringList{"0104", "0100", "0101", "0102", "0103"}));
  PickPack(1);
  PickPack(0);
  QCOMPARE(ShownIds(), (QStringList{"0104", "0100", "0101", "0102", "0103"}));
  QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                    QPoint(titles->sectionViewportPosition(imgSz) + 5, titles->height() / 2));
  QCOMPARE(ShownIds(), listing);

  // Filters from the menu, built from what the pack holds; the current row gives way.
  SelectRow(4);  // 0103, mono
  QMenu* show = Find<QMenu>("ShowMenu");
  emit show->aboutToShow();
  auto pick = [&](const QString& caption) {
    for (QAction* a : show->actions()) {
      if (a->text() == caption) {
        a->trigger();
        emit show->aboutToShow();
        return true;
      }
    }
    return false;
  };
  QVERIFY(pick(QStringLiteral("True colour")));
  QCOMPARE(ShownIds(), (QStringList{"0100", "0104"}));
  QCOMPARE(State().grid.CurrentRow(), 1);
  QVERIFY2(form_->Status().startsWith(QStringLiteral("Showing 2 of 5 pictures")),
           qPrintable(form_->Status()));
  QVERIFY(pick(QStringLiteral("176\u00d7220")));
  QCOMPARE(ShownIds(), QStringList{"0104"});
  QCOMPARE(GalleryIds(), ShownIds());  // and its filter
  QVERIFY(pick(QStringLiteral("All Kinds")));
  QVERIFY(pick(QStringLiteral("All Sizes")));
  QCOMPARE(ShownIds(), listing);
  QCOMPARE(GalleryIds(), listing);
  Shot(QStringLiteral("grid-sorted.png"));
}

void BrowseTest::showsWhereThingsLieInTheSpaceView() {
  LoadSample();
  SelectRow(2);  // 0101: 2212 bytes at 440036DC
  Find<QAction>("ShowSpace")->trigger();
  QVERIFY(Find<QDockWidget>("SpaceDock")->isVisible());
  auto* panel = Find<SpacePanel>("SpacePanel");
  const quill::FlashMap& map = panel->Map();
  QCOMPARE(map.size, std::uint64_t{1} << 20);
  const QString legend = Find<QLabel>("SpaceLegend")->text();
  for (const char* kind : {"pictures", "pack table", "erased", "Largest erased run: "}) {
    QVERIFY2(legend.contains(QLatin1String(kind)), kind);
  }
  QCOMPARE(Find<QLabel>("SpaceSelection")->text(),
           QStringLiteral("The picture shown: 2212 bytes at 440036DC (outlined)."));
  Shot(QStringLiteral("space-view.png"));

  // A click on the pictures of another pack lists that pack and shows the picture there.
  const auto pack1 = std::find_if(map.regions.begin(), map.regions.end(), [](const auto& r) {
    return r.kind == quill::MapKind::Pictures && r.pack == 1;
  });
  QVERIFY(pack1 != map.regions.end());
  SpaceStrip* strip = panel->Strip();
  QTest::mouseClick(strip, Qt::LeftButton, {}, strip->PointOf((pack1->start + pack1->end) / 2));
  QCOMPARE(State().activeTab, 1);
  QVERIFY(quill::IsListedRow(State(), State().grid.CurrentRow()));
  QVERIFY(Find<QLabel>("SpaceSelection")->text().startsWith(QStringLiteral("The picture shown: ")));
}

void BrowseTest::inspectsPixelsAndThePalette() {
  LoadSample();
  SelectRow(2);  // 0101: 64 x 48, a palette of 10 entries
  Find<QAction>("ShowInspector")->trigger();
  QVERIFY(Find<QDockWidget>("InspectorDock")->isVisible());
  auto* swatches = Find<PaletteSwatches>("PaletteSwatches");
  QCOMPARE(swatches->Colours().size(), std::size_t{10});
  Panel()->SetZoom(8);

  // The pointer over pixel (5, 3). Moves are sent to Image1 itself: at 8x the pixel may be
  // scrolled out of the panel's view.
  auto moveTo = [this](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), Image1()->mapToGlobal(QPointF(at)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Image1(), &move);
  };
  moveTo(QPoint(5 * 8 + 4, 3 * 8 + 4));
  const QString readout = Find<QLabel>("PixelReadout")->text();
  const std::uint32_t colour = State().currentPicture.PixelColour(5, 3);
  const int alpha = State().currentPicture.AlphaRow(3)[5];
  QVERIFY2(readout.startsWith(QStringLiteral("x 5, y 3\nRGBA %1, %2, %3, %4\nPalette index ")
                                  .arg(colour & 0xFF)
                                  .arg((colour >> 8) & 0xFF)
                                  .arg((colour >> 16) & 0xFF)
                                  .arg(alpha)),
           qPrintable(readout));
  QVERIFY(swatches->Marked().has_value());
  QCOMPARE(swatches->Colours()[static_cast<std::size_t>(*swatches->Marked())], colour);
  Shot(QStringLiteral("inspector.png"));

  // Lines between the pixels from 8x, none below.
  const QImage at8 = Image1()->grab().toImage();
  QVERIFY(at8.pixel(8, 4) != at8.pixel(12, 4) || at8.pixel(8, 4) != at8.pixel(13, 4));
  Panel()->SetZoom(4);
  const QImage at4 = Image1()->grab().toImage();
  QCOMPARE(at4.pixel(4, 2), at4.pixel(6, 2));
  Panel()->SetZoom(8);
  Find<QAction>("PixelGrid")->setChecked(false);  // the user's choice
  const QImage plain = Image1()->grab().toImage();
  QCOMPARE(plain.pixel(8, 4), plain.pixel(12, 4));
  Find<QAction>("PixelGrid")->setChecked(true);

  // A true-colour picture has no palette; leaving the picture clears the reading.
  SelectRow(1);
  QVERIFY(swatches->Colours().empty());
  moveTo(QPoint(2, 2));
  QVERIFY(Find<QLabel>("PixelReadout")->text().contains(QStringLiteral("No palette index")));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(Image1(), &leave);
  QVERIFY(Find<QLabel>("PixelReadout")->text().startsWith(QStringLiteral("Point at")));
}

void BrowseTest::playsAnimations() {
  LoadSample();
  PickPack(1);  // 0202 and 0203: consecutive IDs, both 16 x 16
  SelectRow(1);
  QAction* play = Find<QAction>("PlayAnimation");
  play->trigger();  // 0200 is in no sequence
  QVERIFY(!play->isChecked());
  QCOMPARE(dialogs_.errors.size(), std::size_t{1});

  SelectRow(3);
  Find<QAction>("FrameRate25")->trigger();
  QTest::keyClick(Grid(), Qt::Key_P, Qt::ControlModifier);
  QVERIFY(play->isChecked());
  QCOMPARE(form_->Status(),
           QStringLiteral("Playing 2 frames at 25 frames a second (Ctrl+P stops)"));
  QSet<int> seen;
  for (int k = 0; k < 40 && seen.size() < 2; ++k) {
    QTest::qWait(10);
    seen.insert(State().grid.CurrentRow());
    VerifyPreviewShowsCurrentRow();
  }
  QCOMPARE(seen, (QSet<int>{3, 4}));

  // Another row chosen: the animation stops there.
  SelectRow(5);
  QTest::qWait(100);
  QVERIFY(!play->isChecked());
  QCOMPARE(State().grid.CurrentRow(), 5);
}
