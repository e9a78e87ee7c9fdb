// What the window owes a user who trusts it with firmware: no picture of an earlier file, long
// work beside a window that stays alive and can be cancelled, honest sizes, and a window that
// explains itself.
#pragma once

#include "WindowFixture.h"

class WindowMendsTest : public WindowFixture {
  Q_OBJECT

 private:
  QString largePath_;  // six packs of 300 pictures of device artwork

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void aShortFileAfterALongOneShowsWhatAFreshWindowShows();
  void longWorkLeavesTheWindowAliveAndCancelsCleanly();
  void openingImportingAndEncodingRunBesideTheWindowAndCancel();
  void startsWithAHintAndOnlyTheCommandsThatCanAct();
  void anEmptyPictureOffersNothingToSave();
  void showsEveryColumnBesideThePreviewAndKeepsTheView();
  void fitLabelFollowsTheDrawnScale();
  void helpSaysWhatTheProgramIsAndOffers();
  void theSavedImageIsTheOneTheWindowSpeaksOf();
  void saveImageAsRefusesTheLoadedFileWithOneMessage();
};
