#include "session/ReplaceCommands.h"

#include <exception>
#include <filesystem>

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Text.h"
#include "picture/PngPicture.h"
#include "session/CatalogueCommands.h"
#include "session/Session.h"

namespace quill {

namespace {

ImageEditor& Editor(Session& s) {
  if (!s.imageEditor) {
    throw QuillError("No image file is kept for changing pictures; load one with Load RAW first");
  }
  return *s.imageEditor;
}

// The pack whose pictures the grid lists: the one CurrentPack describes.
std::uint32_t ListedPack(const Session& s, const ImageEditor& editor) {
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

}  // namespace

void LoadRawKeepingFile(Session& s, const std::optional<std::string>& path) {
  if (!path) {
    LoadFF1Click(s, path);
    return;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(PathFromUtf8(*path), ec);
  if (!ec && size > MaxImageFileBytes) {
    s.imageEditor.reset();
    s.changedSinceSave = false;
    LoadFF1Click(s, path);
    return;
  }
  FileBytes bytes = ImageEditor::ReadImageFile(*path);
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  s.imageEditor.reset();
  s.changedSinceSave = false;
  // A damaged first pack stops discovery after the tabs are named; the others can still change.
  std::exception_ptr failure;
  try {
    DiscoverPackTable(s);
  } catch (const QuillError&) {
    failure = std::current_exception();
  }
  try {
    s.imageEditor = std::make_shared<ImageEditor>(*path, std::move(bytes), s.image);
  } catch (const QuillError&) {
    if (!failure) throw;
  }
  if (failure) std::rethrow_exception(failure);
}

ReplacePictureResult ReplacePicture1Click(Session& s, int row,
                                          const std::optional<std::string>& path,
                                          const ReplaceOptions& options) {
  ReplacePictureResult r;
  if (!path) return r;
  ImageEditor& editor = Editor(s);
  const std::uint32_t pack = ListedPack(s, editor);
  if (row < 1 || row > s.grid.RowCount() - 2) {
    throw QuillError("Row " + Dec(static_cast<std::uint32_t>(row)) + " lists no picture");
  }
  PngPicture picture;
  picture.LoadPngFile(*path);
  const ReplacePlan plan = editor.Plan(pack, static_cast<std::uint32_t>(row - 1), picture, options);
  r.message = plan.message;
  r.pictureColours = plan.pictureColours;
  r.encodedBytes = plan.encodedBytes;
  r.placeBytes = plan.placeBytes;
  r.roomBytes = plan.roomBytes;
  r.fitColours = plan.fitColours;
  r.freeAddress = plan.freeAddress;
  switch (plan.problem) {
    case ReplaceProblem::TooManyColours:
      r.status = ReplacePictureResult::Status::TooManyColours;
      return r;
    case ReplaceProblem::NoRoom:
      r.status = ReplacePictureResult::Status::DoesNotFit;
      return r;
    case ReplaceProblem::None:
      break;
  }
  editor.Apply(s.image, plan);
  s.changedSinceSave = true;
  r.status = ReplacePictureResult::Status::Replaced;
  r.address = plan.address;
  r.moved = plan.moved;
  r.colours = plan.encoded.colours;
  r.reducedTo = plan.reducedTo;
  r.message = "Picture " + Dec(plan.entry.index) + " (ID " + Hex(plan.entry.id, 4) + ") now " +
              (plan.moved ? "starts at " : "fills its place at ") + Hex(plan.address, 8) + ": " +
              Dec(r.encodedBytes) + " bytes, " + Dec(static_cast<std::uint32_t>(r.colours)) +
              " colours";
  // The pack listed again, and the row's new picture shown.
  ListPictures(s);
  StringGrid1SelectCell(s, row);
  return r;
}

void SaveImageAs1Click(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  ImageEditor& editor = Editor(s);
  // Checked here first so that a refusal names the file as the window does, not as OUT.
  CheckTarget(*path, "The new image file", editor.Path());
  editor.Write(*path, nullptr);
  s.changedSinceSave = false;
}

void SavePatchAs1Click(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  Editor(s).WritePatch(*path);
  s.changedSinceSave = false;
}

bool HasUnsavedChanges(const Session& s) {
  return s.changedSinceSave;
}

}  // namespace quill
