// replace and import: pictures changed where the firmware keeps them, written as a new image
// file (and a patch text), checked before it takes its name.
#include "session/ReplaceCommands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>

#include "base/Error.h"
#include "base/Platform.h"
#include "base/TargetLock.h"
#include "base/Text.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "cli/ReplaceReasons.h"
#include "export/ExportFolder.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace fs = std::filesystem;

namespace quill::cli {

namespace {

std::uint16_t ParseId(const std::string& text) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw QuillError("'" + text + "' is not a picture ID; give the 4 hex digits of the list's " +
                     "first column");
  }
  return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// The options both commands share: the kind written and how far colours may be reduced.
struct KindOptions {
  std::string kind = "keep";
  int minQuality = DefaultMinQuality;
  bool dither = false, allowLarge = false;
};

void AddKindOptions(CLI::App* sub, KindOptions& k) {
  sub->add_option("--kind", k.kind,
                  "Storage kind: keep (the old picture's where it holds the new one, else rle), "
                  "rle, packed, true-colour or mono")
      ->check(CLI::IsMember({"keep", "rle", "packed", "true-colour", "mono"}))
      ->capture_default_str();
  sub->add_option("--min-quality", k.minQuality,
                  "Quality floor (0-100, the quantiser's scale): a fit below it moves the picture "
                  "at full colours with --free or --at, and is refused otherwise")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  sub->add_flag("--dither", k.dither,
                "Dither reduced colours (breaks the runs the palette form "
                "compresses)");
  sub->add_flag("--allow-large", k.allowLarge,
                "Write palette pictures above 65536 pixels, beyond the decoder's 16-bit counter");
}

void ApplyKindOptions(const KindOptions& k, ReplaceOptions& options) {
  static const std::map<std::string, KindChoice> kinds = {{"keep", KindChoice::Keep},
                                                          {"rle", KindChoice::Rle},
                                                          {"packed", KindChoice::Packed},
                                                          {"true-colour", KindChoice::TrueColour},
                                                          {"mono", KindChoice::Mono}};
  options.kind = kinds.at(k.kind);
  options.minQuality = k.minQuality;
  options.dither = k.dither;
  options.allowLarge = k.allowLarge;
}

// The colours and quality of a written picture on stderr, with what the user should know.
void ReportQuality(const std::string& what, int colours, int quality, bool belowFloor,
                   int minQuality, const std::string& kindNote) {
  if (!kindNote.empty()) Warn(what + ": " + kindNote);
  std::cerr << "quillrake-cli: " << Printable(what) << ": " << colours << " colours, quality "
            << quality << "\n";
  if (belowFloor) {
    Warn(what + ": quality " + std::to_string(quality) + " is below the floor of " +
         std::to_string(minQuality) + " (the colour count chosen)");
  }
}

// A file whose every write permission is off was made read-only on purpose: it is replaced
// only when asked (as root, the system itself would not stop the write).
void RefuseReadOnly(const std::string& target, const std::string& what, bool force) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromUtf8(target), ec);
  if (force || ec || !fs::is_regular_file(status)) return;
  using fs::perms;
  if ((status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) ==
      perms::none) {
    throw QuillError(what + " " + target + " is read-only; give --force to replace it");
  }
}

// Refuses a target that is a file import reads: a file of DIR or of a folder in it.
void RefuseFileOfFolder(const std::string& target, const std::string& what,
                        const std::string& dir) {
  const FileIdentity id = IdentifyFile(target);
  if (dir.empty() || !id.known || !id.name.empty()) return;  // only an existing file can be one
  std::error_code ec;
  // As import reads it: the pack folders' files too, through links.
  const auto options = fs::directory_options::follow_directory_symlink;
  for (fs::recursive_directory_iterator it(PathFromUtf8(dir), options, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it.depth() >= 1) it.disable_recursion_pending();
    const std::string file = Utf8FromPath(it->path());
    if (SameIdentity(id, IdentifyFile(file))) {
      throw QuillError(what + " " + target + " is a file in DIR (" + file +
                       "), which is never written; name another file");
    }
  }
}

// The locks of OUT and the patch, held from before the work until the command ends, so that a
// second run writing either is refused at once.
using TargetLocks = std::vector<std::unique_ptr<TargetLock>>;

