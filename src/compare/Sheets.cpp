/*
 * Draws the results of a comparison as pictures: a sheet with the before and after of the listed
 * picture differences, and a strip that colours an image's bytes by kind. The sheet is made in two
 * passes, since its size is known only once the entries are placed: the first records positions
 * and zooms, the second sizes the sheet and draws from that record. The strip first settles one
 * colour per cell of bytes, then paints the cells and adds addresses and a legend. Both read
 * finished structures and leave them unchanged.
 */
#include "compare/Sheets.h"

#include <algorithm>
#include <string>

#include "base/Error.h"
#include "base/Text.h"
#include "picture/LabelFont.h"

namespace quill {

namespace {

// Red is in the lowest byte: Rgb(0x42, 0x85, 0xF4) gives 0xF48542.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r | g << 8 | b << 16;
}
constexpr std::uint32_t Ink = Rgb(0x21, 0x21, 0x21);
constexpr std::uint32_t Paper = Rgb(0xFF, 0xFF, 0xFF);

// The rectangle is clipped to the picture, so one that is partly or wholly outside is harmless.
void Fill(PngPicture& p, int x, int y, int w, int h, std::uint32_t colour) {
  for (int yy = std::max(0, y); yy < std::min(p.Height(), y + h); ++yy) {
    for (int xx = std::max(0, x); xx < std::min(p.Width(), x + w); ++xx) {
      p.SetPixelColour(xx, yy, colour);
    }
  }
}

// Adding 127 before dividing rounds to the nearest value: 0 over 204 at alpha 128 is (25908 + 127)
// / 255 = 102. Alpha 255 gives top exactly and alpha 0 gives under.
std::uint8_t Over(std::uint8_t top, std::uint8_t under, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((top * alpha + under * (255 - alpha) + 127) / 255);
}

// The picture enlarged zoom times on a checkerboard of 8-pixel squares, at x, y.
void DrawOnChecks(PngPicture& sheet, const PngPicture& pic, int x, int y, int zoom) {
  // Rows are written through raw pointers without the clipping that Fill does, so the enlarged
  // picture must lie wholly inside the sheet.
  const int w = pic.Width() * zoom, h = pic.Height() * zoom;
  for (int yy = 0; yy < h; ++yy) {
    const int sy = yy / zoom;
    std::uint8_t* out = sheet.RgbRow(y + yy) + 3 * x;
    const std::uint8_t* in = pic.RgbRow(sy);
    const std::uint8_t* alpha = pic.HasAlpha() ? pic.AlphaRow(sy) : nullptr;
    for (int xx = 0; xx < w; ++xx) {
      const int sx = xx / zoom;
      // Counted in enlarged pixels from the picture's corner, so the squares keep their size at
      // every zoom.
      const std::uint8_t check = ((xx / 8 + yy / 8) % 2 == 0) ? 0xCC : 0xFF;
      const std::uint8_t a = alpha != nullptr ? alpha[sx] : 255;
      for (int c = 0; c < 3; ++c) out[3 * xx + c] = Over(in[3 * sx + c], check, a);
    }
  }
}

// Needs at least one side present: without a, the pack is read from b.
std::string LabelOf(const PictureDifference& d) {
  // Appended piece by piece: GCC 12's -Wrestrict misreads "literal" + temporary at -O3.
  std::string label = "P";
  label += Dec(d.a ? d.a->pack : d.b->pack);
  label += ' ';
  label += Hex(d.id, 4);
  if (d.occurrence > 0) {
    // Occurrences count from 0 but are shown from 1, so the second picture with an ID gets #2 and
    // the first gets no suffix.
    label += '#';
    label += Dec(d.occurrence + 1);
  }
  switch (d.change) {
    case PictureDifference::Change::Added:
      return label + " ADDED";
    case PictureDifference::Change::Gone:
      return label + " GONE";
    case PictureDifference::Change::Changed:
      break;
  }
  return label + (d.moved ? " MOVED" : "");
}

}  // namespace

