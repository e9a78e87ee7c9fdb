// The "Changes" panel: every picture changed since the image was loaded, with a way back to
// each, and Revert for the one chosen.
#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "session/ChangeHistory.h"

class QLabel;
class QPushButton;
class QTreeWidget;

class ChangesPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ChangesPanel(QWidget* parent = nullptr);
  void SetChanges(const std::vector<quill::ChangedPictureRow>& changes);
  QTreeWidget* List() const { return list_; }
  QPushButton* RevertButton() const { return revert_; }

 signals:
  // The user asked to see, or to revert, the picture at index of pack.
  void PictureActivated(std::uint32_t pack, std::uint32_t index);
  void RevertRequested(std::uint32_t pack, std::uint32_t index);

 private:
  void UpdateButtons();

  QLabel* empty_;
  QTreeWidget* list_;
  QPushButton* revert_;
};

// The colour that marks a changed picture in the grid, the gallery and this panel.
inline constexpr unsigned ChangedColour = 0xE8A33D;
