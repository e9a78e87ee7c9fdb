/*
 * Builds a session in its starting state and makes the partial copy that a long command works on.
 */
#include "session/Session.h"

namespace quill {

Session::Session(std::uint32_t regionSize) : image(regionSize) {
  image.SetBaseAddress(DefaultBaseAddress);
  static const char* const Titles[] = {"Xsz", "Ysz", "Type", "RLE", "PALsz", "IMG_adr", "IMG_sz"};
  // Titles counts from 0 but these grid columns from 1: column 1 gets "Xsz" and column 7 "IMG_sz",
  // in row 0.
  for (int c = 1; c <= 7; ++c) grid.SetCell(c, 0, Titles[c - 1]);
  previewBitmap.Resize(176, 220);
  previewBitmap.Fill(backgroundColour);
}

// Copying a Session is deleted, so a new field reaches the copy only through a line here.
std::unique_ptr<Session> Session::CopyForWork() const {
  auto copy = std::make_unique<Session>(image.Size());
  copy->image.CopyFrom(image);
  copy->packTable = packTable;
  copy->currentPack = currentPack;
  copy->baseText = baseText;
  copy->pitText = pitText;
  copy->packCountText = packCountText;
  copy->firmwareName = firmwareName;
  copy->tabCaptions = tabCaptions;
  copy->activeTab = activeTab;
  copy->packTabsVisible = packTabsVisible;
  copy->grid = grid;
  copy->progress = progress;
  copy->backgroundColour = backgroundColour;
  copy->previewBitmap = previewBitmap;
  copy->previewRect = previewRect;
  copy->sizeText = sizeText;
  copy->pictureReport = pictureReport;
  copy->palette = palette;
  return copy;
}

}  // namespace quill
