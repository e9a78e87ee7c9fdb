// The chosen pack's descriptor and its picture list in the grid, and the grid's selection.
#pragma once

#include <cstdint>

namespace quill {

struct Session;

inline constexpr std::uint32_t DescriptorMarker = 72;

// Reads the descriptor of the active tab's pack into CurrentPack. Raises a message when the
// descriptor has no marker; CurrentPack is unchanged then.
void SelectPack(Session& s);
// Lists the pictures of CurrentPack into the grid, then shows the current row's picture again
// when the pack holds palette pictures of the 0x17 layout. Raises a message, before anything
// changes, when the count is below 2 or the tables or pictures lie outside the image.
void ListPictures(Session& s);
// The user picked tab index; an empty caption does nothing.
void PageControl2Change(Session& s, int index);
// The user selected a row: shows its picture when column 8 holds an address.
void StringGrid1SelectCell(Session& s, int row);
// ShowPicture of the current row when its column 8 is not empty.
void ReshowCurrentRow(Session& s);

}  // namespace quill
