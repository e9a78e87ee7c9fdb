// Replacing with a preview, undo and redo, and the "Changes" panel, through the real widgets.
#pragma once

#include "WindowFixture.h"

class ChangesTest : public WindowFixture {
  Q_OBJECT

 private:
  void Replace(const QString& png);

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void previewShowsThePictureBeforeAnythingChanges();
  void undoRedoAndRevertThroughTheChangesPanel();
};
