// Where pictures are saved: the fixed export folder, and the layout of an export of every
// pack (one folder per pack, named after its index and name).
#pragma once

#include <string>

namespace quill {

// The folder pictures and scratch files go to: "c:\pic\" on Windows, ~/pic/ elsewhere,
// with a trailing separator. The tool never creates it.
std::string ExportFolder();

// The folder name of pack index in an export of every pack: the two-digit index, "_", and
// the name with every byte but ASCII letters, digits, "_", "-" and "." replaced by "_".
// Since it begins with the index, no pack name can lead outside the export's folder; it is
// cut at 255 bytes, the file systems' limit for a name.
std::string PackFolderName(int index, const std::string& name);

// Creates the folder and its parents where missing (the command-line program's output
// folders; the export folder itself is never created). Raises "Cannot create folder <path>:
// <reason>".
void CreateFolder(const std::string& path);

}  // namespace quill
