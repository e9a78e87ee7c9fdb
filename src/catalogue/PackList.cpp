/*
 * Turns the active tab into a filled grid and a row of that grid into a shown picture. SelectPack
 * finds the pack's descriptor through the pack table and leaves the addresses in s.currentPack;
 * ListPictures then walks the tables at those addresses, so it has to run second. Column 8 links
 * the two halves: WriteRow stores a picture's flash address there as decimal text, and the
 * selection functions turn that text back into an address for ShowPicture.
 */
#include "catalogue/PackList.h"

#include <array>

#include "decode/ShowPicture.h"
#include "session/Errors.h"
#include "session/Session.h"
#include "session/Text.h"

namespace quill {

namespace {

std::string PackName(const Session& s) {
  return "\"" + s.tabCaptions[static_cast<std::size_t>(s.activeTab)] + "\"";
}

void WriteRow(Session& s, int row, std::uint16_t id, std::uint32_t start, std::uint32_t size,
              const std::uint8_t* h) {
  GridStore& g = s.grid;
  auto cell = [&](int c) -> std::string& {
    std::string& t = g.CellRef(c, row);
    t.clear();
    return t;
  };
  AppendHex(cell(0), id, 4);
  // A zero first byte marks a shorter header, where columns 1 and 2 come from single bytes.
  // Otherwise they are 16-bit values, low byte first: 40 01 reads as 320.
  if (h[0] == 0) {
    AppendDec(cell(1), h[1]);
    AppendDec(cell(2), h[2]);
    cell(3).assign("b/w");
    // Fetching a cell clears it, so a row reused from an earlier listing keeps no old text here.
    cell(4);
    cell(5);
  } else {
    AppendDec(cell(1), static_cast<std::uint32_t>(h[1] | (h[2] << 8)));
    AppendDec(cell(2), static_cast<std::uint32_t>(h[3] | (h[4] << 8)));
    AppendHex(cell(3), h[0], 2);
    std::string& rle = cell(4);
    AppendHex(rle, h[11], 2);
    rle.push_back(':');
    AppendHex(rle, h[13], 2);
    std::string& pal = cell(5);
    AppendHex(pal, h[12], 2);
    pal.push_back(':');
    AppendDec(pal, h[12]);
  }
  AppendHex(cell(6), start, 2);
  AppendHex(cell(7), size, 8);
  AppendDec(cell(8), start);
  AppendDec(cell(9), size);
}

}  // namespace

void SelectPack(Session& s) {
  const FirmwareImage& img = s.image;
  const std::uint32_t r = img.ReadU32(s.packTable + 12 * static_cast<std::uint32_t>(s.activeTab));
  const std::uint32_t m = img.FindDword(r, DescriptorMarker);
  if (m == NotFound) {
    throw QuillError("The descriptor of pack " + PackName(s) + " at " + Hex(r, 8) +
                     " has no marker 72 inside the image");
  }
  CurrentPackInfo p;
  p.descriptorAddress = r;
  p.countAddress = m + 4;
  p.idTableAddress = m + 24;
  p.dataBase = r + img.ReadU32(m + 20);
  // The offsets follow the 16-bit IDs directly. With the marker at 44001000 and 10 pictures, the
  // IDs begin at 44001018 and the offsets at 4400102C.
  p.offsetTableAddress = m + 24 + 2 * img.ReadU32(m + 4);
  s.currentPack = p;
}

void ListPictures(Session& s) {
  if (!s.currentPack) return;
  const FirmwareImage& img = s.image;
  const CurrentPackInfo& p = *s.currentPack;
  const std::uint32_t n = img.ReadU32(p.countAddress);
  // The last offset serves only as the end of the picture before it, so 5 pictures give 4 rows.
  if (n < 2) {
    throw QuillError("Pack " + PackName(s) + " holds " + Dec(n) +
                     " pictures; a list needs at least 2");
  }
  // The sizes are computed in 64 bits, so a huge count cannot wrap round to a small size and pass.
  if (!img.Contains(p.idTableAddress, 2ull * n) || !img.Contains(p.offsetTableAddress, 3ull * n)) {
    throw QuillError("The picture tables of pack " + PackName(s) + " (" + Dec(n) +
                     " pictures) reach outside the image");
  }
  // This pass comes before the first change to the grid, so a bad start in the middle cannot leave
  // half a list.
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t start = p.dataBase + img.ReadU24(p.offsetTableAddress + 3 * i);
    if (!img.Contains(start, 1)) {
      throw QuillError("Picture " + Dec(i) + " of pack " + PackName(s) +
                       " lies outside the image (" + Hex(start, 8) + ")");
    }
  }

  std::array<std::uint8_t, 256> largestPalette{};
  const int count = static_cast<int>(n);
  s.grid.SetColCount(count);
  s.progressBar1.min = 0;
  s.progressBar1.max = count;
  s.progressBar1.visible = true;
  s.ProgressChanged();
  s.grid.SetRowCount(count + 1);
  s.grid.Reserve(10, count - 1);
  const std::uint8_t* ids = img.Span(p.idTableAddress, 2ull * n);
  const std::uint8_t* offsets = img.Span(p.offsetTableAddress, 3ull * n);
  auto offsetAt = [&](std::uint32_t i) {
    const std::uint8_t* o = offsets + 3ull * i;
    return static_cast<std::uint32_t>(o[0] | (o[1] << 8) | (o[2] << 16));
  };
  std::uint32_t start = p.dataBase + offsetAt(0);
  // Each picture's end is carried over as the next one's start. Picture i goes to row i + 1, as
  // row 0 is not a picture row.
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    s.progressBar1.position = static_cast<int>(i);
    s.ProgressChanged();
    const std::uint32_t end = p.dataBase + offsetAt(i + 1);
    const std::uint16_t id = static_cast<std::uint16_t>(ids[2 * i] | (ids[2 * i + 1] << 8));
    std::uint8_t h[14];
    img.ReadBytes(start, h, sizeof h);
    // Keeps the largest h[12] for each value of h[0]; afterwards only whether some entry is
    // non-zero matters.
    if (h[11] == 0x17 && largestPalette[h[0]] < h[12]) largestPalette[h[0]] = h[12];
    WriteRow(s, static_cast<int>(i) + 1, id, start, end - start, h);
    start = end;
  }
  s.progressBar1.visible = false;
  s.ProgressChanged();

  // Every non-zero entry asks for the same re-show, which gives the same picture each time.
  for (std::uint8_t v : largestPalette) {
    if (v != 0) {
      ReshowCurrentRow(s);
      break;
    }
  }
}

void PageControl2Change(Session& s, int index) {
  if (index < 0 || index >= PackTabCount) return;
  // Set before the caption is tested: a tab without a pack still becomes the active one, while the
  // grid and currentPack stay as they were.
  s.activeTab = index;
  if (s.tabCaptions[static_cast<std::size_t>(index)].empty()) return;
  SelectPack(s);
  ListPictures(s);
}

void StringGrid1SelectCell(Session& s, int row) {
  if (row < 1 || row >= s.grid.RowCount()) return;
  s.grid.SetCurrentRow(row);
  const std::string& cell = s.grid.Cell(8, row);
  if (!cell.empty()) ShowPicture(s, CellToAddress(cell));
}

void ReshowCurrentRow(Session& s) {
  const std::string& cell = s.grid.Cell(8, s.grid.CurrentRow());
  if (!cell.empty()) ShowPicture(s, CellToAddress(cell));
}

}  // namespace quill
