// replace and import: pictures changed where the firmware keeps them, written as a new image
// file (and a patch text), checked before it takes its name.
#include "session/ReplaceCommands.h"

#include <algorithm>
#include <cmath>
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
#include "cli/Targets.h"
#include "export/ExportFolder.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/ImportCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace fs = std::filesystem;

namespace quill::cli {

namespace {

// Accepts one to four hex digits with or without 0x, so "0x1A" and "1a" both give 0x001A. The
// digits are checked before std::stoul, which by itself would take leading spaces or a sign and
// stop quietly at the first bad character. The limit of four digits keeps the value within 16
// bits, so the cast loses nothing.
std::uint16_t ParseId(const std::string& given) {
  std::string text = given;
  // A bare "0x" is not stripped, because its size is not above 2; it then fails the digit test on
  // its x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw QuillError("'" + given + "' is not a picture ID; give the 4 hex digits of the list's " +
                     "first column");
  }
  return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// The options both commands share: the kind written and how far colours may be reduced.
struct KindOptions {
  // The default must be one of the names that AddKindOptions accepts and ApplyKindOptions has in
  // its map.
  std::string kind = "keep";
  int minQuality = DefaultMinQuality;
  bool dither = false, allowLarge = false, strict = false;
};

// CLI11 keeps references to the fields of k and fills them while parsing, after this function has
// returned. k must therefore outlive the parse; both commands hold it inside a shared Options
// object.
void AddKindOptions(CLI::App* sub, KindOptions& k) {
  sub->add_option("--kind", k.kind,
                  "Storage kind: keep (the old picture's where it holds the new one, else rle), "
                  "rle, packed, true-colour or mono")
      ->check(CLI::IsMember({"keep", "rle", "packed", "true-colour", "mono"}))
      ->capture_default_str();
  sub->add_option("--min-quality", k.minQuality,
                  "Quality floor (0-100; 80 is about 40 dB PSNR, 90 about 43.5 dB, 95 about "
                  "46.5 dB): a fit below it moves the picture at full colours with --free or "
                  "--at, and is refused otherwise; a picture that reaches it at no colour count "
                  "is refused")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  sub->add_flag("--dither", k.dither,
                "Dither reduced colours where that keeps the colour count the place allows "
                "(dither noise breaks the runs the palette form compresses); a mono bitmap is "
                "dithered to black and white");
  sub->add_flag("--allow-large", k.allowLarge,
                "Write palette pictures above 65536 pixels, beyond the decoder's 16-bit counter");
  sub->add_flag("--strict", k.strict,
                "Refuse when another picture would look different afterwards (one that shows "
                "palette entries left by a replaced picture); otherwise it is named");
}

// Turns the parsed names and numbers into the options the planner takes. The names here and in the
// IsMember check above must stay in step, since at() throws for a name the map lacks. strict is
// not copied: it is no matter of planning, and the commands hand it to ImageEditor::Write instead.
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

// The colours of an encoded picture: "24-bit colour", "1 colour", "63 colours".
std::string ColoursText(PictureKind kind, int colours) {
  // The count passed in is ignored for this kind, which has no palette to count.
  if (kind == PictureKind::TrueColour24) return "24-bit colour";
  return std::to_string(colours) + (colours == 1 ? " colour" : " colours");
}

// The quality of a written picture: "quality 95 (46.5 dB)", or "quality 100 (exact)".
std::string QualityText(int quality, double psnr, bool exact) {
  return "quality " + std::to_string(quality) + " (" +
         (exact ? std::string("exact") : DecibelText(psnr)) + ")";
}

// The colours and quality of a written picture on stderr, with what the user should know.
void ReportQuality(const std::string& what, PictureKind kind, int colours, int quality, double psnr,
                   bool exact, bool belowFloor, int minQuality, const std::string& kindNote,
                   const std::string& ditherNote) {
  // The notes come first, since they explain the kind and the colours that the next line reports.
  // The quality line goes to std::cerr, so standard output can carry a JSON document alone. what
  // may be a file name from the import folder, which is why it passes through Printable there.
  if (!kindNote.empty()) Warn(what + ": " + kindNote);
  if (!ditherNote.empty()) Warn(what + ": " + ditherNote);
  std::cerr << "quillrake-cli: " << Printable(what) << ": " << ColoursText(kind, colours) << ", "
            << QualityText(quality, psnr, exact) << "\n";
  if (belowFloor) {
    Warn(what + ": quality " + std::to_string(quality) + " is below the floor of " +
         std::to_string(minQuality) + " (the colour count chosen)");
  }
}

// The pictures that look different now, on stderr and as JSON.
nlohmann::ordered_json SideEffectsJson(const std::vector<SideEffect>& effects) {
  // Starting from array() makes an empty list print as [] and not as null, so a reader of the JSON
  // can loop over it without a test.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SideEffect& e : effects) {
    list.push_back({{"pack", e.pack}, {"id", Hex(e.id, 4)}, {"pixels", e.pixels}});
  }
  return list;
}

