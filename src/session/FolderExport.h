// Saving where the user chooses: one picture under a chosen file name, the listed pictures of
// the current pack into a chosen folder, and every pack into a folder of its own named as the
// command-line export names it. Missing folders are created.
#pragma once

#include <string>
#include <vector>

#include "session/ExportCommands.h"

namespace quill {

struct Session;

// What a run saved so far; a run that fails part way raises with these counts kept.
struct SavedCount {
  int pictures = 0;
  int packs = 0;
  std::vector<ExportSummary::Skipped> skipped;  // pictures that cannot be saved, and packs
                                                // that cannot be listed
  bool cancelled = false;                       // the run was stopped by Session::cancel
};

// Decodes the picture of row and saves it as path. Raises the conversion message for a row
// without an address.
void SavePictureAs(Session& s, int row, const std::string& path);

// "Save ALL as PNG" into folder, which is created when missing; pictures that cannot be saved
// are skipped and named in saved.
void SaveListedPicturesTo(Session& s, const std::string& folder, SavedCount& saved);

// Every pack with a name, listed in turn and saved into folder/JJ_name/ on every core, with the
// folder's manifest (imageName: the image file's name, for it); a pack that cannot be listed is
// left out and named in saved. Afterwards, also when a pack fails, the pack that was shown is
// listed again and its current row kept.
void ExportEveryPackInto(Session& s, const std::string& folder, SavedCount& saved,
                         const std::string& imageName = "");

// folder with a trailing separator.
std::string WithSeparator(std::string folder);

}  // namespace quill
