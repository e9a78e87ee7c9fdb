// Changing pictures through the window: "Replace picture..." with its answers when a picture
// does not fit, "Save image as..." and "Save patch as...", the '*' in the caption and the
// question before unsaved changes are lost.
#pragma once

#include "WindowFixture.h"

class ChangingPicturesTest : public WindowFixture {
  Q_OBJECT

 private:
  // Replaces the current row's picture by the PNG at path, answering a replace dialog with
  // choice when one is given.
  void Replace(const QString& png, std::optional<ReplaceChoice> choice = std::nullopt);

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void replacesLikeTheCommandLine_data();
  void replacesLikeTheCommandLine();
  void cancelledDialogsChangeNothing();
  void writesTheKindChosen();
  void savesTheImageAndThePatch();
  void asksBeforeLosingChanges();
};