void ReportSideEffects(const std::vector<SideEffect>& effects) {
  for (const SideEffect& e : effects) {
    std::string text = "picture " + Hex(e.id, 4) + " of pack " + std::to_string(e.pack) +
                       " looks different now: " + std::to_string(e.pixels) +
                       (e.pixels == 1 ? " pixel" : " pixels");
    // The pack of the palette's former owner is named only when it differs from the pack of the
    // picture that changed. For a picture of pack 2 that uses entries left in pack 5, the text
    // ends with "of pack 5"; within one pack that part is left out.
    if (e.paletteFrom) {
      text += "; it uses palette entries left by " + Hex(*e.paletteFrom, 4) +
              (e.paletteFromPack != e.pack ? " of pack " + std::to_string(e.paletteFromPack) : "");
    }
    Warn(text + " (--strict refuses this)");
  }
}

// The position of the picture with this ID in the pack: one picture must have it.
std::uint32_t IndexOfId(const ImageEditor& editor, std::uint32_t pack, std::uint16_t id) {
  // An ID need not be unique within a pack. Taking the first match could replace the wrong
  // picture, so several matches are an error that lists their positions, each of which can be
  // given to --index. The pack is looked up here too, for the text of both messages.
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
  // CLI11 takes an empty string from a validator as success and any other as the error message, so
  // the exception from ParseId is turned into its text. The parsed number is dropped and the
  // option keeps the text as typed; the command parses it again when it runs.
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

// Registers the options and returns the subcommand together with the action that does the work.
// The action checks the targets, reads the image, plans the new picture, applies the plan in
// memory, writes the files and then reports. A refused plan throws before Apply, so nothing has
// been written by then.
Command AddReplaceCommand(CLI::App& app) {
  struct Options {
    std::string image, picture, out, id, at, patch;
    // index keeps its -1 only when --id is given, and the action does not read it then. colours at
    // 0 means that --colours was not given, a value its range of 2 to 256 keeps the user from
    // entering.
    int pack = 0, index = -1, colours = 0;
    bool fit = false, free = false, json = false, force = false;
    KindOptions kind;
  };
  // The parser and the action both run after this function has returned, so the options live on
  // the heap and the action's copy of the pointer keeps them alive.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("replace", "Replace one picture and write the new image file");
  sub->footer(
      "The best picture in a small place: --fit --free writes, over the colour counts and the\n"
      "kinds --kind allows, the best quality that fits the picture's place, down to the floor\n"
      "(--min-quality), and otherwise moves the picture at full colours into free space.\n"
      "Quality is the error as seen over black and white (colour under transparent pixels\n"
      "does not count); each result gives it with its PSNR. An ADDRESS is hexadecimal, with or\n"
      "without 0x, as messages print it (a decimal of other than 8 digits, as the list's last\n"
      "columns hold it, works too). PNG gamma chunks are applied: each value s becomes\n"
      "255*(s/255)^(1/(2.2*gamma)). The patch is vkp's format (see vkp --help).");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw); never written")->required();
  sub->add_option("PICTURE", o->picture, "The new picture (PNG)")->required();
  AddPackOption(sub, o->pack)->required();
  auto* which = sub->add_option_group("picture", "Which picture of the pack");
  auto* idOption =
      which->add_option("--id", o->id, "Its ID, the 4 hex digits of the list's first column")
          ->check(IdValidator());
  which->add_option("--index", o->index, "Its position in the pack, 0 to N - 2")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  // Exactly one of --id and --index must be given; neither or both is a usage error. The action
  // relies on this when it takes a missing --id to mean that index is set.
  which->require_option(1);
  sub->add_option("--out", o->out, "The new image file")->required();
  auto* colours = sub->add_option("--colours", o->colours, "Reduce to at most K colours first")
                      ->check(CLI::Range(2, 256));
  // --fit searches the colour counts itself, so it cannot be joined with a fixed count from
  // --colours.
  sub->add_flag("--fit", o->fit,
                "The best quality, over colour counts and kinds, that fits the picture's place")
      ->excludes(colours);
  auto* at = sub->add_option("--at", o->at,
                             "When it does not fit: free space at ADDRESS (or its own address)")
                 ->check(AddressValidator());
  // --free has the place chosen and --at names it, so the two exclude each other.
  sub->add_flag("--free", o->free,
                "When it does not fit: the smallest run of free space that holds it")
      ->excludes(at);
  AddKindOptions(sub, o->kind);
  sub->add_option("--patch", o->patch, "Also write the changes as a patch text");
  sub->add_flag("--force", o->force, "Replace a read-only OUT or patch file");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o, sub, idOption] {
            // The result is kept in a named variable so that it lives until the action returns. A
            // temporary would be destroyed at the end of this statement, long before the files are
            // written.
            const TargetLocks locks = CheckTargets(sub, o->image, {{"the new picture", o->picture}},
                                                   "", o->out, o->patch, o->force);
            ReplaceOptions options;
            ApplyKindOptions(o->kind, options);
            options.colours = o->colours;
            options.fit = o->fit;
            options.free = o->free;
            if (!o->at.empty()) options.at = ParseAddress(o->at);
            // The count tells whether the option was given at all, which the value of id cannot: 0
            // is also an ID that ParseId accepts.
            const bool byId = idOption->count() > 0;
            const std::uint16_t id = byId ? ParseId(o->id) : 0;

            auto image = std::make_unique<FirmwareImage>();
            FileBytes bytes = ImageEditor::ReadImageFile(o->image);
            // The image has to be loaded before the next statement moves bytes into the editor. In
            // the other order it would read from a buffer whose contents have been given away.
            image->LoadFromBuffer(bytes.data(), bytes.size());
            ImageEditor editor(o->image, std::move(bytes), *image);
            const std::uint32_t pack = static_cast<std::uint32_t>(o->pack);
            const std::uint32_t index =
                byId ? IndexOfId(editor, pack, id) : static_cast<std::uint32_t>(o->index);
            editor.Layout().Pack(pack);  // a missing pack is named before the PNG is read
            PngPicture picture;
            picture.LoadPngFile(o->picture, MaxReplacePixels);
            ReplacePlan plan;
            // Planning can fail in two ways: by throwing ReplaceRefusal, or by returning a plan
            // that is not Ok. Both are turned into a QuillError with the same kind of wording, so
            // the user sees no difference, and neither gets as far as Apply.
            try {
              plan = editor.Plan(pack, index, picture, options);
            } catch (const ReplaceRefusal& e) {
              throw QuillError(WordedReason(e.Reason(), true));
            }
            if (!plan.Ok()) throw QuillError(WordedReason(plan.reason, true));
            // Brings the plan into the editor and the image in memory. It must come before Write,
            // which puts the editor's state into the file.
            editor.Apply(*image, plan);
            // A colour limit has a meaning only for kinds with a palette. When another kind was
            // written, the user is told that the option did nothing, and the picture is still
            // replaced.
            if (o->colours != 0 && !IsPaletteKind(plan.kind)) {
              Warn("Picture " + Hex(plan.entry.id, 4) + ": --colours " +
                   std::to_string(o->colours) + " does not apply to " +
                   (plan.kind == PictureKind::TrueColour24 ? "its 24-bit colour form"
                                                           : "its mono bitmap") +
                   ", which keeps every colour it holds");
            }
            ReportQuality("Picture " + Hex(plan.entry.id, 4), plan.kind, plan.encoded.colours,
                          plan.quality, plan.psnr, plan.exact, plan.belowFloor, options.minQuality,
                          plan.kindNote, plan.ditherNote);
            // The image in memory holds the new file already: the check loads it there again.
            std::vector<SideEffect> effects;
            // A null pointer stands for no patch file. Write fills effects, so they can be
            // reported only after it returns, and it is also the step that is told of --strict.
            const std::size_t lines = editor.Write(o->out, o->patch.empty() ? nullptr : &o->patch,
                                                   image.get(), &effects, o->kind.strict);
            ReportSideEffects(effects);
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
              // null sets a picture without a palette apart from one with a count, so a script
              // does not mistake a made-up number for a real one.
              if (plan.kind == PictureKind::TrueColour24) {
                j["colours"] = nullptr;
              } else {
                j["colours"] = plan.encoded.colours;
              }
              j["quality"] = plan.quality;
              // An exact picture has no error, which makes its PSNR infinite. JSON has no number
              // for that, so the field is null.
              if (plan.exact) {
                j["psnr"] = nullptr;
              } else {
                // Rounds to one decimal: 46.53 becomes 465.3, then 465, then 46.5.
                j["psnr"] = std::round(plan.psnr * 10) / 10;
              }
              j["kind"] = KindName(plan.kind);
              j["changed_bytes"] = changed;
              j["patch_lines"] = lines;
              j["side_effects"] = SideEffectsJson(effects);
              PrintJson(j);
            } else {
              // The same facts as in the JSON document, worded for a reader. reducedTo is 0 when
              // the colours were not reduced, and "(reduced)" is then left out.
              std::cout << "Picture " << plan.entry.index << " (ID " << Hex(plan.entry.id, 4)
                        << ") of pack " << pack << ": " << plan.encodedBytes << " bytes, "
                        << ColoursText(plan.kind, plan.encoded.colours)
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

namespace {

// One refused picture of an import as a line of its list: file, what failed, what would help.
struct Worded {
  // advice can be empty, and RefusalList then leaves out the semicolon before it.
  std::string file, why, advice;
};

// Works out the terms once and uses them for both halves, so that the reason and the advice speak
// of the same things.
Worded WordRefusal(const ImportResult::Refused& r) {
  const ReasonTerms terms = WordingTerms(r.reason, false);
  return {r.file, ReasonWhy(r.reason, terms), ReasonAdvice(r.reason, terms)};
}

nlohmann::ordered_json RefusedJson(const std::vector<ImportResult::Refused>& refused) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ImportResult::Refused& r : refused) {
    const Worded w = WordRefusal(r);
    // The JSON keeps reason and advice apart, and an empty advice stays as an empty string. The
    // file name goes through FileNameText because the document can hold only UTF-8.
    list.push_back({{"file", FileNameText(w.file)}, {"reason", w.why}, {"advice", w.advice}});
  }
  return list;
}