// OUT and the patch checked against each other, IMAGE, the other inputs and the files of dir,
// by identity, before any work; then locked.
TargetLocks CheckTargets(const CLI::App* sub, const std::string& image,
                         const std::vector<NamedFile>& inputs, const std::string& dir,
                         const std::string& out, const std::string& patch, bool force) {
  RequireFileName(sub, "out", out);
  RequireFileName(sub, "patch", patch);
  CheckTarget(out, "OUT", image);
  RefuseOverlaps({{"OUT", out}}, inputs);
  RefuseFileOfFolder(out, "OUT", dir);
  RefuseReadOnly(out, "OUT", force);
  if (!patch.empty()) {
    CheckTarget(patch, "The patch file", image);
    if (SameTarget(patch, out)) {
      throw QuillError("The patch file and OUT are both " + out + "; name two files");
    }
    RefuseOverlaps({{"The patch file", patch}}, inputs);
    RefuseFileOfFolder(patch, "The patch file", dir);
    RefuseReadOnly(patch, "The patch file", force);
  }
  TargetLocks locks;
  for (const NamedFile& target : {NamedFile{"OUT", out}, NamedFile{"The patch file", patch}}) {
    if (target.path.empty()) continue;
    try {
      locks.push_back(std::make_unique<TargetLock>(target.path, target.what));
    } catch (const TargetBusy&) {
      throw;
    } catch (const QuillError& e) {
      throw QuillError(std::string(e.what()) + "; choose a folder you can write to");
    }
    if (!locks.back()->Mismatch().empty()) Warn(locks.back()->Mismatch());
  }
  return locks;
}

// The result printed once the files are written: when it cannot be, the message says that
// they were.
void FlushAfterWriting(const std::string& out, const std::string& patch) {
  try {
    FlushStandardOutput();
  } catch (const QuillError& e) {
    throw QuillError(std::string(e.what()) + "; " + out + (patch.empty() ? "" : " and " + patch) +
                     (patch.empty() ? " was" : " were") + " written");
  }
}

// The position of the picture with this ID in the pack: one picture must have it.
std::uint32_t IndexOfId(const ImageEditor& editor, std::uint32_t pack, std::uint16_t id) {
  const std::vector<std::uint32_t> found = editor.IndicesOfId(pack, id);
  const std::string packText = PackText(editor.Layout().Pack(pack));
  if (found.empty()) {
    throw QuillError("No picture of " + packText + " has the ID " + Hex(id, 4) +
                     "; `list IMAGE --pack " + Dec(pack) + "` shows its IDs");
  }
  if (found.size() > 1) {
    std::string positions;
    for (std::uint32_t i : found) positions += (positions.empty() ? "" : ", ") + Dec(i);
    throw QuillError("The ID " + Hex(id, 4) + " occurs " +
                     Dec(static_cast<std::uint32_t>(found.size())) + " times in " + packText +
                     " (at positions " + positions + "); name the picture with --index");
  }
  return found.front();
}

// A picture ID as given with --id: a usage error when malformed.
CLI::Validator IdValidator() {
  return CLI::Validator(
      [](std::string& text) {
        try {
          ParseId(text);
        } catch (const QuillError& e) {
          return std::string(e.what());
        }
        return std::string();
      },
      "ID");
}

}  // namespace

