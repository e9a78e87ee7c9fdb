/*
 * Brings the edited PNGs of an exported folder back into the loaded image. The folder's entries
 * are first matched to packs by name, then each pack's pictures are decoded and compared with
 * their PNGs, using the manifest's pixel hashes where they apply. PNGs that differ become Edits,
 * which are planned together and applied in one step at the end. Refusals gather in the result
 * along the way and, unless keepGoing is set, stop the import before that step.
 */
#include "session/ImportCommands.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "base/Platform.h"
#include "base/Text.h"
#include "export/ExportFolder.h"
#include "session/ExportManifest.h"
#include "session/Session.h"

namespace quill {

// The message is built in the base class, which is initialised before the members, so the refusals
// are counted before result is moved away.
ImportRefused::ImportRefused(ImportResult result, std::size_t placeable)
    : QuillError(Dec(static_cast<std::uint32_t>(result.refused.size())) +
                 (result.refused.size() == 1 ? " picture cannot" : " pictures cannot") +
                 " be replaced, so nothing was written"),
      result_(std::move(result)),
      placeable_(placeable) {}

namespace {

namespace fs = std::filesystem;

// An edited picture on its way to be placed.
struct Edit {
  std::uint32_t pack = 0, index = 0;
  std::uint16_t id = 0;
  std::string file;
  // Owned here while the plan requests hold bare pointers to it, so the edits must outlive the
  // planning.
  std::unique_ptr<PngPicture> picture;
};

// A folder's entries in name order. A folder that cannot be read stops the import with the
// system's reason.
std::vector<fs::directory_entry> EntriesOf(const fs::path& folder, const std::string& shown) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // One check serves both failures: opening the folder, and a step that fails midway and ends the
  // loop.
  if (ec) throw QuillError("Cannot read folder " + shown + ": " + ec.message());
  // Directory iteration has no set order; sorting makes the skipped names come out the same each
  // time.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

ImportResult ImportExportFolder(Session& s, const std::string& dir, const ImportOptions& options,
                                const std::function<void(const std::string&)>& beforePack,
                                const std::function<void(const PlanProgress&)>& planning) {
  if (!s.imageEditor) {
    throw QuillError("No image file is kept for changing pictures; load one with Load RAW first");
  }
  ImageEditor& editor = *s.imageEditor;
  ImportResult result;
  std::error_code ec;

  // The folder's manifest, when it is of this firmware.
  const std::string folder =
      dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir : dir + "/";
  std::optional<ExportManifest> manifest = ReadExportManifest(folder);
  // Points into manifest->pictures, so the manifest must stay in place, unchanged, until the
  // comparisons are done.
  std::map<std::string, const ManifestPicture*> exported;
  if (manifest) {
    // Both the firmware's name and its base address must agree; otherwise the saved hashes say
    // nothing about this image, and exported stays empty so that the PNGs are compared directly.
    if (manifest->image.firmware != s.firmwareName ||
        manifest->image.base != s.image.BaseAddress()) {
      result.manifestNote = "The folder was exported from another firmware (\"" +
                            OneLine(manifest->image.firmware) + "\" at " +
                            Hex(manifest->image.base, 8) +
                            "); its PNGs are compared with the pictures as they are now";
      manifest.reset();
    } else {
      result.manifestUsed = true;
      for (const ManifestPicture& p : manifest->pictures) exported[p.file] = &p;
    }
  }

  // The folders and files that name a listed picture; everything else is skipped.
  const ImageLayout& layout = editor.Layout();
  const std::vector<PackEntry>& packs = layout.table.packs;
  std::map<std::string, int> packOfFolder;
  for (std::size_t j = 0; j < packs.size(); ++j) {
    // A pack without a name has no tab, and is neither exported nor imported.
    if (packs[j].name.empty()) continue;
    // Built with the same PackFolderName call as the comparison loop below, so a folder counts
    // only when its full name matches, pack number included.
    packOfFolder[PackFolderName(static_cast<int>(j), packs[j].name)] = static_cast<int>(j);
  }
  std::map<int, std::map<std::string, fs::path>> filesOfPack;
  for (const auto& entry : EntriesOf(PathFromUtf8(dir), dir)) {
    const std::string name = Utf8FromPath(entry.path().filename());
    // The manifest belongs in the folder, so it is not reported as skipped.
    if (name == ExportManifestName) continue;
    auto pack = packOfFolder.find(name);
    // An entry whose kind cannot be told (a symlink loop, say) is junk like any other.
    if (pack == packOfFolder.end() || !entry.is_directory(ec) || ec) {
      result.skipped.push_back(name);
      continue;
    }
    auto& files = filesOfPack[pack->second];
    for (const auto& f : EntriesOf(entry.path(), Utf8FromPath(entry.path()))) {
      files[Utf8FromPath(f.path().filename())] = f.path();
    }
  }

  std::vector<Edit> edits;
  auto refuse = [&](const std::string& file, std::uint32_t pack, const PictureEntry& e,
                    const std::string& why) {
    ImportResult::Refused r{file, pack, e.index, e.id, {}};
    // Gives read failures the same form as planning refusals, so both can share one list and one
    // report.
    r.reason.problem = ReplaceProblem::Unreadable;
    r.reason.message = why;
    result.refused.push_back(std::move(r));
  };
  // The pictures as the layout lists them, decoded in the export's order with the session's
  // palette; the window's grid and preview stay as they are.
  PngPicture decoded;
  for (std::size_t j = 0; j < packs.size(); ++j) {
    if (packs[j].name.empty()) continue;
    const std::string name = PackFolderName(static_cast<int>(j), packs[j].name);
    const auto& pack = layout.packs[j];
    // A pack that cannot be listed stops the import with the listing's own message.
    if (!pack) {
      ListPackPictures(s.image, ReadPackDescriptor(s.image, layout.table.tableAddress,
                                                   static_cast<std::uint32_t>(j)));
    }
    const PackLayout& p = layout.Pack(static_cast<std::uint32_t>(j));
    if (beforePack) beforePack(name);
    // A pack without a folder gets an empty map here and is still decoded below.
    auto& files = filesOfPack[static_cast<int>(j)];
    std::map<std::string, std::uint32_t> lastIndex;
    // Later pictures overwrite earlier ones: if indexes 3 and 7 share the ID 01A2, "01A2.png"
    // stands for 7, and 3 is passed over below.
    for (const PictureEntry& e : p.list.pictures) lastIndex[Hex(e.id, 4) + ".png"] = e.index;
    for (auto it = files.begin(); it != files.end(); ++it) {
      if (lastIndex.count(it->first) == 0 || !fs::is_regular_file(it->second, ec)) {
        result.skipped.push_back(name + "/" + it->first);
      }
    }
    DecodeOptions decodeOptions;
    decodeOptions.iconPack = IsIconPackName(p.name);
    for (const PictureEntry& e : p.list.pictures) {
      // Runs before the test for a PNG because decoding shares s.palette from picture to picture;
      // skipping those without a file could change how later ones decode.
      DecodePicture(s.image, e.start, decodeOptions, s.palette, s.pixelBitBuffer, decoded);
      const std::string fileName = Hex(e.id, 4) + ".png";
      auto file = files.find(fileName);
      if (file == files.end() || lastIndex[fileName] != e.index ||
          !fs::is_regular_file(file->second, ec)) {
        continue;
      }
      const std::string shown = name + "/" + fileName;
      auto given = std::make_unique<PngPicture>();
      try {
        given->LoadPngFile(Utf8FromPath(file->second), MaxReplacePixels);
        given->AddAlpha();
      } catch (const QuillError& err) {
        refuse(shown, p.index, e, err.what());
        continue;
      } catch (const std::bad_alloc&) {
        // Running out of memory refuses this one picture, and the rest are still compared.
        refuse(shown, p.index, e, "There is not enough memory to read " + shown);
        continue;
      }
      const auto entry = exported.find(shown);
      // The entry must also agree on pack and ID. A PNG without a matching entry is compared
      // directly with the decoded picture, even when a manifest is in use.
      if (entry != exported.end() && entry->second->pack == p.index && entry->second->id == e.id) {
        // What the export saved tells which side changed.
        const std::uint64_t was = entry->second->pixels;
        // Three hashes decide, with A as exported. PNG A is left alone whatever the image holds;
        // PNG B with image A is an edit; PNG B with image B already agrees; PNG B with image C is
        // a conflict.
        const bool pngEdited = VisiblePixelHash(*given) != was;
        const bool imageChanged = VisiblePixelHash(decoded) != was;
        if (!pngEdited) {
          ++result.unchanged;
          if (imageChanged) result.changedInImage.push_back(shown);
          continue;
        }
        if (imageChanged) {
          if (VisiblePixelHash(*given) == VisiblePixelHash(decoded)) {
            ++result.unchanged;
            continue;
          }
          if (!options.overwriteChanged) {
            // A conflict is not a refusal, so it does not stop the import even without keepGoing.
            result.conflicts.push_back({shown, p.index, e.index, e.id});
            continue;
          }
        }
      } else if (SamePixels(*given, decoded)) {
        ++result.unchanged;
        continue;
      }
      edits.push_back({p.index, e.index, e.id, shown, std::move(given)});
    }
  }

  // Every edited picture planned together.
  std::vector<ReplaceRequest> requests;
  // Requests follow the order of edits, so plans.plans[k] is the answer for edits[k] in both loops
  // below.
  for (const Edit& e : edits) requests.push_back({e.pack, e.index, e.picture.get()});
  ReplaceOptions replace = options.replace;
  // A single fixed address cannot serve many pictures, so any the caller set is dropped.
  replace.at.reset();
  const ReplacePlans plans = editor.PlanMany(requests, replace, planning);
  for (std::size_t k = 0; k < edits.size(); ++k) {
    const ReplacePlan& plan = plans.plans[k];
    if (!plan.Ok()) {
      result.refused.push_back(
          {edits[k].file, edits[k].pack, edits[k].index, edits[k].id, plan.reason});
    }
  }
  // Refusals in the order the folder has them.
  std::stable_sort(result.refused.begin(), result.refused.end(),
                   [](const ImportResult::Refused& a, const ImportResult::Refused& b) {
                     // Read failures were added during the comparison and planning refusals only
                     // afterwards; sorting by pack, then index, merges the two.
                     return a.pack != b.pack ? a.pack < b.pack : a.index < b.index;
                   });
  if (!result.refused.empty() && !options.keepGoing) {
    // Thrown before ApplyMany, which is what lets the message say that nothing was written.
    throw ImportRefused(std::move(result), plans.Placed());
  }
  editor.ApplyMany(s.image, plans);
  for (std::size_t k = 0; k < edits.size(); ++k) {
    const ReplacePlan& plan = plans.plans[k];
    // With keepGoing, refused plans are still in the list; they are already reported and must not
    // count as replaced.
    if (!plan.Ok()) continue;
    ImportResult::Replaced r;
    r.pack = plan.pack;
    r.index = plan.entry.index;
    r.id = plan.entry.id;
    r.file = edits[k].file;
    r.address = plan.address;
    r.moved = plan.moved;
    r.encodedBytes = plan.encodedBytes;
    r.kind = plan.kind;
    r.colours = plan.kind == PictureKind::TrueColour24 ? 0 : plan.encoded.colours;
    r.reducedTo = plan.reducedTo;
    r.quality = plan.quality;
    r.psnr = plan.psnr;
    r.exact = plan.exact;
    r.belowFloor = plan.belowFloor;
    r.kindNote = plan.kindNote;
    r.ditherNote = plan.ditherNote;
    result.replaced.push_back(std::move(r));
  }
  // Asked after ApplyMany, so the answer describes the image with its new pictures.
  if (!result.replaced.empty()) result.sideEffects = editor.SideEffects(s.image);
  return result;
}

}  // namespace quill
