// Importing a folder laid out as an export of every pack writes it: the PNGs the user edited
// replace their pictures, all planned together into their places and free space.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "replace/ImageEditor.h"

namespace quill {

struct Session;

struct ImportOptions {
  ReplaceOptions replace;  // colours, fit, free, kind, dither, floor (at is not used)
  // Places every picture that can be placed and lists the rest; without it, a picture that
  // cannot be placed stops the import and nothing changes.
  bool keepGoing = false;
  // A picture changed in the image since the export whose PNG was edited too takes the PNG;
  // without it, such a conflict is listed and the picture left as it is.
  bool overwriteChanged = false;
};

struct ImportResult {
  struct Replaced {
    std::uint32_t pack = 0, index = 0;
    std::uint16_t id = 0;
    std::string file;  // "JJ_name/ID.png", as the folder has it
    std::uint32_t address = 0;
    bool moved = false;
    std::uint32_t encodedBytes = 0;
    PictureKind kind = PictureKind::RlePalette;
    int colours = 0;  // of the encoded picture (0 for 24-bit colour)
    int reducedTo = 0;
    int quality = 100;
    double psnr = 0;
    bool exact = true;
    bool belowFloor = false;
    std::string kindNote, ditherNote;
  };
  // An edited picture that could not be placed (or read), with why and what would help.
  struct Refused {
    std::string file;
    std::uint32_t pack = 0, index = 0;
    std::uint16_t id = 0;
    ReplaceReason reason;  // problem Unreadable: reason.message says what is wrong
  };
  // A picture changed both in the image since the export and in its PNG.
  struct Conflict {
    std::string file;
    std::uint32_t pack = 0, index = 0;
    std::uint16_t id = 0;
  };
  std::vector<Replaced> replaced;
  std::vector<Refused> refused;
  std::vector<Conflict> conflicts;
  // PNGs as exported whose pictures changed in the image since: left as the image has them.
  std::vector<std::string> changedInImage;
  int unchanged = 0;                 // PNGs with the pixels the picture has (or had when exported)
  std::vector<std::string> skipped;  // names that stand for no listed picture, in folder order
  bool manifestUsed = false;         // the folder's manifest told what was edited
  std::string manifestNote;          // why the folder's manifest was not used, when it was not
  std::vector<SideEffect> sideEffects;
};

// Without keepGoing, when some edited pictures cannot be placed: nothing changed; the result
// lists every refusal, and placeable says how many keepGoing would place.
class ImportRefused : public QuillError {
 public:
  ImportRefused(ImportResult result, std::size_t placeable);
  const ImportResult& Result() const { return result_; }
  std::size_t Placeable() const { return placeable_; }

 private:
  ImportResult result_;
  std::size_t placeable_;
};

// Replaces, in the loaded image, the pictures whose PNGs in dir (laid out as export --all
// writes it) were edited. With the folder's manifest, a PNG counts as edited when its pixels
// differ from the picture the export saved; without one, when they differ from what the picture
// decodes to now. Pictures are decoded in the export's own order, so that the shared palette
// carries over as it does there; a PNG stands for the last listed picture of its ID.
// beforePack(folder) runs as each pack's PNGs are compared, planning(progress) as the edited
// pictures are worked out. Raises ImportRefused (nothing changed) as above, a message for a
// folder or manifest that cannot be read; ReplaceCancelled when options.replace.cancel is set.
ImportResult ImportExportFolder(Session& s, const std::string& dir, const ImportOptions& options,
                                const std::function<void(const std::string&)>& beforePack,
                                const std::function<void(const PlanProgress&)>& planning = {});

}  // namespace quill
