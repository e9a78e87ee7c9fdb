/*
 * Reads the frames off the grid's cells alone: in a pack tab whose caption begins with ANI each
 * listed row is a frame, otherwise the run grows both ways from the given row.
 */
#include "session/Animation.h"

#include <cstdlib>

#include "session/CurrentRow.h"
#include "session/Session.h"

namespace quill {

namespace {

unsigned long Id(const Session& s, int row) {
  return std::strtoul(s.grid.Cell(GridColumn::Id, row).c_str(), nullptr, 16);
}

bool SameSize(const Session& s, int a, int b) {
  return s.grid.Cell(GridColumn::Xsz, a) == s.grid.Cell(GridColumn::Xsz, b) &&
         s.grid.Cell(GridColumn::Ysz, a) == s.grid.Cell(GridColumn::Ysz, b);
}

}  // namespace

std::vector<int> AnimationFrames(const Session& s, int row) {
  std::vector<int> frames;
  if (!IsListedRow(s, row)) return frames;
  if (s.ActiveTabCaption().rfind("ANI", 0) == 0) {
    for (int r = 1; r <= s.grid.RowCount() - 2; ++r) {
      if (IsListedRow(s, r)) frames.push_back(r);
    }
  } else {
    // Links neighbours only upwards by one in ID: with IDs 0201, 0202 and 0204 the third row stays
    // out. IsListedRow also ends the walk at the grid's last listed row.
    auto linked = [&](int a, int b) {
      return IsListedRow(s, a) && IsListedRow(s, b) && Id(s, b) == Id(s, a) + 1 &&
             SameSize(s, a, b);
    };
    int first = row;
    while (first > 1 && linked(first - 1, first)) --first;
    int last = row;
    while (linked(last, last + 1)) ++last;
    for (int r = first; r <= last; ++r) frames.push_back(r);
  }
  if (frames.size() < 2) frames.clear();
  return frames;
}

}  // namespace quill
