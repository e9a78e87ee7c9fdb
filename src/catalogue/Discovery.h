// "Load RAW": loads an image, finds the pack table by its anchor pack, fills the labels and
// the pack tabs, and lists the first pack.
#pragma once

#include <optional>
#include <string>

namespace quill {

struct Session;

inline constexpr const char* AnchorPackName = "ICON_16BIT_V2";

// path is what the RAW open dialog chose; nothing for a cancelled dialog, after which
// discovery runs again over the image as it is. Raises a message when the file cannot be
// read (nothing changes) or when discovery cannot go on (the labels written so far stay).
void LoadFF1Click(Session& s, const std::optional<std::string>& path);

// Discovery alone, over the image as it is now.
void DiscoverPackTable(Session& s);

}  // namespace quill
