// What the pictures of the listed pack occupy where their listed size says something else.
// The grid's IMG_sz is the gap from a picture's start to the next picture's start in list
// order, which is what the command line's listing keeps; once a picture has been moved, or
// when the gap runs over other pictures, that gap is not the picture's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quill {

struct Session;

struct OccupiedSize {
  int row = 0;                    // the grid row
  std::uint32_t bytes = 0;        // what decoding the picture reads, within its place
  std::uint32_t listedBytes = 0;  // the grid's size: the gap to the next picture's start
  std::uint32_t start = 0;        // where the picture begins now
  // Where the picture began in the file as loaded, when a change moved it.
  std::optional<std::uint32_t> movedFrom;
  bool spansOthers = false;  // the listed gap holds the start of another picture
};

// The rows of the listed pack whose picture was moved, or whose listed gap spans other
// pictures and is not what the picture occupies, in row order. Empty when no file is kept for
// changing pictures.
std::vector<OccupiedSize> RowsWithOtherSize(const Session& s);

}  // namespace quill
