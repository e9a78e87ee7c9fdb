// Finding a way through the listed pictures: going to a picture by its ID or by an address
// in its bytes, and the grid's rows sorted and filtered by size or kind.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quill {

struct Session;

struct PictureLocation {
  int pack = 0;  // the tab
  int row = 0;   // the grid row once that pack is listed
};

// "Go to": text is a picture ID (1 to 4 hex digits), looked for in the listed pack first and
// then in every pack in tab order, or a flash address (5 to 8 hex digits), which finds the
// picture whose bytes hold it; "0x" and blanks around are allowed. Raises a message saying
// what was looked for when nothing is found or the text is neither.
PictureLocation FindPicture(const Session& s, const std::string& text);

enum class GridSort {
  Listing,  // as the pack lists them
  Size,     // by pixels (width x height), largest first
  Bytes,    // by the bytes of the picture's place, largest first
  Kind,     // by storage kind, then listing order
};

// A grid row's storage kind in words: "Mono", "True colour", "Run-length palette" or
// "Palette".
std::string KindName(const Session& s, int row);
// A grid row's size as "W×H" text ("16x16").
std::string SizeName(const Session& s, int row);

// Which rows show: an empty kind or size shows every one.
struct GridFilter {
  std::string kind;
  std::string size;
  bool Empty() const { return kind.empty() && size.empty(); }
};

// The listed rows in the order sort gives (ties keep the listing order), filtered.
std::vector<int> BrowseRows(const Session& s, GridSort sort, const GridFilter& filter);
// The kinds and the sizes the listed rows have, each once, in the order first seen; sizes
// from the largest.
std::vector<std::string> ListedKinds(const Session& s);
std::vector<std::string> ListedSizes(const Session& s);

}  // namespace quill