// The diff must have been made with keepPictures; otherwise the entries show labels over empty
// cells.
PngPicture DiffSheet(const ImageDiff& diff) {
  constexpr int Margin = 8, Gap = 6, LabelScale = 2, Width = 1200;
  const int labelHeight = LabelGlyphHeight * LabelScale + 4;
  // Shelf layout: each entry is a label over its two pictures; rows wrap at the sheet's width.
  struct Placed {
    std::size_t k;
    int x, y, zoom, cellW, cellH;
  };
  std::vector<Placed> placed;
  // A heading says which side is which.
  const std::string heading = "EACH PICTURE BEFORE, THEN AFTER";
  int x = Margin, y = Margin + labelHeight + Margin, rowHeight = 0, widest = 0;
  std::size_t left = 0;
  for (std::size_t k = 0; k < diff.pictures.size(); ++k) {
    const PictureDifference& d = diff.pictures[k];
    const int w = std::max(d.before.Width(), d.after.Width());
    const int h = std::max(d.before.Height(), d.after.Height());
    // The largest zoom up to 4 that keeps the longer side within 128 pixels: 40 gives 3 (120 fits,
    // 160 does not), and anything over 64 stays at 1.
    int zoom = 1;
    while (zoom < 4 && std::max(w, h) * (zoom + 1) <= 128) ++zoom;
    const int cellW = std::max(w * zoom, 16), cellH = std::max(h * zoom, 16);
    const int entryW = std::max(2 * cellW + Gap, LabelWidth(LabelOf(d), LabelScale));
    const int entryH = labelHeight + cellH;
    // The first test keeps an entry wider than the sheet from wrapping off a shelf that is still
    // empty; it stays there and widens the sheet instead.
    if (x > Margin && x + entryW > Width) {
      x = Margin;
      y += rowHeight + Margin;
      rowHeight = 0;
    }
    // Tested before the entry is placed, with room for the closing line. The first entry over the
    // limit ends the layout: stopping at k = 7 of 10 leaves 3 undrawn, even if a later one were
    // small enough.
    const std::uint64_t height = static_cast<std::uint64_t>(y + entryH + Margin + labelHeight);
    if (height * static_cast<std::uint64_t>(std::max(Width, x + entryW + Margin)) >
        MaxSheetPixels) {
      left = diff.pictures.size() - k;
      break;
    }
    placed.push_back({k, x, y, zoom, cellW, cellH});
    x += entryW + Margin * 2;
    // x already includes the space after the entry, which becomes the right margin.
    widest = std::max(widest, x);
    rowHeight = std::max(rowHeight, entryH);
  }
  const int height = y + rowHeight + Margin + (left > 0 ? labelHeight + Margin : 0);
  PngPicture sheet;
  sheet.Reset(std::max(widest, LabelWidth(heading, LabelScale) + 2 * Margin),
              std::max(height, 2 * Margin));
  Fill(sheet, 0, 0, sheet.Width(), sheet.Height(), Paper);
  DrawLabel(sheet, Margin, Margin, heading, Rgb(0x75, 0x75, 0x75), LabelScale);
  for (const Placed& p : placed) {
    const PictureDifference& d = diff.pictures[p.k];
    DrawLabel(sheet, p.x, p.y, LabelOf(d), Ink, LabelScale);
    const int top = p.y + labelHeight;
    // An empty cell stands for a side that has no picture.
    Fill(sheet, p.x, top, p.cellW, p.cellH, Rgb(0xEE, 0xEE, 0xEE));
    Fill(sheet, p.x + p.cellW + Gap, top, p.cellW, p.cellH, Rgb(0xEE, 0xEE, 0xEE));
    if (d.before.Width() > 0) DrawOnChecks(sheet, d.before, p.x, top, p.zoom);
    if (d.after.Width() > 0) DrawOnChecks(sheet, d.after, p.x + p.cellW + Gap, top, p.zoom);
  }
  if (left > 0) {
    DrawLabel(sheet, Margin, height - labelHeight - Margin + 2,
              Dec64(left) + (left == 1 ? " MORE PICTURE NOT DRAWN" : " MORE PICTURES NOT DRAWN"),
              Ink, LabelScale);
  }
  return sheet;
}

namespace {

// How a kind shows in the strip, and which wins a pixel it shares with another.
struct KindLook {
  std::uint32_t colour;
  // The higher number wins. Erased ranks below Other so that a cell only partly free does not look
  // free.
  int priority;
};
KindLook LookOf(MapKind k, std::uint32_t pack) {
  switch (k) {
    case MapKind::Pictures:
      // Packs alternate between two shades by parity, so that packs with consecutive indices can
      // be told apart.
      return {pack % 2 == 0 ? Rgb(0x42, 0x85, 0xF4) : Rgb(0x1A, 0x4F, 0xA8), 3};
    case MapKind::PackTable:
      return {Rgb(0xE5, 0x39, 0x35), 6};
    case MapKind::PackTables:
      return {Rgb(0xFB, 0x8C, 0x00), 5};
    case MapKind::MenuData:
      return {Rgb(0x8E, 0x24, 0xAA), 4};
    case MapKind::Erased:
      return {Rgb(0x66, 0xBB, 0x6A), 1};
    case MapKind::Other:
      return {Rgb(0xB0, 0xB0, 0xB0), 2};
    case MapKind::Unloaded:
      return {Rgb(0x42, 0x42, 0x42), 0};
  }
  return {Paper, 0};
}

}  // namespace

