/*
 * Works out what a replacement would give without placing it, and keeps undo steps as pairs of
 * whole editor states taken around a command. Record runs the command and stores a step only when
 * the change segments differ. Undo and Redo move that step between two stacks and hand one of its
 * states to Put, which restores the image and then lists the pack again. Revert goes through
 * Record, so it can be undone like other commands. Steps count only while the session still holds
 * the editor they were taken with.
 */
#include "session/ChangeHistory.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/Error.h"
#include "base/Text.h"
#include "export/Encoder.h"
#include "replace/Quality.h"
#include "replace/Quantise.h"
#include "session/CatalogueCommands.h"
#include "session/CurrentRow.h"
#include "session/ReplaceCommands.h"
#include "session/Session.h"

namespace quill {

namespace {

const ImageEditor& KeptEditor(const Session& s) {
  if (!s.imageEditor) {
    throw QuillError("No image file is kept for changing pictures; load one with Load RAW first");
  }
  return *s.imageEditor;
}

bool SameChanges(const EditorState& a, const EditorState& b) {
  return a.changes.Segments() == b.changes.Segments();
}

// The listed pack again, with the current row's picture: after the bytes under it changed.
void ShowChangedPack(Session& s) {
  if (!s.currentPack) return;
  ListPictures(s);
  ShowCurrentRow(s);
}

}  // namespace

ReplacementPreview PreviewReplacement(const Session& s, int row, const PngPicture& picture,
                                      const ReplaceOptions& options) {
  const ImageEditor& editor = KeptEditor(s);
  const std::uint32_t pack = ListedPack(s, editor);
  // ListPictures makes count + 1 rows, so a count of 5 gives 6 rows, of which 1 to 4 list pictures
  // 0 to 3; hence row - 1 below.
  if (row < 1 || row > s.grid.RowCount() - 2) {
    throw QuillError("Row " + Dec(static_cast<std::uint32_t>(row)) + " lists no picture");
  }
  return PreviewReplacement(editor, pack, static_cast<std::uint32_t>(row - 1), picture, options);
}

ReplacementPreview PreviewReplacement(const ImageEditor& editor, std::uint32_t pack,
                                      std::uint32_t index, const PngPicture& picture,
                                      const ReplaceOptions& options) {
  const ReplacePlan plan = editor.Plan(pack, index, picture, options);
  ReplacementPreview p;
  p.fits = plan.Ok();
  p.message = WindowReasonText(plan.reason);
  p.pictureColours = plan.pictureColours;
  p.encodedBytes = plan.encodedBytes;
  p.placeBytes = plan.placeBytes;
  p.roomBytes = plan.roomBytes;
  p.problem = plan.reason.problem;
  if (!plan.Ok()) p.summary = ReasonSummary(plan.reason);
  p.fitColours = plan.reason.fitColours;
  p.freeAddress = plan.reason.freeAddress;
  p.width = picture.Width();
  p.height = picture.Height();
  PngPicture given = picture;
  given.AddAlpha();
  p.opaque = true;
  // Stops at the first row with an alpha below 255: a single pixel at 254 is enough to clear
  // opaque.
  for (int y = 0; y < given.Height() && p.opaque; ++y) {
    const std::uint8_t* alpha = given.AlphaRow(y);
    p.opaque = std::all_of(alpha, alpha + given.Width(), [](std::uint8_t a) { return a == 255; });
  }
  p.trueColour = plan.kind == PictureKind::TrueColour24;
  if (plan.Ok()) {
    p.pixels = plan.pixels;
    p.colours = plan.encoded.colours;
    p.moves = plan.moved;
  } else if (plan.reason.problem == ReplaceProblem::NoRoom) {
    // Not placed, but still worth seeing: the picture as it would be encoded.
    p.pixels = plan.pixels;
    p.colours = plan.encoded.colours;
  }
  // Without pixels nothing is measured, and quality keeps its default of 100; look at fits and
  // problem before reading it as a match.
  if (p.pixels.Width() > 0) {
    const PictureQuality q = MeasureQuality(given, p.pixels);
    p.quality = q.quality;
    if (!q.Exact()) p.psnr = q.psnr;
  }
  return p;
}

std::vector<ChangedPictureRow> ChangedPictures(const Session& s) {
  std::vector<ChangedPictureRow> rows;
  if (!s.imageEditor) return rows;
  for (const ChangedPicture& c : s.imageEditor->Pictures()) {
    ChangedPictureRow r{c.pack, c.index, c.id, c.address, {}};
    if (c.pack < s.tabCaptions.size()) r.packCaption = s.tabCaptions[c.pack];
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<int> ChangedRows(const Session& s) {
  std::vector<int> rows;
  if (!s.imageEditor || !s.currentPack) return rows;
  std::uint32_t pack = 0;
  try {
    pack = ListedPack(s, *s.imageEditor);
  } catch (const QuillError&) {
    // When the listed pack cannot be told, no row is marked and no message is raised.
    return rows;
  }
  for (const ChangedPicture& c : s.imageEditor->Pictures()) {
    const int row = static_cast<int>(c.index) + 1;
    if (c.pack == pack && IsListedRow(s, row)) rows.push_back(row);
  }
  return rows;
}

bool ChangeHistory::Current(const Session& s) const {
  // The first test matters: with no editor on either side both pointers are null and would compare
  // equal. The weak pointer leaves a replaced editor free to go, and its lock then gives null,
  // which matches no new editor.
  return s.imageEditor && s.imageEditor == editor_.lock();
}

void ChangeHistory::Record(Session& s, const std::string& what,
                           const std::function<void()>& command) {
  if (!Current(s)) {
    undo_.clear();
    redo_.clear();
    editor_ = s.imageEditor;
  }
  if (!s.imageEditor) {
    command();
    return;
  }
  ImageEditor* editor = s.imageEditor.get();
  EditorState before = editor->State();
  const bool wasChanged = s.changedSinceSave;
  try {
    command();
  } catch (...) {
    // Only when the command kept the same editor: a load replaces it and owns its outcome.
    if (s.imageEditor.get() == editor) {
      const std::exception_ptr failure = std::current_exception();
      if (!SameChanges(before, editor->State())) {
        editor->Restore(s.image, before);
        s.changedSinceSave = wasChanged;
        // Listing again can raise a message of its own; it is dropped so that the command's
        // failure is the one the caller sees.
        try {
          ShowChangedPack(s);
        } catch (const QuillError&) {
        }
      }
      std::rethrow_exception(failure);
    }
    throw;
  }
  // A command that loaded another image replaced the editor, and the state taken before belongs to
  // the old one, so no step is made; the next Record clears the stacks.
  if (s.imageEditor.get() != editor) return;
  EditorState after = editor->State();
  if (SameChanges(before, after)) return;
  undo_.push_back(Step{what, std::move(before), std::move(after)});
  // Each undone step holds a whole state without the new change, so redoing it would wipe that
  // change out.
  redo_.clear();
}

std::string ChangeHistory::UndoText(const Session& s) const {
  return Current(s) && !undo_.empty() ? undo_.back().what : std::string();
}

std::string ChangeHistory::RedoText(const Session& s) const {
  return Current(s) && !redo_.empty() ? redo_.back().what : std::string();
}

void ChangeHistory::Put(Session& s, const EditorState& state) {
  // Restore comes first because the listing reads the pictures from s.image.
  s.imageEditor->Restore(s.image, state);
  NoteChanges(s);
  ShowChangedPack(s);
}

// After commands A and B, Undo puts back B's before state and moves B to redo_; Redo then puts
// back its after state and returns it to undo_.
bool ChangeHistory::Undo(Session& s) {
  if (!Current(s) || undo_.empty()) return false;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  Put(s, step.before);
  redo_.push_back(std::move(step));
  return true;
}

bool ChangeHistory::Redo(Session& s) {
  if (!Current(s) || redo_.empty()) return false;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  Put(s, step.after);
  undo_.push_back(std::move(step));
  return true;
}

bool ChangeHistory::Revert(Session& s, std::uint32_t pack, std::uint32_t index) {
  if (!s.imageEditor) return false;
  bool reverted = false;
  std::string what = "revert of picture " + Dec(index);
  // Looked up before the revert, while the picture still counts as changed: ID 0201 gives "revert
  // of 0201".
  for (const ChangedPicture& c : s.imageEditor->Pictures()) {
    if (c.pack == pack && c.index == index) what = "revert of " + Hex(c.id, 4);
  }
  Record(s, what, [&] {
    reverted = s.imageEditor->Revert(s.image, pack, index);
    if (reverted) {
      NoteChanges(s);
      ShowChangedPack(s);
    }
  });
  return reverted;
}

}  // namespace quill