Command AddReplaceCommand(CLI::App& app) {
  struct Options {
    std::string image, picture, out, id, at, patch;
    int pack = 0, index = -1, colours = 0;
    bool fit = false, free = false, json = false, force = false;
    KindOptions kind;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("replace", "Replace one picture and write the new image file");
  sub->footer(
      "The best picture in a small place: --fit --free reduces colours only down to the quality\n"
      "floor (--min-quality) and otherwise moves the picture at full colours into erased\n"
      "space. PNG gamma chunks are applied: each value s becomes 255*(s/255)^(1/(2.2*gamma)).");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw); never written")->required();
  sub->add_option("PICTURE", o->picture, "The new picture (PNG)")->required();
  AddPackOption(sub, o->pack)->required();
  auto* which = sub->add_option_group("picture", "Which picture of the pack");
  auto* idOption =
      which->add_option("--id", o->id, "Its ID, the 4 hex digits of the list's first column")
          ->check(IdValidator());
  which->add_option("--index", o->index, "Its position in the pack, 0 to N - 2")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  which->require_option(1);
  sub->add_option("--out", o->out, "The new image file")->required();
  auto* colours = sub->add_option("--colours", o->colours, "Reduce to at most K colours first")
                      ->check(CLI::Range(2, 256));
  sub->add_flag("--fit", o->fit, "The most colours from 256 down that fit the picture's place")
      ->excludes(colours);
  auto* at = sub->add_option("--at", o->at, "When it does not fit: erased bytes at ADDRESS")
                 ->check(AddressValidator());
  sub->add_flag("--free", o->free, "When it does not fit: the first erased run above the pictures")
      ->excludes(at);
  AddKindOptions(sub, o->kind);
  sub->add_option("--patch", o->patch, "Also write the changes as a patch text");
  sub->add_flag("--force", o->force, "Replace a read-only OUT or patch file");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o, sub, idOption] {
            const TargetLocks locks = CheckTargets(sub, o->image, {{"the new picture", o->picture}},
                                                   "", o->out, o->patch, o->force);
            ReplaceOptions options;
            ApplyKindOptions(o->kind, options);
            options.colours = o->colours;
            options.fit = o->fit;
            options.free = o->free;
            if (!o->at.empty()) options.at = ParseAddress(o->at);
            const bool byId = idOption->count() > 0;
            const std::uint16_t id = byId ? ParseId(o->id) : 0;

            auto image = std::make_unique<FirmwareImage>();
            FileBytes bytes = ImageEditor::ReadImageFile(o->image);
            image->LoadFromBuffer(bytes.data(), bytes.size());
            ImageEditor editor(o->image, std::move(bytes), *image);
            const std::uint32_t pack = static_cast<std::uint32_t>(o->pack);
            const std::uint32_t index =
                byId ? IndexOfId(editor, pack, id) : static_cast<std::uint32_t>(o->index);
            editor.Layout().Pack(pack);  // a missing pack is named before the PNG is read
            PngPicture picture;
            picture.LoadPngFile(o->picture, MaxReplacePixels);
            ReplacePlan plan;
            try {
              plan = editor.Plan(pack, index, picture, options);
            } catch (const ReplaceRefusal& e) {
              throw QuillError(WordedReason(e.Reason(), true));
            }
            if (!plan.Ok()) throw QuillError(WordedReason(plan.reason, true));
            editor.Apply(*image, plan);
            ReportQuality("Picture " + Hex(plan.entry.id, 4), plan.encoded.colours, plan.quality,
                          plan.belowFloor, options.minQuality, plan.kindNote);
            // The image in memory holds the new file already: the check loads it there again.
            const std::size_t lines =
                editor.Write(o->out, o->patch.empty() ? nullptr : &o->patch, image.get());
            const std::uint64_t changed = editor.ChangedBytes();
            if (o->json) {
              nlohmann::ordered_json j;
              j["pack"] = pack;
              j["index"] = plan.entry.index;
              j["id"] = Hex(plan.entry.id, 4);
              j["address"] = Hex(plan.address, 8);
              j["moved"] = plan.moved;
              j["encoded_bytes"] = plan.encodedBytes;
              j["place_bytes"] = plan.placeBytes;
              j["colours"] = plan.encoded.colours;
              j["quality"] = plan.quality;
              j["kind"] = KindName(plan.kind);
              j["changed_bytes"] = changed;
              j["patch_lines"] = lines;
              PrintJson(j);
            } else {
              std::cout << "Picture " << plan.entry.index << " (ID " << Hex(plan.entry.id, 4)
                        << ") of pack " << pack << ": " << plan.encodedBytes << " bytes, "
                        << plan.encoded.colours << " colours"
                        << (plan.reducedTo != 0 ? " (reduced)" : "") << ", "
                        << (plan.moved ? "moved to " : "in its place at ") << Hex(plan.address, 8)
                        << " (its place holds " << plan.placeBytes << " bytes)\n"
                        << "Wrote " << o->out << ": " << changed << " bytes changed\n";
              if (!o->patch.empty())
                std::cout << "Wrote " << o->patch << ": " << lines << " lines\n";
            }
            FlushAfterWriting(o->out, o->patch);
            return 0;
          }};
}

