/*
 * Turns what a user types or picks into pictures and grid rows, reading a session and changing
 * nothing in it. FindPicture works on the image's layout, so it reaches packs that are not listed.
 * The other functions work on the texts of the grid cells: BrowseRows takes the listed rows,
 * filters them by the words KindName and SizeName give, and then sorts them. ListedKinds and
 * ListedSizes gather those same words, so their entries can be handed back as filter values.
 */
#include "session/GridBrowse.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "base/Error.h"
#include "base/Text.h"
#include "replace/ImageLayout.h"
#include "session/CurrentRow.h"
#include "session/Session.h"

namespace quill {

namespace {

// Reads a cell as a decimal number; an empty text or one with a non-digit gives 0, which puts its
// row last where the largest comes first.
std::uint32_t Number(const std::string& text) {
  std::uint32_t n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 1000000000u) return 0;
  }
  return n;
}

// Ascending row order matters here: the stable sorts in BrowseRows fall back on it for ties.
std::vector<int> ListedRowsOf(const Session& s) {
  std::vector<int> rows;
  for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
    if (IsListedRow(s, row)) rows.push_back(row);
  }
  return rows;
}

std::uint64_t Pixels(const Session& s, int row) {
  // Widening the first factor makes the product 64-bit, so large sides cannot wrap it.
  return std::uint64_t{Number(s.grid.Cell(GridColumn::Xsz, row))} *
         Number(s.grid.Cell(GridColumn::Ysz, row));
}

}  // namespace

PictureLocation FindPicture(const Session& s, const std::string& text) {
  std::string t;
  for (char c : text) {
    // Blanks inside the text go too, so "44 00 20 50" reads as 44002050. The cast is needed
    // because isspace is undefined for negative char values.
    if (!std::isspace(static_cast<unsigned char>(c))) t += c;
  }
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  // With only 1 to 8 hex digits let through, stoul below cannot throw and its value fits 32 bits.
  const bool hex = !t.empty() && t.size() <= 8 && std::all_of(t.begin(), t.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (!hex) {
    throw QuillError("\"" + text +
                     "\" is neither a picture ID (up to 4 hex digits, such as 01A2) " +
                     "nor an address (up to 8 hex digits, such as 44002050)");
  }
  const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(t, nullptr, 16));
  if (s.packTable == 0) throw QuillError("There are no pictures to go to: open an image first");
  const ImageLayout layout = ReadImageLayout(s.image);
  const int packs = static_cast<int>(layout.packs.size());
  // The digits typed decide, not the value: "1A2" is an ID, while "000001A2" is an address.
  if (t.size() <= 4) {
    // The listed pack first, then every pack in turn.
    std::vector<int> order{s.activeTab};
    for (int j = 0; j < packs; ++j) {
      if (j != s.activeTab) order.push_back(j);
    }
    for (int j : order) {
      // This also covers an active tab that is no pack of this layout, and packs that have no
      // listing.
      if (j < 0 || j >= packs || !layout.packs[static_cast<std::size_t>(j)]) continue;
      for (const PictureEntry& e : layout.packs[static_cast<std::size_t>(j)]->list.pictures) {
        // Grid row 0 holds the titles, so index 0 is row 1. When an ID occurs twice in a pack, its
        // first picture wins.
        if (e.id == value) return {j, static_cast<int>(e.index) + 1};
      }
    }
    throw QuillError("No pack has a picture with the ID " + Hex(value, 4));
  }
  // The picture whose bytes hold the address; else the one whose place does (the gap up to
  // the next picture), the smallest such place.
  std::optional<PictureLocation> inPlace;
  std::uint32_t placeBytes = 0;
  for (int j = 0; j < packs; ++j) {
    const auto& pack = layout.packs[static_cast<std::size_t>(j)];
    if (!pack) continue;
    for (const PictureEntry& e : pack->list.pictures) {
      const PictureLocation at{j, static_cast<int>(e.index) + 1};
      // At least one byte, so that a picture's own start address finds it even when its occupied
      // count is 0.
      const std::uint32_t bytes = std::max<std::uint32_t>(pack->occupied[e.index], 1);
      // The subtraction is unsigned: an address below the start wraps to a huge number and fails.
      // With start 44002000 and 0x60 bytes, 44002050 gives 0x50 and matches.
      if (value - e.start < bytes) return at;
      if (value - e.start < e.size && (!inPlace || e.size < placeBytes)) {
        inPlace = at;
        placeBytes = e.size;
      }
    }
  }
  if (inPlace) return *inPlace;
  throw QuillError("No picture's bytes hold the address " + Hex(value, 8));
}

std::string KindName(const Session& s, int row) {
  const std::string type = s.grid.Cell(GridColumn::Type, row);
  // Must come before the hex parse, which would read the "b" of "b/w" as 0x0B and call it
  // "Palette".
  if (type == "b/w") return "Mono";
  if (type.empty()) return {};
  const auto kind = static_cast<std::uint32_t>(std::strtoul(type.c_str(), nullptr, 16));
  if (kind == 0x0F) return "True colour";
  // Only the low four bits count here, so "1E" and "0E" are both run-length, while true colour
  // needs the whole byte to be 0F.
  if ((kind & 0x0F) == 0x0E) return "Run-length palette";
  return "Palette";
}

std::string SizeName(const Session& s, int row) {
  return s.grid.Cell(GridColumn::Xsz, row) + "x" + s.grid.Cell(GridColumn::Ysz, row);
}

std::vector<int> BrowseRows(const Session& s, GridSort sort, const GridFilter& filter) {
  std::vector<int> rows;
  for (int row : ListedRowsOf(s)) {
    if (!filter.kind.empty() && KindName(s, row) != filter.kind) continue;
    if (!filter.size.empty() && SizeName(s, row) != filter.size) continue;
    rows.push_back(row);
  }
  switch (sort) {
    case GridSort::Listing:
      break;
    case GridSort::Size:
      std::stable_sort(rows.begin(), rows.end(),
                       [&](int a, int b) { return Pixels(s, a) > Pixels(s, b); });
      break;
    case GridSort::Bytes:
      std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        return Number(s.grid.Cell(GridColumn::Size, a)) > Number(s.grid.Cell(GridColumn::Size, b));
      });
      break;
    // Compares the words, so the order is alphabetical: Mono, Palette, Run-length palette, True
    // colour.
    case GridSort::Kind:
      std::stable_sort(rows.begin(), rows.end(),
                       [&](int a, int b) { return KindName(s, a) < KindName(s, b); });
      break;
  }
  return rows;
}

std::vector<std::string> ListedKinds(const Session& s) {
  std::vector<std::string> kinds;
  for (int row : ListedRowsOf(s)) {
    const std::string k = KindName(s, row);
    if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
  }
  return kinds;
}

std::vector<std::string> ListedSizes(const Session& s) {
  std::vector<std::string> sizes;
  // Sorting by pixels first puts the largest size in front; 16x8 and 8x16 both have 128 pixels and
  // keep their listing order.
  for (int row : BrowseRows(s, GridSort::Size, {})) {
    const std::string z = SizeName(s, row);
    if (std::find(sizes.begin(), sizes.end(), z) == sizes.end()) sizes.push_back(z);
  }
  return sizes;
}

}  // namespace quill
