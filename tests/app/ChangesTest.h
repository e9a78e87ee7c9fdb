// Replacing with a preview, undo and redo, and the "Changes" panel, through the real widgets.
#pragma once

#include "WindowFixture.h"

class ChangesTest : public WindowFixture {
  Q_OBJECT

 private:
  void Replace(const QString& png);
  // Drops the file at a point of a view's viewport; true when the drop was taken.
  bool Drop(QWidget* viewport, const QPoint& at, const QString& file);

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void previewShowsThePictureBeforeAnythingChanges();
  void previewOffersTheWaysOutOfAPictureThatDoesNotFit();
  void undoRedoAndRevertThroughTheChangesPanel();
  void captionStarFollowsUndoBackToTheSavedState();
  void pngsDroppedOnRowsAndThumbnails();
  void importsAFolderAsTheCommandLineDoes();
  void comparesWithAnotherImage();
  void appliesAPatchAsOneStep();
};
