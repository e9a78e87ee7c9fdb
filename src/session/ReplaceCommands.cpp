/*
 * Replaces pictures in the loaded image and saves the outcome. Planning reads a PNG and the editor
 * and yields a plan with a status; applying writes that plan into the session's image, lists the
 * pack again and shows the row. Both rest on the ImageEditor that loading stores in the session,
 * so a load that keeps the file has to come first. The unsaved flag and the last saved segments
 * move together: loading clears both, applying sets the flag, and saving records the segments
 * against which undo and redo are later compared.
 */
#include "session/ReplaceCommands.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Text.h"
#include "export/ExportFolder.h"
#include "picture/PngPicture.h"
#include "session/CatalogueCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace quill {

namespace {

// The reference is to the editor the session holds now; loading resets that pointer, so fetch it
// anew rather than keep it across a load.
ImageEditor& Editor(Session& s) {
  if (!s.imageEditor) {
    throw QuillError("No image file is kept for changing pictures; load one with Load RAW first");
  }
  return *s.imageEditor;
}

}  // namespace

std::string WindowReasonText(const ReplaceReason& r) {
  std::string text = ReasonSummary(r);
  switch (r.problem) {
    case ReplaceProblem::TooManyColours:
      text += "; Picture \u203a Replace picture\u2026 of its row offers fewer colours";
      break;
    case ReplaceProblem::TooLarge:
      // An opaque picture that is too large gets both endings, this one and then the 24-bit hint
      // of the next case.
      text += ", so whether the device shows it is unknown";
      [[fallthrough]];
    case ReplaceProblem::TooManyPixels:
      if (r.opaque) text += "; the storage kind 24-bit colour keeps every colour";
      break;
    case ReplaceProblem::NotBlackAndWhite:
      text += "; a black-and-white picture fits it";
      break;
    case ReplaceProblem::BelowFloor:
      if (r.opaque) text += "; the storage kind 24-bit colour keeps every colour";
      break;
    case ReplaceProblem::LowQuality:
    case ReplaceProblem::NoRoom:
      if (!r.sharedWith.empty()) text += " (its bytes are shared with " + r.sharedWith + ")";
      if (r.problem == ReplaceProblem::NoRoom && r.fitColours) {
        text += "; with " + Dec(static_cast<std::uint32_t>(*r.fitColours)) +
                " colours it fits its place (Picture \u203a Replace picture\u2026 offers them)";
      }
      // An address that can take the picture goes before the report of the largest run, so the
      // text never gives both.
      if (r.freeAddress) {
        text += "; erased space at " + Hex(*r.freeAddress, 8) + " takes it at full colours";
      } else if (r.noFreeRun) {
        text += "; no free space within reach of its pack holds " + Dec64(r.neededBytes) +
                " bytes (the largest run holds " + Dec64(r.largestFree) + ")";
      }
      break;
    default:
      break;
  }
  return text;
}

// The pack whose pictures the grid lists: the one CurrentPack describes.
std::uint32_t ListedPack(const Session& s, const ImageEditor& editor) {
  // Packs are matched by descriptor address, and the position found is the editor's number. Empty
  // slots count too: with slot 0 empty and the match in slot 1, the result is 1.
  if (s.currentPack) {
    const auto& packs = editor.Layout().packs;
    for (std::size_t j = 0; j < packs.size(); ++j) {
      if (packs[j] && packs[j]->descriptor.descriptorAddress == s.currentPack->descriptorAddress) {
        return static_cast<std::uint32_t>(j);
      }
    }
  }
  throw QuillError("The grid lists no pack whose pictures can be changed");
}

void LoadRawKeepingFile(Session& s, const std::optional<std::string>& path) {
  if (!path) {
    LoadRaw(s, path);
    return;
  }
  std::error_code ec;
  // With ec the call does not throw; when the size cannot be had, the limit is skipped and
  // ReadImageFile deals with the path.
  const auto size = std::filesystem::file_size(PathFromUtf8(*path), ec);
  if (!ec && size > MaxImageFileBytes) {
    s.imageEditor.reset();
    s.changedSinceSave = false;
    s.savedChanges.clear();
    LoadRaw(s, path);
    return;
  }
  // Read before anything in the session is touched, so a file that cannot be read leaves the
  // earlier image, editor and changes in place.
  FileBytes bytes = ImageEditor::ReadImageFile(*path);
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  s.imageEditor.reset();
  s.changedSinceSave = false;
  s.savedChanges.clear();
  // A damaged first pack stops discovery after the tabs are named; the others can still change.
  std::exception_ptr failure;
  // The error is held back rather than passed on, so that the editor can still be made from what
  // was loaded.
  try {
    DiscoverPackTable(s);
  } catch (const QuillError&) {
    failure = std::current_exception();
  }
  try {
    // The buffer is moved away here, so this has to follow LoadFromBuffer, which reads from it.
    s.imageEditor = std::make_shared<ImageEditor>(*path, std::move(bytes), s.image);
  } catch (const QuillError&) {
    // When discovery failed as well, its message is the one reported and the session stays without
    // an editor.
    if (!failure) throw;
  }
  if (failure) std::rethrow_exception(failure);
}

ReplacePictureResult ReplaceRowPicture(Session& s, int row, const std::optional<std::string>& path,
                                       const ReplaceOptions& options) {
  if (!path) return ReplacePictureResult{};
  ImageEditor& editor = Editor(s);
  const std::uint32_t pack = ListedPack(s, editor);
  // Row 0 holds the titles and the last row is not a picture either. With a RowCount of 7, rows 1
  // to 5 pass and become picture indexes 0 to 4.
  if (row < 1 || row > s.grid.RowCount() - 2) {
    throw QuillError("Row " + Dec(static_cast<std::uint32_t>(row)) + " lists no picture");
  }
  return ApplyPictureReplacement(
      s, row,
      PlanPictureReplacement(editor, pack, static_cast<std::uint32_t>(row - 1), *path, options));
}

