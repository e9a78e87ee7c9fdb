// The window's designed look and commands, and the mends of what it showed unsoundly.
#pragma once

#include "WindowFixture.h"

class Form1Test : public WindowFixture {
  Q_OBJECT

 private:
  QString packPath_;

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void startsAsDesigned();
  void captionHasNoSuffix();
  void loadsTheSampleImage();
  void allColumnsFitTheirTexts();
  void lastRowShowsEmptyAndCannotBeSelected();
  void currentRowAndPreviewAgree();
  void onlyPacksHaveTabsAndKeysStepThroughThem();
  void backgroundCommands();
  void everyPageCanBeUsed();
  void clipboardCopies();
  void savesIntoTheExportFolder();
  void errorsReachAMessageBox();
  void hiddenPagesCommandsAreComplete();
};
