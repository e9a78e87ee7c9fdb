// Changing pictures step by step: a new picture looked at before it is placed, the changes
// undone and redone one command at a time, and one picture's changes reverted on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/PngPicture.h"
#include "replace/ImageEditor.h"

namespace quill {

struct Session;

// How the picture of a grid row would look and what it would cost under options, worked out
// without changing anything.
struct ReplacementPreview {
  bool fits = false;               // it can be placed under options
  std::string message;             // why not, when it does not fit
  PngPicture pixels;               // what the firmware would show (empty when it does not fit)
  int pictureColours = 0;          // distinct colours of the given picture, up to 257
  int colours = 0;                 // colours of the encoded picture
  bool trueColour = false;         // encoded as 24-bit colour, which has no palette
  std::uint32_t encodedBytes = 0;  // the encoded picture
  std::uint32_t placeBytes = 0;    // its place (grid column 9)
  std::uint32_t roomBytes = 0;     // what its place can take without touching another picture
  bool moves = false;              // it would be placed elsewhere
  // How close pixels come to the given picture as a person sees it (Quality.h): its quality
  // and its PSNR in dB; nothing when they look the same.
  int quality = 100;
  std::optional<double> psnr;
  // When it does not fit as asked: the problem, said in short without the ways out (each face
  // offers its own), and the ways out the plan found.
  ReplaceProblem problem = ReplaceProblem::None;
  std::string summary;
  std::optional<int> fitColours;             // NoRoom: the most colours that fit its place
  std::optional<std::uint32_t> freeAddress;  // NoRoom: erased space that takes it as it is
  bool opaque = false;                       // no transparent pixel: 24-bit colour holds it
  int width = 0, height = 0;                 // the given picture's size
};

// Raises a message when no file is kept, the row lists no picture or the encoder refuses the
// picture.
ReplacementPreview PreviewReplacement(const Session& s, int row, const PngPicture& picture,
                                      const ReplaceOptions& options);
// The same for picture index of pack: it reads only the editor and picture, so another thread
// may run it while nothing changes them.
ReplacementPreview PreviewReplacement(const ImageEditor& editor, std::uint32_t pack,
                                      std::uint32_t index, const PngPicture& picture,
                                      const ReplaceOptions& options);
// A picture changed since loading, as the changes panel lists it.
struct ChangedPictureRow {
  std::uint32_t pack = 0;
  std::uint32_t index = 0;
  std::uint16_t id = 0;
  std::uint32_t address = 0;
  std::string packCaption;
};
// In the order the pictures were last changed.
std::vector<ChangedPictureRow> ChangedPictures(const Session& s);
// The grid rows of the listed pack whose pictures changed.
std::vector<int> ChangedRows(const Session& s);

class ChangeHistory {
 public:
  // Runs command, which may change pictures (a replacement, an import): when the changes
  // differ afterwards, that is one step to undo, named what, and whatever was undone can no
  // longer be redone. A command that raises changes nothing: what it changed is put back
  // before the message goes on.
  void Record(Session& s, const std::string& what, const std::function<void()>& command);

  // What Undo and Redo would act on ("" when nothing), for the menu.
  std::string UndoText(const Session& s) const;
  std::string RedoText(const Session& s) const;
  // Put the changes back as they were before, or after, the step; the listed pack is listed
  // again and the current row shown. False when there is nothing to do.
  bool Undo(Session& s);
  bool Redo(Session& s);
  // Undoes every change to one picture, as a step of its own. False when it has none.
  bool Revert(Session& s, std::uint32_t pack, std::uint32_t index);

 private:
  struct Step {
    std::string what;
    EditorState before, after;
  };
  // Steps belong to the editor they were taken with: a new load starts afresh.
  bool Current(const Session& s) const;
  void Put(Session& s, const EditorState& state);

  std::weak_ptr<const ImageEditor> editor_;
  std::vector<Step> undo_, redo_;
};

}  // namespace quill