PlannedReplacement PlanPictureReplacement(const ImageEditor& editor, std::uint32_t pack,
                                          std::uint32_t index, const std::string& path,
                                          const ReplaceOptions& options) {
  PlannedReplacement planned;
  ReplacePictureResult& r = planned.result;
  PngPicture picture;
  picture.LoadPngFile(path, MaxReplacePixels);
  // Plan reports trouble in two ways: a thrown refusal, reworded here for the window, and a reason
  // inside a returned plan, sorted by the switch below.
  try {
    planned.plan = editor.Plan(pack, index, picture, options);
  } catch (const ReplaceRefusal& e) {
    throw QuillError(WindowReasonText(e.Reason()));
  }
  const ReplacePlan& plan = planned.plan;
  r.message = WindowReasonText(plan.reason);
  r.pictureColours = plan.pictureColours;
  r.encodedBytes = plan.encodedBytes;
  r.placeBytes = plan.placeBytes;
  r.roomBytes = plan.roomBytes;
  r.fitColours = plan.reason.fitColours;
  r.freeAddress = plan.reason.freeAddress;
  // Problems that other options may solve become a status for the dialog to act on; the rest are
  // raised as errors. Only None leads to Replaced, the one status that ApplyPictureReplacement
  // acts on.
  switch (plan.reason.problem) {
    case ReplaceProblem::TooManyColours:
      r.status = ReplacePictureResult::Status::TooManyColours;
      break;
    case ReplaceProblem::NoRoom:
    case ReplaceProblem::LowQuality:
      r.status = ReplacePictureResult::Status::DoesNotFit;
      break;
    case ReplaceProblem::None:
      r.status = ReplacePictureResult::Status::Replaced;
      break;
    default:
      throw QuillError(r.message);
  }
  return planned;
}

ReplacePictureResult ApplyPictureReplacement(Session& s, int row,
                                             const PlannedReplacement& planned) {
  ReplacePictureResult r = planned.result;
  if (r.status != ReplacePictureResult::Status::Replaced) return r;
  const ReplacePlan& plan = planned.plan;
  Editor(s).Apply(s.image, plan);
  // Set right after the image changes, so that the change counts as unsaved even if a later step
  // here throws.
  s.changedSinceSave = true;
  r.address = plan.address;
  r.moved = plan.moved;
  r.colours = plan.encoded.colours;
  r.reducedTo = plan.reducedTo;
  r.quality = plan.quality;
  const std::string colours =
      plan.kind == PictureKind::TrueColour24
          ? std::string("24-bit colour")
          : Dec(static_cast<std::uint32_t>(r.colours)) + (r.colours == 1 ? " colour" : " colours");
  // A moved picture "starts at" its address, one that stayed "fills its place at" it. An exact
  // plan shows "exact" in the brackets, any other its decibel figure.
  r.message = "Picture " + Dec(plan.entry.index) + " (ID " + Hex(plan.entry.id, 4) + ") now " +
              (plan.moved ? "starts at " : "fills its place at ") + Hex(plan.address, 8) + ": " +
              Dec(r.encodedBytes) + " bytes, " + colours + ", quality " +
              Dec(static_cast<std::uint32_t>(r.quality)) + " (" +
              (plan.exact ? std::string("exact") : DecibelText(plan.psnr)) + ")" +
              (plan.kindNote.empty() ? "" : ". " + plan.kindNote);
  // A picture that shows palette entries this one left looks different now: named.
  r.sideEffects = Editor(s).SideEffects(s.image);
  // One sentence is added for each picture affected, so the message grows with the list; the
  // palette clause appears only when the source of the entries is known.
  for (const SideEffect& e : r.sideEffects) {
    r.message += ". Picture " + Hex(e.id, 4) + " of pack " + Dec(e.pack) +
                 " looks different now (" + Dec64(e.pixels) + " pixels" +
                 (e.paletteFrom ? "; it shows palette entries left by " + Hex(*e.paletteFrom, 4)
                                : std::string()) +
                 ")";
  }
  // The pack listed again, and the row's new picture shown.
  ListPictures(s);
  SelectPictureRow(s, row);
  return r;
}

void SaveChangedImage(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  // A throw while writing skips MarkSaved, so the changes still count as unsaved.
  WriteImageAs(Editor(s), *path);
  MarkSaved(s);
}

void WriteImageAs(const ImageEditor& editor, const std::string& path) {
  // Checked here first so that a refusal names the file as the window does, not as OUT.
  CheckTarget(path, "The new image file", editor.Path());
  editor.Write(path, nullptr);
}

void SaveChangedPatch(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  Editor(s).WritePatch(*path);
  MarkSaved(s);
}

bool HasUnsavedChanges(const Session& s) {
  return s.changedSinceSave;
}

// Keeps a copy of the segments, not just the flag, so that NoteChanges can recognise this state
// later. Without an editor the copy is empty, as after loading.
void MarkSaved(Session& s) {
  s.changedSinceSave = false;
  s.savedChanges = s.imageEditor ? s.imageEditor->Changes().Segments()
                                 : std::map<std::uint64_t, std::vector<std::uint8_t>>{};
}

// Compares contents, not the number of steps: save, undo one change and the segments differ, so it
// is unsaved; redo it and they match again, so nothing is. Without an editor the result is false.
void NoteChanges(Session& s) {
  s.changedSinceSave = s.imageEditor && s.imageEditor->Changes().Segments() != s.savedChanges;
}

}  // namespace quill