PngPicture MapStrip(const FlashMap& map) {
  constexpr std::uint64_t RowBytes = 64 * 1024, CellBytes = 128;
  constexpr int Cells = static_cast<int>(RowBytes / CellBytes), RowHeight = 2, Left = 60,
                Margin = 8;
  // Rounded up, so 65537 bytes take two rows; an empty file still gets one.
  const std::uint64_t rows = std::max<std::uint64_t>(1, (map.size + RowBytes - 1) / RowBytes);
  const std::uint64_t cells = rows * Cells;
  std::vector<std::uint32_t> colour(cells, Paper);
  // Starts below the lowest priority, 0, so that any kind can claim a cell. Cells that no region
  // reaches keep the paper colour.
  std::vector<int> priority(cells, -1);
  for (const MapRegion& r : map.regions) {
    const KindLook look = LookOf(r.kind, r.pack);
    // Visits every cell the region touches, even in part: bytes 100 to 300 touch cells 0, 1 and 2.
    // On equal priority the earlier region keeps the cell.
    for (std::uint64_t c = r.start / CellBytes; c < cells && c * CellBytes < r.end; ++c) {
      if (look.priority > priority[c]) {
        priority[c] = look.priority;
        colour[c] = look.colour;
      }
    }
  }
  // Counts the kinds by the same test the legend loop uses to skip one, so the height reserved
  // matches the lines drawn.
  const int legendRows = static_cast<int>(
      std::count_if(map.totals.begin(), map.totals.end(), [](std::uint64_t n) { return n > 0; }));
  const int stripHeight = static_cast<int>(rows) * RowHeight;
  const int height = Margin + stripHeight + Margin + legendRows * 12 + Margin;
  const int width = Left + Cells + Margin;
  // Multiplied in 64 bits, and checked before the strip is given its size.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MaxSheetPixels) {
    throw QuillError("The image is too large to draw: " + Dec64(rows) + " rows of 64 KiB");
  }
  PngPicture strip;
  strip.Reset(width, height);
  Fill(strip, 0, 0, width, height, Paper);
  for (std::uint64_t row = 0; row < rows; ++row) {
    const int y = Margin + static_cast<int>(row) * RowHeight;
    for (int c = 0; c < Cells; ++c) {
      Fill(strip, Left + c, y, 1, RowHeight, colour[row * Cells + static_cast<std::uint64_t>(c)]);
    }
    // One address per 16 rows, which is every 1 MiB or 32 pixels, leaves room for the text between
    // labels.
    if (row % 16 == 0) {
      DrawLabel(strip, 4, y, Hex(static_cast<std::uint32_t>(map.base + row * RowBytes), 8), Ink);
    }
  }
  int y = Margin + stripHeight + Margin;
  for (std::size_t k = 0; k < MapKindCount; ++k) {
    // Relies on the enumerators running from 0 without gaps, in the order that indexes totals.
    const MapKind kind = static_cast<MapKind>(k);
    if (map.totals[k] == 0) continue;
    Fill(strip, Left, y, 10, 8, LookOf(kind, 0).colour);
    // The right half of the swatch takes the odd packs' shade, so the legend shows both.
    if (kind == MapKind::Pictures) Fill(strip, Left + 5, y, 5, 8, LookOf(kind, 1).colour);
    // Avoids dividing by zero for an empty file.
    const std::uint64_t total = std::max<std::uint64_t>(map.size, 1);
    // Tenths of a percent, rounded to nearest: 1234 of 10000 bytes gives 1239000 / 10000 = 123,
    // printed as 12.3%.
    const std::uint64_t tenths = (map.totals[k] * 1000 + total / 2) / total;
    DrawLabel(strip, Left + 16, y,
              std::string(MapKindName(kind)) + " " + Dec64(map.totals[k]) + " BYTES " +
                  Dec64(tenths / 10) + "." + Dec64(tenths % 10) + "%",
              Ink);
    y += 12;
  }
  return strip;
}

}  // namespace quill
