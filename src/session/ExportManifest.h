// The record an export of every pack leaves in its folder: which image it came from, and for
// each file the picture it holds with a hash of its pixels. An import of the folder later
// tells by it the pictures the user edited from those that changed in the image since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill {

class FirmwareImage;

// The manifest's file name in the export's folder; it is not one of the export's files.
inline constexpr const char* ExportManifestName = "quillrake-export.json";

struct ManifestImage {
  std::string file;      // the image file's name, without its folder ("" when unknown)
  std::string firmware;  // its firmware name, as the window shows it
  std::uint32_t base = 0;
  std::uint64_t bytes = 0;  // the bytes loading read (and any written after them)
  std::uint64_t hash = 0;   // a hash of those bytes (FNV-1a)
};

struct ManifestPicture {
  std::string file;  // relative to the folder: "JJ_name/ID.png"
  std::uint32_t pack = 0;
  std::uint32_t index = 0;  // its position in the pack
  std::uint16_t id = 0;
  std::uint32_t address = 0;
  std::uint64_t pixels = 0;  // VisiblePixelHash of the picture saved
};

struct ExportManifest {
  ManifestImage image;
  std::vector<ManifestPicture> pictures;  // one per file, the picture saved last under it
};

// The loaded image's identity, with the firmware name the window shows.
ManifestImage IdentifyImage(const FirmwareImage& image, const std::string& firmware,
                            const std::string& fileName);

// The manifest as a JSON document (ASCII; texts from the firmware escaped), the same on every
// system.
std::string ManifestText(const ExportManifest& manifest);
// Writes it into folder (which ends with a separator) atomically.
void WriteExportManifest(const std::string& folder, const ExportManifest& manifest);
// The manifest of folder (which ends with a separator), or nothing when it holds none. Raises
// "<path> is not an export manifest (<why>)" for a file of that name that cannot be read as
// one.
std::optional<ExportManifest> ReadExportManifest(const std::string& folder);

}  // namespace quill
