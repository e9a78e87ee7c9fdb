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
      text += ", so whether the device shows it is unknown";
      [[fallthrough]];
    case ReplaceProblem::TooManyPixels:
      if (r.opaque) text += "; the storage kind 24-bit colour keeps every colour";
      break;
    case ReplaceProblem::LowQuality:
    case ReplaceProblem::NoRoom:
      if (!r.sharedWith.empty()) text += " (its bytes are shared with " + r.sharedWith + ")";
      if (r.problem == ReplaceProblem::NoRoom && r.fitColours) {
        text += "; with " + Dec(static_cast<std::uint32_t>(*r.fitColours)) +
                " colours it fits its place (Picture \u203a Replace picture\u2026 offers them)";
      }
      if (r.freeAddress) {
        text += "; erased space at " + Hex(*r.freeAddress, 8) + " takes it at full colours";
      } else if (r.noErasedRun) {
        text += "; no erased space above the pictures can take it";
      }
      break;
    default:
      break;
  }
  return text;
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
    s.savedChanges.clear();
    LoadFF1Click(s, path);
    return;
  }
  FileBytes bytes = ImageEditor::ReadImageFile(*path);
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  s.imageEditor.reset();
  s.changedSinceSave = false;
  s.savedChanges.clear();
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
  if (!path) return ReplacePictureResult{};
  ImageEditor& editor = Editor(s);
  const std::uint32_t pack = ListedPack(s, editor);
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
  s.changedSinceSave = true;
  r.address = plan.address;
  r.moved = plan.moved;
  r.colours = plan.encoded.colours;
  r.reducedTo = plan.reducedTo;
  r.quality = plan.quality;
  r.message = "Picture " + Dec(plan.entry.index) + " (ID " + Hex(plan.entry.id, 4) + ") now " +
              (plan.moved ? "starts at " : "fills its place at ") + Hex(plan.address, 8) + ": " +
              Dec(r.encodedBytes) + " bytes, " + Dec(static_cast<std::uint32_t>(r.colours)) +
              " colours, quality " + Dec(static_cast<std::uint32_t>(r.quality)) +
              (plan.kindNote.empty() ? "" : ". " + plan.kindNote);
  // The pack listed again, and the row's new picture shown.
  ListPictures(s);
  StringGrid1SelectCell(s, row);
  return r;
}

void SaveImageAs1Click(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  WriteImageAs(Editor(s), *path);
  MarkSaved(s);
}

void WriteImageAs(const ImageEditor& editor, const std::string& path) {
  // Checked here first so that a refusal names the file as the window does, not as OUT.
  CheckTarget(path, "The new image file", editor.Path());
  editor.Write(path, nullptr);
}

void SavePatchAs1Click(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  Editor(s).WritePatch(*path);
  MarkSaved(s);
}

bool HasUnsavedChanges(const Session& s) {
  return s.changedSinceSave;
}

void MarkSaved(Session& s) {
  s.changedSinceSave = false;
  s.savedChanges = s.imageEditor ? s.imageEditor->Changes().Segments()
                                 : std::map<std::uint64_t, std::vector<std::uint8_t>>{};
}

void NoteChanges(Session& s) {
  s.changedSinceSave = s.imageEditor && s.imageEditor->Changes().Segments() != s.savedChanges;
}

