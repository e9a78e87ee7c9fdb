// Saving where the user chooses: one picture under a chosen file name, the listed pictures of
// the current pack into a chosen folder, and every pack into a folder of its own named as the
// command-line export names it. Missing folders are created.
#pragma once

#include <string>

namespace quill {

struct Session;

// What a run saved so far; a run that fails part way raises with these counts kept.
struct SavedCount {
  int pictures = 0;
  int packs = 0;
};

// Decodes the picture of row and saves it as path. Raises the conversion message for a row
// without an address.
void SavePictureAs(Session& s, int row, const std::string& path);

// "Save ALL as PNG" into folder, which is created when missing.
void SaveListedPicturesTo(Session& s, const std::string& folder, SavedCount& saved);

// Every pack with a name, listed in turn and saved into folder/JJ_name/. Afterwards, also
// when a pack fails, the pack that was shown is listed again and its current row kept.
void ExportEveryPack(Session& s, const std::string& folder, SavedCount& saved);

// Creates folder and the folders above it. Raises "Cannot create folder <path>: <reason>".
void CreateFolder(const std::string& folder);

// folder with a trailing separator.
std::string WithSeparator(std::string folder);

}  // namespace quill
