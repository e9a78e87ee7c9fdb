// The window's export commands: the pictures of grid rows decoded again and saved as PNG.
#pragma once

#include <string>
#include <vector>

namespace quill {

struct Session;

// Decodes the picture of a grid row and saves it as folder + column 0 + ".png".
// Returns the path written.
std::string ExportPicture(Session& s, int row, const std::string& folder);
// "Save as PNG": the current row.
std::string SaveasPNG2Click(Session& s, const std::string& folder);
// "Save ALL as PNG": rows 1 to row count - 2, with the progress bar. Files written before a
// failing row stay; the paths written are returned through written.
void SaveALLasPNG1Click(Session& s, const std::string& folder,
                        std::vector<std::string>* written = nullptr);

}  // namespace quill