ImportResult ImportExportFolder(Session& s, const std::string& dir, const ReplaceOptions& options,
                                const std::function<void(const std::string&)>& beforePack,
                                const std::function<std::string(const ReplaceReason&)>& word) {
  namespace fs = std::filesystem;
  ImageEditor& editor = Editor(s);
  ImportResult result;
  std::error_code ec;

  // The folders and files that name a listed picture; everything else is skipped.
  const ImageLayout& layout = editor.Layout();
  const std::vector<PackEntry>& packs = layout.table.packs;
  std::map<std::string, int> packOfFolder;
  for (std::size_t j = 0; j < packs.size(); ++j) {
    // A pack without a name has no tab, and is neither exported nor imported.
    if (packs[j].name.empty()) continue;
    packOfFolder[PackFolderName(static_cast<int>(j), packs[j].name)] = static_cast<int>(j);
  }
  std::map<int, std::map<std::string, fs::path>> filesOfPack;
  // A folder that cannot be read stops the import with the system's reason; an entry whose
  // kind cannot be told (a symlink loop, say) is junk like any other and is skipped.
  auto entriesOf = [](const fs::path& folder, const std::string& shown) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) throw QuillError("Cannot read folder " + shown + ": " + ec.message());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  for (const auto& entry : entriesOf(PathFromUtf8(dir), dir)) {
    const std::string name = Utf8FromPath(entry.path().filename());
    auto pack = packOfFolder.find(name);
    if (pack == packOfFolder.end() || !entry.is_directory(ec) || ec) {
      result.skipped.push_back(name);
      continue;
    }
    auto& files = filesOfPack[pack->second];
    for (const auto& f : entriesOf(entry.path(), Utf8FromPath(entry.path()))) {
      files[Utf8FromPath(f.path().filename())] = f.path();
    }
  }

  // Only where each changed picture is from is kept, not its pixels: it is read again when it
  // is placed, so that one picture at a time is in memory however many changed.
  struct Change {
    std::uint32_t pack, index;
    std::string file;
    fs::path path;
  };
  std::vector<Change> changes;
  std::vector<std::string> refusals;
  PngPicture given;
  auto load = [&](const fs::path& path, const std::string& shown) {
    try {
      given.LoadPngFile(Utf8FromPath(path), MaxReplacePixels);
      given.AddAlpha();
      return true;
    } catch (const QuillError& e) {
      refusals.push_back(shown + ": " + e.what());
    } catch (const std::bad_alloc&) {
      refusals.push_back(shown + ": not enough memory to read it");
    }
    return false;
  };
  // The pictures as the layout lists them, decoded in the export's order with the session's
  // palette; the window's grid and preview stay as they are.
  PngPicture decoded;
  for (std::size_t j = 0; j < packs.size(); ++j) {
    if (packs[j].name.empty()) continue;
    const std::string folder = PackFolderName(static_cast<int>(j), packs[j].name);
    const auto& pack = layout.packs[j];
    // A pack that cannot be listed stops the import with the listing's own message.
    if (!pack)
      ListPackPictures(s.image, ReadPackDescriptor(s.image, layout.table.tableAddress,
                                                   static_cast<std::uint32_t>(j)));
    const PackLayout& p = layout.Pack(static_cast<std::uint32_t>(j));
    if (beforePack) beforePack(folder);
    auto& files = filesOfPack[static_cast<int>(j)];
    std::map<std::string, std::uint32_t> lastIndex;
    for (const PictureEntry& e : p.list.pictures) lastIndex[Hex(e.id, 4) + ".png"] = e.index;
    for (auto it = files.begin(); it != files.end(); ++it) {
      if (lastIndex.count(it->first) == 0 || !fs::is_regular_file(it->second, ec)) {
        result.skipped.push_back(folder + "/" + it->first);
      }
    }
    DecodeOptions decodeOptions;
    decodeOptions.iconPack = IsIconPackName(p.name);
    for (const PictureEntry& e : p.list.pictures) {
      DecodePicture(s.image, e.start, decodeOptions, s.palette, s.pixelBitBuffer, decoded);
      const std::string name = Hex(e.id, 4) + ".png";
      auto file = files.find(name);
      if (file == files.end() || lastIndex[name] != e.index ||
          !fs::is_regular_file(file->second, ec)) {
        continue;
      }
      const std::string shown = folder + "/" + name;
      if (!load(file->second, shown)) continue;
      if (SamePixels(given, decoded)) {
        ++result.unchanged;
        continue;
      }
      changes.push_back(Change{static_cast<std::uint32_t>(j), e.index, shown, file->second});
    }
  }

  for (const Change& c : changes) {
    if (!load(c.path, c.file)) continue;
    try {
      const ReplacePlan plan = editor.Plan(c.pack, c.index, given, options);
      if (!plan.Ok()) {
        refusals.push_back(c.file + ": " + word(plan.reason));
        continue;
      }
      editor.Apply(s.image, plan);
      result.replaced.push_back({c.pack, c.index, plan.entry.id, c.file, plan.address, plan.moved,
                                 plan.encodedBytes, plan.encoded.colours, plan.quality,
                                 plan.belowFloor, plan.kindNote});
    } catch (const ReplaceRefusal& e) {
      refusals.push_back(c.file + ": " + word(e.Reason()));
    } catch (const QuillError& e) {
      refusals.push_back(c.file + ": " + e.what());
    }
  }
  if (!refusals.empty()) {
    std::string message = Dec(static_cast<std::uint32_t>(refusals.size())) +
                          " pictures cannot be replaced, so nothing was written:";
    for (const std::string& r : refusals) message += "\n  " + r;
    throw QuillError(message);
  }
  return result;
}

}  // namespace quill
