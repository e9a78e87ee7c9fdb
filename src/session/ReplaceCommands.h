// The window's commands for changing pictures in the loaded image: "Load RAW" that keeps the
// file for saving, "Replace picture..." of a grid row, "Save image as..." and "Save patch as...".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "replace/ImageEditor.h"

namespace quill {

struct Session;
class ImageEditor;

// "Load RAW" for a window that can change pictures: reads the whole file, keeps it with its
// path for saving (every earlier change is dropped), loads and discovers as LoadRaw does.
// A cancelled dialog (nothing) runs discovery again and keeps the file and its changes. A file
// too large to keep whole loads as LoadRaw loads it, and its pictures cannot be changed.
void LoadRawKeepingFile(Session& s, const std::optional<std::string>& path);

struct ReplacePictureResult {
  enum class Status {
    Cancelled,       // no PNG chosen: nothing happened
    Replaced,        // the picture changed; the pack is listed again and the row shown
    TooManyColours,  // nothing changed: offer fitting by colours (options.fit or colours)
    DoesNotFit,      // nothing changed: offer fitting by colours, erased space, or cancel
  };
  Status status = Status::Cancelled;
  std::string message;             // one line saying what happened or what is wrong
  int pictureColours = 0;          // distinct colours of the PNG, up to 257
  std::uint32_t encodedBytes = 0;  // the new picture encoded as it would be placed
  std::uint32_t placeBytes = 0;    // its place (grid column 9)
  std::uint32_t roomBytes = 0;     // what its place can take without touching another picture
  std::optional<int> fitColours;   // DoesNotFit: the largest colour count that fits the place
  std::optional<std::uint32_t> freeAddress;  // DoesNotFit: where erased space would take it
  // Replaced:
  std::uint32_t address = 0;  // where the picture now starts
  bool moved = false;         // its offset was rewritten
  int colours = 0;            // colours of the encoded picture
  int reducedTo = 0;          // the colour count it was reduced to, 0 when not reduced
  int quality = 100;          // the quality of what was written (Quality.h)
  // Pictures that look different now though they were not replaced.
  std::vector<SideEffect> sideEffects;
};

// A reason of the replace layer in the window's terms: its menus and the choices its replace
// dialog offers.
std::string WindowReasonText(const ReplaceReason& r);

// The pack the grid lists, as the image editor numbers packs. Raises a message when the grid
// lists none whose pictures can be changed.
std::uint32_t ListedPack(const Session& s, const ImageEditor& editor);

// "Replace picture...": the picture of grid row `row` of the listed pack replaced by the PNG
// that the dialog chose (nothing: cancelled) under options, in the image in memory. Raises a
// message when no file is kept (load it with LoadRawKeepingFile), the row lists no picture,
// the PNG cannot be read, or options.at cannot take the picture.
ReplacePictureResult ReplaceRowPicture(Session& s, int row, const std::optional<std::string>& path,
                                       const ReplaceOptions& options = {});

// The same in two steps, so that the slow one (reading the PNG, reducing its colours,
// encoding it) can run on another thread: planning picture index of pack under options reads
// only the editor and the PNG; its result's status is Replaced when the plan can be applied.
// Applying then changes the image in memory (nothing for another status) and lists the pack
// again with grid row `row` shown; the editor must not have changed in between.
struct PlannedReplacement {
  ReplacePlan plan;
  ReplacePictureResult result;
};
PlannedReplacement PlanPictureReplacement(const ImageEditor& editor, std::uint32_t pack,
                                          std::uint32_t index, const std::string& path,
                                          const ReplaceOptions& options);
ReplacePictureResult ApplyPictureReplacement(Session& s, int row,
                                             const PlannedReplacement& planned);

// "Save image as...": the whole loaded file with every change since loading, checked before it
// takes the chosen name; the loaded file's own path is refused. Nothing: cancelled.
void SaveChangedImage(Session& s, const std::optional<std::string>& path);
// Its writing and checking, which reads only the editor (another thread may run it while the
// session is read).
void WriteImageAs(const ImageEditor& editor, const std::string& path);
// "Save patch as...": the changes since loading as a patch text. Nothing: cancelled.
void SaveChangedPatch(Session& s, const std::optional<std::string>& path);

// True while changes are not saved in either form: the window's caption shows a '*' and a
// load or close asks first.
bool HasUnsavedChanges(const Session& s);
// The changes as they stand are saved (in either form).
void MarkSaved(Session& s);
// After undo, redo or a revert: unsaved unless the changes are as they were last saved.
void NoteChanges(Session& s);

}  // namespace quill
