// Zoom and the checkerboard, a window that grows, the gallery, files the usual ways, and
// saving where the user chooses.
#pragma once

#include "WindowFixture.h"

class WindowFeaturesTest : public WindowFixture {
  Q_OBJECT

 private:
  QString largePath_;  // the sample with a pack of 240 pictures of 176 x 220

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void zoomsWithKeysAndWheel();
  void largePicturesScrollAndFit();
  void windowGrows();
  void galleryShowsEveryPicture();
  void readsItsCommandLine();
  void opensFilesTheUsualWays();
  void failedLoadLeavesTheWindowAsItWas();
  void opensAFileCutShortWithAWarning();
  void savesWhereTheUserChooses();
};
