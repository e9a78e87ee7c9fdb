// Go to by ID or address, the grid sorted and filtered, and the pixel inspector, through the
// real widgets.
#pragma once

#include "WindowFixture.h"

class BrowseTest : public WindowFixture {
  Q_OBJECT

 private:
  // The IDs of the grid's rows as they show from the top, hidden rows left out.
  QStringList ShownIds();
  // The IDs of the gallery's thumbnails in their order.
  QStringList GalleryIds();

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void goesToAnIdOrAnAddress();
  void offersThePacksThatShareAnId();
  void columnTitlesSayWhatTheyHoldAndHowTheGridIsSorted();
  void sortsAndFiltersTheGrid();
  void inspectsPixelsAndThePalette();
  void showsWhereThingsLieInTheSpaceView();
  void playsAnimations();
};
