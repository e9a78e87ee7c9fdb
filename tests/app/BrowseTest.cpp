// Ctrl+G with an ID, an address and a wrong text; sorting by menu, by column title and back;
// filtering by kind and size, with the arrow keys walking the rows in the order shown.
#include "BrowseTest.h"

#include <QHeaderView>
#include <QMenu>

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
}

void BrowseTest::sortsAndFiltersTheGrid() {
  LoadSample();  // WALLPAPERS: 48x40 0F, 64x48 2E, 32x32 12, 24x16 b/w, 176x220 0F
  const QStringList listing{"0100", "0101", "0102", "0103", "0104"};
  QCOMPARE(ShownIds(), listing);
  Find<QAction>("SortSize")->trigger();
  QCOMPARE(ShownIds(), (QStringList{"0104", "0101", "0100", "0102", "0103"}));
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
  QVERIFY(pick(QStringLiteral("All Kinds")));
  QVERIFY(pick(QStringLiteral("All Sizes")));
  QCOMPARE(ShownIds(), listing);
  Shot(QStringLiteral("grid-sorted.png"));
}
