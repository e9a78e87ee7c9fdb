#include "session/Session.h"

namespace quill {

Session::Session(std::uint32_t regionSize) : image(regionSize) {
  image.SetBaseAddress(DefaultBaseAddress);
  static const char* const Titles[] = {"Xsz", "Ysz", "Type", "RLE", "PALsz", "IMG_adr", "IMG_sz"};
  for (int c = 1; c <= 7; ++c) grid.SetCell(c, 0, Titles[c - 1]);
  previewBitmap.Resize(176, 220);
  previewBitmap.Fill(panel3Colour);
}

std::unique_ptr<Session> Session::CopyForWork() const {
  auto copy = std::make_unique<Session>(image.Size());
  copy->image.CopyFrom(image);
  copy->packTable = packTable;
  copy->currentPack = currentPack;
  copy->label3 = label3;
  copy->label1 = label1;
  copy->label4 = label4;
  copy->label8 = label8;
  copy->tabCaptions = tabCaptions;
  copy->activeTab = activeTab;
  copy->pageControl2Visible = pageControl2Visible;
  copy->grid = grid;
  copy->progressBar1 = progressBar1;
  copy->panel3Colour = panel3Colour;
  copy->previewBitmap = previewBitmap;
  copy->image1 = image1;
  copy->label2 = label2;
  copy->memo6 = memo6;
  copy->palette = palette;
  return copy;
}

}  // namespace quill
