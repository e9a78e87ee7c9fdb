// The window's catalogue commands: "Load RAW" with its discovery, the choice of a pack tab
// with its listing, and the selection of a grid row.
#pragma once

#include <optional>
#include <string>

namespace quill {

struct Session;

// "Load RAW": path is what the RAW open dialog chose; nothing for a cancelled dialog, after
// which discovery runs again over the image as it is. Raises a message when the file cannot
// be read (nothing changes) or when discovery cannot go on (the labels written so far stay).
void LoadRaw(Session& s, const std::optional<std::string>& path);
// Discovery alone, over the image as it is now: labels, tab captions, then pack 0 listed.
void DiscoverPackTable(Session& s);
// The first part of that: the labels and the tab captions, with the tabs shown and tab 0
// active, but pack 0 not yet selected or listed.
void ShowPackTable(Session& s);

// Reads the descriptor of the active tab's pack into CurrentPack. Raises a message when the
// descriptor has no marker; CurrentPack is unchanged then.
void SelectPack(Session& s);
// Lists the pictures of CurrentPack into the grid, then shows the current row's picture again
// when the pack holds palette pictures of the 0x17 layout. Raises a message, before anything
// changes, when the count is below 2 or the tables or pictures lie outside the image.
void ListPictures(Session& s);
// The user picked tab index; an empty caption does nothing.
void ChoosePack(Session& s, int index);
// The user selected a row: shows its picture when column 8 holds an address.
void SelectPictureRow(Session& s, int row);
// ShowPicture of the current row when its column 8 is not empty.
void ReshowCurrentRow(Session& s);

}  // namespace quill
