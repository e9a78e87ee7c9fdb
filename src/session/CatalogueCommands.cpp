#include "session/CatalogueCommands.h"

#include <algorithm>
#include <array>

#include "base/Text.h"
#include "decode/DecodePicture.h"
#include "replace/ImageLayout.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace quill {

void LoadRaw(Session& s, const std::optional<std::string>& path) {
  s.image.OpenFirmwareImage(path);
  DiscoverPackTable(s);
}

void DiscoverPackTable(Session& s) {
  ShowPackTable(s);
  SelectPack(s);
  ListPictures(s);
}

void ShowPackTable(Session& s) {
  s.baseText = Hex(s.image.BaseAddress(), 1);
  const PackTableInfo table = FindPackTable(s.image);
  s.packTable = table.tableAddress;
  s.pitText = Hex(table.tableAddress, 8);
  s.packCountText = Dec(table.packCount);
  s.firmwareName = table.firmwareName;
  s.activeTab = 0;
  for (std::size_t j = 0; j < s.tabCaptions.size(); ++j) {
    s.tabCaptions[j] = j < table.packs.size() ? table.packs[j].name : std::string();
  }
  // The tabs are shown before pack 0 is read, so that a damaged first pack still leaves the
  // others within reach.
  s.packTabsVisible = true;
}

void SelectPack(Session& s) {
  s.currentPack = ReadPackDescriptor(s.image, s.packTable, static_cast<std::uint32_t>(s.activeTab));
}

void ListPictures(Session& s) {
  if (!s.currentPack) return;
  const PictureList list = ListPackPictures(s.image, *s.currentPack);

  // Per kind byte, the largest byte 12 of the pictures whose byte 11 is 0x17.
  std::array<std::uint8_t, 256> largestPalette{};
  const int count = static_cast<int>(list.count);
  // The column count follows the picture count (a pack of 5 shows columns 0 to 4): kept on
  // purpose, since the listing's data says so; the window shows all ten columns regardless.
  s.grid.SetColCount(count);
  s.progress.min = 0;
  s.progress.max = count;
  s.progress.visible = true;
  s.ProgressChanged();
  s.grid.SetRowCount(count + 1);
  s.grid.Reserve(GridColumns, count - 1);
  const bool iconPack = IsIconPackName(s.ActiveTabCaption());
  for (const PictureEntry& listed : list.pictures) {
    s.progress.position = static_cast<int>(listed.index);
    s.ProgressChanged();
    const auto& h = listed.headerBytes;
    if (h[11] == 0x17 && largestPalette[h[0]] < h[12]) largestPalette[h[0]] = h[12];
    if (listed.end >= listed.start) {
      WriteGridRow(s.grid, static_cast<int>(listed.index) + 1, listed);
      continue;
    }
    // A gap that ends below its start (a picture moved above the next one) would wrap to some
    // 4 billion bytes: the size shown is what the picture's decoding reads instead.
    PictureEntry e = listed;
    e.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(PictureExtent(s.image, e.start, iconPack), 0xFFFFFFFFu));
    WriteGridRow(s.grid, static_cast<int>(e.index) + 1, e);
  }
  s.progress.visible = false;
  s.ProgressChanged();

  // Every non-zero entry asks for the same re-show, which gives the same picture each time.
  for (std::uint8_t v : largestPalette) {
    if (v != 0) {
      ReshowCurrentRow(s);
      break;
    }
  }
}

void ChoosePack(Session& s, int index) {
  if (index < 0 || index >= PackTabCount) return;
  s.activeTab = index;
  if (s.ActiveTabCaption().empty()) return;
  SelectPack(s);
  ListPictures(s);
}

void SelectPictureRow(Session& s, int row) {
  if (row < 1 || row >= s.grid.RowCount()) return;
  s.grid.SetCurrentRow(row);
  const std::string& cell = s.grid.Cell(GridColumn::Address, row);
  if (!cell.empty()) ShowPicture(s, CellToAddress(cell));
}

void ReshowCurrentRow(Session& s) {
  const std::string& cell = s.grid.Cell(GridColumn::Address, s.grid.CurrentRow());
  if (!cell.empty()) ShowPicture(s, CellToAddress(cell));
}

}  // namespace quill