Command AddImportCommand(CLI::App& app) {
  struct Options {
    std::string image, dir, out, patch;
    bool fit = false, free = false, json = false, force = false;
    KindOptions kind;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand(
      "import", "Replace every picture whose PNG in an export --all folder was changed");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw); never written")->required();
  sub->add_option("DIR", o->dir, "A folder laid out as export --all writes it")->required();
  sub->add_option("--out", o->out, "The new image file")->required();
  sub->add_flag("--fit", o->fit, "Reduce colours where a picture does not fit its place");
  sub->add_flag("--free", o->free, "Move pictures that do not fit into erased space");
  AddKindOptions(sub, o->kind);
  sub->add_option("--patch", o->patch, "Also write the changes as a patch text");
  sub->add_flag("--force", o->force, "Replace a read-only OUT or patch file");
  sub->add_flag("--json", o->json, "Print one JSON document");
  sub->footer(
      "When pictures cannot be replaced, nothing is written and standard error lists each "
      "refusal on a line of its own, after a first line that counts them. A folder with "
      "nothing to import writes no OUT and exits with 1.");
  return {sub, [o, sub] {
            const TargetLocks locks =
                CheckTargets(sub, o->image, {}, o->dir, o->out, o->patch, o->force);
            const fs::path dir = PathFromUtf8(o->dir);
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) {
              throw QuillError("DIR " + o->dir + " is not a folder; give the folder that " +
                               "export --all wrote");
            }
            if (fs::file_size(PathFromUtf8(o->image), ec) > MaxImageFileBytes && !ec) {
              throw QuillError("File " + o->image + " is larger than " +
                               std::to_string(MaxImageFileBytes) + " bytes");
            }
            Session s;
            RecordingClipboard clipboard;
            s.clipboard = &clipboard;
            LoadRawKeepingFile(s, o->image);
            ReplaceOptions options;
            options.fit = o->fit;
            options.free = o->free;
            ApplyKindOptions(o->kind, options);
            const ImportResult result = ImportExportFolder(
                s, o->dir, options, [&s](const std::string& folder) { InstallProgress(s, folder); },
                [](const ReplaceReason& r) { return WordedReason(r, false); });
            if (result.replaced.empty()) {
              throw QuillError("Nothing to import: no PNG in " + o->dir +
                               " differs from its picture (" + std::to_string(result.unchanged) +
                               " unchanged, " + std::to_string(result.skipped.size()) +
                               " skipped); " + o->out + " was not written");
            }
            for (const ImportResult::Replaced& r : result.replaced) {
              ReportQuality(r.file, r.colours, r.quality, r.belowFloor, options.minQuality,
                            r.kindNote);
            }
            ImageEditor& editor = *s.imageEditor;
            const std::size_t lines =
                editor.Write(o->out, o->patch.empty() ? nullptr : &o->patch, &s.image);
            const std::uint64_t changed = editor.ChangedBytes();
            const std::vector<std::string>& skipped = result.skipped;
            if (o->json) {
              nlohmann::ordered_json replaced = nlohmann::ordered_json::array();
              for (const ImportResult::Replaced& r : result.replaced) {
                replaced.push_back(nlohmann::ordered_json{{"pack", r.pack},
                                                          {"index", r.index},
                                                          {"id", Hex(r.id, 4)},
                                                          {"moved", r.moved},
                                                          {"encoded_bytes", r.encodedBytes},
                                                          {"colours", r.colours},
                                                          {"quality", r.quality}});
              }
              nlohmann::ordered_json sk = nlohmann::ordered_json::array();
              for (const std::string& p : skipped) sk.push_back(FileNameText(p));
              PrintJson(nlohmann::ordered_json{{"replaced", replaced},
                                               {"unchanged", result.unchanged},
                                               {"skipped", sk},
                                               {"changed_bytes", changed}});
            } else {
              std::cout << "Replaced " << result.replaced.size() << " pictures, "
                        << result.unchanged << " unchanged, " << skipped.size() << " skipped\n";
              for (const ImportResult::Replaced& r : result.replaced) {
                std::cout << "  " << Printable(r.file) << ": " << r.encodedBytes << " bytes "
                          << (r.moved ? "moved to " : "in place at ") << Hex(r.address, 8) << "\n";
              }
              for (const std::string& p : skipped)
                std::cout << "  skipped " << Printable(p) << "\n";
              std::cout << "Wrote " << o->out << ": " << changed << " bytes changed\n";
              if (!o->patch.empty())
                std::cout << "Wrote " << o->patch << ": " << lines << " lines\n";
            }
            FlushAfterWriting(o->out, o->patch);
            return 0;
          }};
}

}  // namespace quill::cli