nlohmann::ordered_json ConflictsJson(const std::vector<ImportResult::Conflict>& conflicts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ImportResult::Conflict& c : conflicts) {
    list.push_back({{"file", FileNameText(c.file)}, {"pack", c.pack}, {"id", Hex(c.id, 4)}});
  }
  return list;
}

// Takes both forms in full, since more than an ending can change: "1 edited picture was" but "2
// edited pictures were". Zero takes the plural.
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The refused pictures, each on a line of its own after a first line that counts them.
std::string RefusalList(const std::vector<ImportResult::Refused>& refused) {
  // Each entry begins with its line break and none follows the last, so the list can be joined
  // straight onto a heading. File names go in unescaped; where the import command prints the list
  // itself, it passes it through PrintableMessage, which escapes them and keeps these breaks.
  // Printable would run the list into one line.
  std::string text;
  for (const ImportResult::Refused& r : refused) {
    const Worded w = WordRefusal(r);
    text += "\n  " + w.file + ": " + w.why + (w.advice.empty() ? "" : "; " + w.advice);
  }
  return text;
}

}  // namespace

// Built like the replace command, but on a Session: ImportExportFolder compares the folder with
// the image and makes the changes in memory, and the editor then writes them all in one go. The
// outcome is sorted into replaced, refused, conflicts, changed in the image, unchanged and
// skipped, and these lists drive the messages, the JSON and the exit status.
Command AddImportCommand(CLI::App& app) {
  struct Options {
    std::string image, dir, out, patch;
    // 0 means that --colours was not given, as in the replace command.
    int colours = 0;
    bool fit = false, free = false, json = false, force = false, keepGoing = false,
         overwriteChanged = false;
    KindOptions kind;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand(
      "import", "Replace every picture whose PNG in an export --all folder was edited");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw); never written")->required();
  sub->add_option("DIR", o->dir, "A folder laid out as export --all writes it")->required();
  sub->add_option("--out", o->out, "The new image file")->required();
  auto* colours =
      sub->add_option("--colours", o->colours, "Reduce each picture to at most K colours first")
          ->check(CLI::Range(2, 256));
  sub->add_flag("--fit", o->fit,
                "The best quality, over colour counts and kinds, that fits each picture's place")
      ->excludes(colours);
  sub->add_flag("--free", o->free,
                "Move pictures that do not fit into free space (erased runs, and the places that "
                "moved pictures leave)");
  sub->add_flag("--keep-going", o->keepGoing,
                "Write every picture that can be placed and list the rest (exit status 3)");
  sub->add_flag("--overwrite-changed", o->overwriteChanged,
                "Replace pictures changed in IMAGE since the export whose PNG was edited too");
  AddKindOptions(sub, o->kind);
  sub->add_option("--patch", o->patch, "Also write the changes as a patch text");
  sub->add_flag("--force", o->force, "Replace a read-only OUT or patch file");
  sub->add_flag("--json", o->json, "Print one JSON document");
  sub->footer(
      "A PNG counts as edited when its pixels differ from the picture's: with the folder's\n"
      "manifest (quillrake-export.json, which export --all writes), from the picture as it was\n"
      "exported; a picture changed in IMAGE since then whose PNG was not edited is left alone,\n"
      "and one changed on both sides is a conflict, left unless --overwrite-changed. All edited\n"
      "pictures are planned together: in their places first, then moved into free space, each\n"
      "with the colours that keep the lowest quality as high as the space allows.\n"
      "Exit status: 0 when every edited picture was placed; 1 when one cannot be, and nothing\n"
      "is written (standard error counts them on a first line, then lists each refusal\n"
      "on a line of its own with what would place it, and says how many --keep-going would\n"
      "place); 3 with --keep-going when some were left (the rest were written, and standard\n"
      "error lists what is left to do). A folder with nothing to import writes no OUT and\n"
      "exits with 1.");
  return {
      sub, [o, sub] {
        // Kept in a variable until the action returns, through planning and writing. Here the
        // folder is handed over as well as the image and the outputs.
        const TargetLocks locks =
            CheckTargets(sub, o->image, {}, o->dir, o->out, o->patch, o->force);
        const fs::path dir = PathFromUtf8(o->dir);
        std::error_code ec;
        // With an error_code this call does not throw: a missing path, a plain file and a path
        // that cannot be examined all give false and share one message.
        if (!fs::is_directory(dir, ec)) {
          throw QuillError("DIR " + o->dir + " is not a folder; give the folder that " +
                           "export --all wrote");
        }
        // On failure file_size returns the largest value of its type, which would pass for a file
        // that is too large. The test of ec stands after the call for that reason, and lets such a
        // file go on to the load below. Checking the size here spares reading a huge file first.
        if (fs::file_size(PathFromUtf8(o->image), ec) > MaxImageFileBytes && !ec) {
          throw QuillError("File " + o->image + " is larger than " +
                           std::to_string(MaxImageFileBytes) + " bytes");
        }
        Session s;
        RecordingClipboard clipboard;
        // The session holds a plain pointer, so clipboard must stay in scope for as long as
        // commands run on s.
        s.clipboard = &clipboard;
        LoadRawKeepingFile(s, o->image);
        ImportOptions options;
        options.replace.fit = o->fit;
        options.replace.free = o->free;
        options.replace.colours = o->colours;
        // Fills in the kind, the quality floor, dithering and the permission for large pictures.
        // It leaves fit, free and colours alone, which is why they are set separately above.
        ApplyKindOptions(o->kind, options.replace);
        options.keepGoing = o->keepGoing;
        options.overwriteChanged = o->overwriteChanged;
        ImportResult result;
        try {
          // The last argument is called back with a folder to set up the progress display. It
          // holds s by reference, which is sound here because s outlives the call.
          result =
              ImportExportFolder(s, WithSlash(o->dir), options,
                                 [&s](const std::string& folder) { InstallProgress(s, folder); });
        } catch (const ImportRefused& e) {
          const ImportResult& r = e.Result();
          // Refused and placeable pictures together make up the edited ones: 2 refused and 5
          // placeable read as "would place 5 of 7". The throw leaves before Write, so no output
          // file exists at this point.
          const std::size_t edited = r.refused.size() + e.Placeable();
          std::string text = std::string(e.what()) + " (--keep-going would place " +
                             std::to_string(e.Placeable()) + " of " + std::to_string(edited) + "):";
          throw QuillError(text + RefusalList(r.refused));
        }
        ClearProgressLine();
        if (!result.manifestNote.empty()) Warn(result.manifestNote);
        // These pictures and the conflicts below are only warned about. They count neither as
        // edited nor as left to do, so by themselves they do not lead to exit status 3.
        for (const std::string& f : result.changedInImage) {
          Warn(f + ": the picture changed in " + o->image +
               " since the export and its PNG was not edited; left as it is");
        }
        for (const ImportResult::Conflict& c : result.conflicts) {
          Warn(c.file + ": the picture changed in " + o->image +
               " since the export and its PNG was edited too; left as it is "
               "(--overwrite-changed takes the PNG)");
        }
        // Conflicts are not part of this sum. A folder whose only edits are 2 conflicts gives 0,
        // and so ends in the "Nothing to import" error, which mentions the 2 conflicts.
        const std::size_t edited = result.replaced.size() + result.refused.size();
        // Without a replaced picture there is nothing to write, and two cases remain. If no PNG
        // was edited, it is an error; if all the edited ones were refused, the list of what to do
        // is printed and the status is 3. Either way the action ends before the editor is used.
        if (result.replaced.empty()) {
          if (edited == 0) {
            throw QuillError(
                "Nothing to import: no PNG in " + o->dir + " was edited (" +
                std::to_string(result.unchanged) + " unchanged, " +
                (result.conflicts.empty()
                     ? std::string()
                     : Plural(result.conflicts.size(), "conflict", "conflicts") + ", ") +
                std::to_string(result.skipped.size()) + " skipped); " + o->out +
                " was not written");
          }
          std::cerr << "quillrake-cli: "
                    << (edited == 1 ? std::string("The edited picture cannot be placed; ")
                                    : "None of the " + std::to_string(edited) +
                                          " edited pictures can be placed; ")
                    << o->out
                    << " was not written. To do:" << PrintableMessage(RefusalList(result.refused))
                    << "\n";
          return 3;
        }
        // Printed before Write, so the quality of each picture is on record even if writing then
        // fails.
        for (const ImportResult::Replaced& r : result.replaced) {
          ReportQuality(r.file, r.kind, r.colours, r.quality, r.psnr, r.exact, r.belowFloor,
                        options.replace.minQuality, r.kindNote, r.ditherNote);
        }
        // Reached only when at least one picture was replaced. The editor belongs to the session
        // and already holds those changes, so it is used here and not built anew.
        ImageEditor& editor = *s.imageEditor;
        std::vector<SideEffect> effects;
        // As in the replace command, the patch is optional and effects is filled by this call. All
        // the pictures go into one new file, so the side effects and the changed bytes are those
        // of the whole import.
        const std::size_t lines = editor.Write(o->out, o->patch.empty() ? nullptr : &o->patch,
                                               &s.image, &effects, o->kind.strict);
        ReportSideEffects(effects);
        const std::uint64_t changed = editor.ChangedBytes();
        const std::vector<std::string>& skipped = result.skipped;
        if (o->json) {
          nlohmann::ordered_json replaced = nlohmann::ordered_json::array();
          for (const ImportResult::Replaced& r : result.replaced) {
            nlohmann::ordered_json entry{{"pack", r.pack},
                                         {"index", r.index},
                                         {"id", Hex(r.id, 4)},
                                         {"moved", r.moved},
                                         {"encoded_bytes", r.encodedBytes}};
            // colours and psnr follow the same rules as in the replace command: null for a picture
            // without a palette, and null for an exact one.
            if (r.kind == PictureKind::TrueColour24) {
              entry["colours"] = nullptr;
            } else {
              entry["colours"] = r.colours;
            }
            entry["quality"] = r.quality;
            if (r.exact) {
              entry["psnr"] = nullptr;
            } else {
              entry["psnr"] = std::round(r.psnr * 10) / 10;
            }
            replaced.push_back(std::move(entry));
          }
          nlohmann::ordered_json sk = nlohmann::ordered_json::array();
          for (const std::string& p : skipped) sk.push_back(FileNameText(p));
          nlohmann::ordered_json kept = nlohmann::ordered_json::array();
          // These names come from the disk and may hold any bytes, so they need the same treatment
          // as the skipped ones before they enter the document.
          for (const std::string& p : result.changedInImage) kept.push_back(FileNameText(p));
          // refused is part of the document even though the action then ends with status 3, so a
          // script can read there what is left to do.
          PrintJson(nlohmann::ordered_json{{"replaced", replaced},
                                           {"refused", RefusedJson(result.refused)},
                                           {"conflicts", ConflictsJson(result.conflicts)},
                                           {"changed_in_image", kept},
                                           {"unchanged", result.unchanged},
                                           {"skipped", sk},
                                           {"changed_bytes", changed},
                                           {"side_effects", SideEffectsJson(effects)}});
        } else {
          std::cout << "Replaced " << Plural(result.replaced.size(), "picture", "pictures") << ", "
                    << result.unchanged << " unchanged, " << skipped.size() << " skipped";
          // The counts of refused pictures and of conflicts appear only when they are not zero,
          // while unchanged and skipped are always given.
          if (!result.refused.empty()) std::cout << ", " << result.refused.size() << " left to do";
          if (!result.conflicts.empty()) {
            std::cout << ", " << Plural(result.conflicts.size(), "conflict", "conflicts");
          }
          std::cout << "\n";
          for (const ImportResult::Replaced& r : result.replaced) {
            std::cout << "  " << Printable(r.file) << ": " << r.encodedBytes << " bytes "
                      << (r.moved ? "moved to " : "in place at ") << Hex(r.address, 8) << "\n";
          }
          for (const std::string& p : skipped) std::cout << "  skipped " << Printable(p) << "\n";
          std::cout << "Wrote " << o->out << ": " << changed << " bytes changed\n";
          if (!o->patch.empty()) std::cout << "Wrote " << o->patch << ": " << lines << " lines\n";
        }
        FlushAfterWriting(o->out, o->patch);
        // Checked last, once the files are written and the report is out: the pictures that could
        // be placed are saved, and the status tells that some were not. The list goes to std::cerr
        // so that it does not mix with a JSON document on standard output.
        if (!result.refused.empty()) {
          std::cerr << "quillrake-cli: To do: "
                    << Plural(result.refused.size(), "edited picture was", "edited pictures were")
                    << " not placed:" << PrintableMessage(RefusalList(result.refused)) << "\n";
          return 3;
        }
        return 0;
      }};
}

}  // namespace quill::cli
