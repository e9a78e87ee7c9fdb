// apply, diff and map: what a patch or another image changes, and where everything lies.
#include <algorithm>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>

#include "base/Error.h"
#include "base/Files.h"
#include "base/TargetLock.h"
#include "base/Text.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "cli/Targets.h"
#include "compare/FlashMap.h"
#include "compare/ImageDiff.h"
#include "compare/Sheets.h"
#include "firmware/FirmwareImage.h"
#include "patch/PatchApply.h"
#include "replace/FileBytes.h"
#include "replace/ImageEditor.h"

namespace quill::cli {

namespace {

// An image file read whole and loaded as the window loads it.
struct LoadedImage {
  // Both members exist before the constructor body runs: file from the initialiser list, image
  // from its default initialiser. Callers need the pair, since the comparison and the map take the
  // loaded structures and the raw bytes together.
  FileBytes file;
  std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
  explicit LoadedImage(const std::string& path) : file(ImageEditor::ReadImageFile(path)) {
    // An exception from the load passes on to the caller, and the members built so far are
    // destroyed on the way out.
    image->LoadFromBuffer(file.data(), file.size());
  }
};

// Columns left-aligned, two spaces apart, the last one unpadded.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length, so the list grows to the longest row seen and never shrinks; new
    // columns start at width 0. Without this, widths[k] below could reach past the end.
    widths.resize(std::max(widths.size(), row.size()));
    // Widths are counted in bytes, so a cell with multi-byte UTF-8 text counts as wider than it
    // looks.
    for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], row[k].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      line += row[k];
      // Pads to the column's width plus the gap of two: a 7-character heading over 8-character
      // addresses gets 8 - 7 + 2 = 3 spaces. The last cell of a row gets none, so lines carry no
      // trailing padding.
      if (k + 1 < row.size()) line += std::string(widths[k] - row[k].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

// Only exactly 1 takes the singular; 0 gives "0 bytes".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return Dec64(n) + " " + (n == 1 ? one : many);
}

// The kind as --kind names it.
const char* KindWord(PictureKind k) {
  switch (k) {
    case PictureKind::MonoBitmap:
      return "mono";
    case PictureKind::TrueColour24:
      return "true-colour";
    case PictureKind::RlePalette:
      return "rle";
    case PictureKind::PackedPalette:
      return "packed";
  }
  // Reached only by a value outside the four cases above. Leaving out a default case lets a
  // compiler warn when an enumerator is added but not handled.
  return "";
}

// JSON uses these words for each change; the text table uses them only for added and gone
// pictures, because PictureChangeText spells out what changed in the rest.
const char* ChangeWord(PictureDifference::Change c) {
  switch (c) {
    case PictureDifference::Change::Changed:
      return "changed";
    case PictureDifference::Change::Added:
      return "added";
    case PictureDifference::Change::Gone:
      return "gone";
  }
  return "";
}

// Gives width x height, as in "96x64". Both takes this function by pointer, so its signature has
// to stay as it is.
std::string SizeText(const PictureSide& s) {
  return Dec(static_cast<std::uint32_t>(s.width)) + "x" + Dec(static_cast<std::uint32_t>(s.height));
}

// "a" when both sides say the same, "a -> b" otherwise; one side alone as it is.
std::string Both(const std::optional<PictureSide>& a, const std::optional<PictureSide>& b,
                 std::string (*text)(const PictureSide&)) {
  // At least one side must hold a picture: when a is empty, b is read without a further test.
  if (!a) return text(*b);
  if (!b) return text(*a);
  // The texts are compared, not the sides themselves, so an arrow appears only where the reader
  // would see a difference: 96x64 against 96x48 gives "96x64 -> 96x48".
  const std::string x = text(*a), y = text(*b);
  return x == y ? x : x + " -> " + y;
}

// Builds the CHANGE cell. Added and gone pictures get a single word; a changed one gets a list of
// reasons, so 12 differing pixels at a new address read "pixels, moved".
std::string PictureChangeText(const PictureDifference& d) {
  if (d.change != PictureDifference::Change::Changed) return ChangeWord(d.change);
  std::string what;
  auto add = [&](const std::string& w) { what += (what.empty() ? "" : ", ") + w; };
  if (d.pixels > 0) add("pixels");
  // Differing bytes are named only when the pixel count is 0, which marks data that changed
  // without any counted pixel changing. With differing pixels, "pixels" alone stands for both.
  if (d.bytesChanged && d.pixels == 0) add("bytes");
  if (d.moved) add("moved");
  return what;
}

// A side without a picture becomes JSON null instead of a missing key, so each entry in the list
// has both "before" and "after".
nlohmann::ordered_json SideJson(const std::optional<PictureSide>& s) {
  if (!s) return nullptr;
  return {{"index", s->index}, {"address", Hex(s->address, 8)}, {"bytes", s->bytes},
          {"width", s->width}, {"height", s->height},           {"kind", KindWord(s->kind)}};
}

nlohmann::ordered_json PicturesJson(const ImageDiff& diff) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PictureDifference& d : diff.pictures) {
    // The pack number is taken from the first image when it holds the picture, otherwise from the
    // second. Names go through Latin1ToUtf8 because JSON text has to be UTF-8. The occurrence is
    // counted from 0 here, while the text table counts from 1.
    list.push_back({{"pack", d.a ? d.a->pack : d.b->pack},
                    {"pack_name", Latin1ToUtf8(d.pack)},
                    {"id", Hex(d.id, 4)},
                    {"occurrence", d.occurrence},
                    {"change", ChangeWord(d.change)},
                    {"pixels", d.pixels},
                    {"bytes_changed", d.bytesChanged},
                    {"moved", d.moved},
                    {"before", SideJson(d.a)},
                    {"after", SideJson(d.b)}});
  }
  return list;
}

nlohmann::ordered_json OtherJson(const ImageDiff& diff) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ByteDifference& r : diff.other) {
    // Ranges are offsets with an exclusive end, and the base turns them into flash addresses: base
    // 44000000 with start 2082F and end 20833 gives address 4402082F and length 4. "bytes" is a
    // separate count from the length.
    list.push_back({{"address", Hex(static_cast<std::uint32_t>(diff.base + r.start), 8)},
                    {"length", r.end - r.start},
                    {"bytes", r.bytes},
                    {"where", Latin1ToUtf8(r.what)}});
  }
  return list;
}

// The pictures and other bytes that differ, as tables.
std::string DifferencesText(const ImageDiff& diff) {
  // The result stays empty when neither list has entries; the apply command tests for that before
  // it prints a separating blank line.
  std::string out;
  if (!diff.pictures.empty()) {
    std::vector<std::vector<std::string>> rows = {
        {"PACK", "ID", "CHANGE", "PIXELS", "SIZE", "KIND", "BYTES", "ADDRESS"}};
    for (const PictureDifference& d : diff.pictures) {
      // The first occurrence of an ID, number 0, is shown bare, and occurrence 1 gets "#2". The
      // lambdas capture nothing, so they convert to the function pointer that Both expects;
      // KindWord's result is wrapped in a std::string to match its return type.
      rows.push_back(
          {Dec(d.a ? d.a->pack : d.b->pack),
           Hex(d.id, 4) + (d.occurrence > 0 ? "#" + Dec(d.occurrence + 1) : ""),
           PictureChangeText(d), Dec64(d.pixels), Both(d.a, d.b, SizeText),
           Both(d.a, d.b, [](const PictureSide& s) { return std::string(KindWord(s.kind)); }),
           Both(d.a, d.b, [](const PictureSide& s) { return Dec64(s.bytes); }),
           Both(d.a, d.b, [](const PictureSide& s) { return Hex(s.address, 8); })});
    }
    out += Table(rows);
  }
  if (!diff.other.empty()) {
    // The blank line separates two tables, so it is added only when the picture table came first.
    if (!out.empty()) out += "\n";
    out += "Bytes outside the pictures:\n";
    std::vector<std::vector<std::string>> rows = {{"ADDRESS", "LENGTH", "CHANGED", "WHERE"}};
    for (const ByteDifference& r : diff.other) {
      rows.push_back({Hex(static_cast<std::uint32_t>(diff.base + r.start), 8),
                      Dec64(r.end - r.start), Dec64(r.bytes), Printable(r.what)});
    }
    out += Table(rows);
  }
  return out;
}

// What the comparison covers when the two images are not of one firmware.
std::vector<std::string> Caveats(const ImageDiff& diff) {
  // The list stays empty when base and pack table agree, and then no note is printed.
  std::vector<std::string> caveats;
  if (!diff.sameBase) caveats.push_back("the images start at different addresses");
  if (!diff.sameTable) {
    std::string text = "the pack tables differ; compared by the packs both hold";
    // Quotes each name and joins them with commas, as in "A", "B". OneLine is applied to each name
    // because the caveat is printed as a single line.
    auto names = [](const std::vector<std::string>& packs) {
      std::string s;
      for (const std::string& p : packs) s += (s.empty() ? "\"" : ", \"") + OneLine(p) + "\"";
      return s;
    };
    // Either list may be empty even though the tables differ; the text then ends after the general
    // statement or names just one side.
    if (!diff.packsOnlyInA.empty()) text += "; only in the first: " + names(diff.packsOnlyInA);
    if (!diff.packsOnlyInB.empty()) text += "; only in the second: " + names(diff.packsOnlyInB);
    caveats.push_back(text);
  }
  return caveats;
}

// "2 pictures, 12 bytes outside them in 3 ranges", "1 picture and no other byte".
std::string SummaryText(const ImageDiff& diff) {
  const std::string pictures = diff.pictures.empty()
                                   ? std::string("no picture")
                                   : Plural(diff.pictures.size(), "picture", "pictures");
  // The total of other bytes decides the wording. With no differing picture and 12 other bytes in
  // one range the text is "no picture, 12 bytes outside them in 1 range".
  if (diff.otherBytes == 0) return pictures + " and no other byte";
  return pictures + ", " + Plural(diff.otherBytes, "byte", "bytes") + " outside them in " +
         Plural(diff.other.size(), "range", "ranges");
}

}  // namespace

// Registers the subcommand and returns it with the action to run. The action works in stages:
// check the targets, read image and patch, check every line, patch a copy in memory, compare it
// with the original, write the file, then report. Everything that can refuse the patch comes
// before the write, which is what lets the messages say that nothing was written.
Command AddApplyCommand(CLI::App& app) {
  struct Options {
    std::string image, patch, out;
    bool revert = false, json = false, force = false;
  };
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The action holds a copy of the pointer, so the values are still alive when it runs.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("apply", "Apply a patch text to an image, or take it back");
  sub->footer(
      "Every line (AAAAAAAA: OLD NEW, as replace --patch writes them; ';' starts a comment)\n"
      "is checked first: when any line finds other bytes than OLD, nothing is written and the\n"
      "first such lines are listed. --revert checks for NEW and writes OLD.");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw); never written")->required();
  sub->add_option("PATCH", o->patch, "The patch text")->required();
  sub->add_option("--out", o->out, "The new image file")->required();
  sub->add_flag("--revert", o->revert, "Take the patch back: NEW must be there, OLD is written");
  sub->add_flag("--force", o->force, "Replace a read-only OUT");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o, sub] {
            // Kept in a named variable so that the locks last until the action returns, past the
            // commit of the new file; an unnamed result would be destroyed at the end of this
            // statement.
            const TargetLocks locks =
                CheckTargets(sub, o->image, {{"the patch", o->patch}}, "", o->out, "", o->force);
            LoadedImage before(o->image);
            const std::vector<std::uint8_t> text = ReadFileLimited(o->patch, MaxTextFileBytes);
            Patch patch;
            // A parse error is thrown again with the patch file's name in front, since the command
            // reads two files and the bare message need not say which one is meant.
            try {
              patch = ParsePatchText(
                  std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
            } catch (const QuillError& e) {
              throw QuillError(o->patch + ": " + e.what());
            }
            // A patch without lines has nothing to check or change, so it ends here as an error
            // and not as an unchanged copy of the image.
            if (patch.lines.empty()) {
              throw QuillError(o->patch + " holds no patch lines (AAAAAAAA: OLD NEW); " +
                               "nothing was written");
            }
            // The same base goes to the check and to the application, so both place a line's flash
            // address at the same position in the file.
            const std::uint32_t base = before.image->BaseAddress();
            PatchCheck check;
            try {
              check = CheckPatch(patch, before.file, base, o->revert);
            } catch (const QuillError& e) {
              throw QuillError(o->patch + ": " + e.what());
            }
            // Has to come before the general mismatch message, which would also catch this case. A
            // patch of 5 lines ends here when all 5 already hold what would be written. The first
            // condition lets a patch without mismatches go on, whatever writtenAlready says.
            if (check.mismatchCount > 0 && check.writtenAlready == patch.lines.size()) {
              throw QuillError(
                  o->revert ? o->patch + " is not applied to " + o->image +
                                  ": every line finds OLD, not NEW; nothing was written"
                            : o->patch + " is applied to " + o->image +
                                  " already: every line finds NEW; --revert takes it back; " +
                                  "nothing was written");
            }
            if (check.mismatchCount > 0) {
              // The first three in the message: one line, yet enough to tell what is wrong.
              std::string list;
              // The list of mismatches may be shorter than three, so the smaller number bounds the
              // loop.
              const std::size_t shown = std::min<std::size_t>(3, check.mismatches.size());
              for (std::size_t k = 0; k < shown; ++k) {
                list += (k == 0 ? "" : "; ") + MismatchText(check.mismatches[k]);
              }
              // The remainder comes from the full count, not from the length of the list: 10
              // mismatches with 3 shown end in "; and 7 more".
              if (check.mismatchCount > shown) {
                list += "; and " + Dec64(check.mismatchCount - shown) + " more";
              }
              throw QuillError(
                  o->patch + " does not match " + o->image + ": " + Dec64(check.mismatchCount) +
                  " of " + Plural(patch.lines.size(), "line", "lines") + " find other bytes than " +
                  (o->revert ? "NEW" : "OLD") + " (" + list + "); nothing was written");
            }
            // The patch goes into a copy because the bytes as read are still needed as the first
            // side of the comparison below.
            std::vector<std::uint8_t> bytes(before.file.data(),
                                            before.file.data() + before.file.size());
            // Runs only when the check found no mismatch, so a patch is applied with all its lines
            // or not at all.
            ApplyPatch(patch, bytes, base, o->revert);
            // Patched bytes may no longer load as a firmware image. That costs only the list of
            // differences: the reason is kept for a warning and the file is still written.
            // Exceptions other than QuillError are not caught here and end the action before the
            // write.
            std::optional<ImageDiff> diff;
            std::string unreadable;
            try {
              auto after = std::make_unique<FirmwareImage>();
              after->LoadFromBuffer(bytes.data(), bytes.size());
              diff = DiffImages(*before.image, before.file, *after, bytes);
            } catch (const QuillError& e) {
              unreadable = e.what();
            }
            {
              // The inner block destroys the file object before anything is reported. An exception
              // from Write skips Commit, and the success text below is not reached.
              AtomicFile file(o->out);
              file.Write(bytes.data(), bytes.size());
              file.Commit(true);
            }
            // Warned about only after the commit, so a failed write is not preceded by a remark
            // about the pictures of a file that was not made.
            if (!unreadable.empty()) {
              Warn("the pictures of " + o->out + " cannot be listed: " + unreadable);
            }
            if (o->json) {
              nlohmann::ordered_json j = {{"out", FileNameText(o->out)},
                                          {"revert", o->revert},
                                          {"lines", patch.lines.size()},
                                          {"bytes", check.bytes}};
              // Without a comparison both keys are still present as empty arrays, so a program
              // reading the document finds the same keys each time.
              j["pictures"] = diff ? PicturesJson(*diff) : nlohmann::ordered_json::array();
              j["other"] = diff ? OtherJson(*diff) : nlohmann::ordered_json::array();
              PrintJson(j);
            } else {
              std::cout << (o->revert ? "Took back " : "Applied ") << Printable(o->patch)
                        << (o->revert ? " from " : " to ") << Printable(o->image) << ": "
                        << Plural(patch.lines.size(), "line", "lines") << ", "
                        << Plural(check.bytes, "byte", "bytes") << "; wrote " << Printable(o->out)
                        << "\n";
              if (diff) {
                std::cout << SummaryText(*diff) << "\n";
                const std::string table = DifferencesText(*diff);
                // A patch that changes nothing visible to the comparison yields no table, and then
                // no stray blank line either.
                if (!table.empty()) std::cout << "\n" << table;
              }
            }
            // Comes last, when the file is committed and the whole report has been handed to the
            // output stream.
            FlushAfterWriting(o->out, "");
            return 0;
          }};
}

// Registers the comparison of two images. Unlike apply and map, the action turns its own
// exceptions into exit status 2, because status 1 already means that the images differ and a
// script must be able to tell the two apart.
Command AddDiffCommand(CLI::App& app) {
  struct Options {
    std::string a, b, sheet;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("diff", "The pictures and bytes that differ between two images");
  sub->footer(
      "Pictures are matched by pack and ID (the n-th of an ID that repeats with the n-th).\n"
      "Exit status 0 when the images are the same, 1 when they differ, 2 for errors.");
  sub->add_option("A", o->a, "The first image (.raw)")->required();
  sub->add_option("B", o->b, "The second image (.raw)")->required();
  sub->add_option("--sheet", o->sheet,
                  "Also draw each changed picture before and after, side by side (PNG)");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o, sub] {
            // Declared outside the try block because the report needs it afterwards. The loaded
            // images are local to that block and gone by then, so everything printed below has to
            // come from this object.
            ImageDiff diff;
            try {
              RequireFileName(sub, "sheet", o->sheet);
              RefuseOverlaps({{"--sheet", o->sheet}}, {{"A", o->a}, {"B", o->b}});
              // Checked before the images are loaded, so a bad target is reported without waiting
              // for the comparison.
              if (!o->sheet.empty()) CheckFileTarget(o->sheet);
              const LoadedImage a(o->a), b(o->b);
              DiffOptions options;
              // DiffSheet is given nothing but the diff, so the pictures must be kept in it when a
              // sheet is wanted; otherwise they are not asked for.
              options.keepPictures = !o->sheet.empty();
              diff = DiffImages(*a.image, a.file, *b.image, b.file, options);
              // With no differing picture there is nothing to draw and no file is made; the text
              // report says so further down.
              if (!o->sheet.empty() && !diff.pictures.empty())
                DiffSheet(diff).SavePngFile(o->sheet);
            } catch (const std::bad_alloc&) {
              // std::bad_alloc derives from std::exception, so its handler has to stand before the
              // general one to be reached.
              std::cerr << "quillrake-cli: not enough memory for diff; free some memory\n";
              return 2;
            } catch (const std::exception& e) {
              std::cerr << "quillrake-cli: " << PrintableMessage(e.what()) << "\n";
              return 2;
            }
            const std::vector<std::string> caveats = Caveats(diff);
            if (o->json) {
              // The caveats are not repeated as sentences here: "same_firmware" and the two pack
              // lists carry them in a form a program can test.
              nlohmann::ordered_json j = {{"equal", diff.Equal()},
                                          {"same_firmware", diff.sameBase && diff.sameTable},
                                          {"size_a", diff.sizeA},
                                          {"size_b", diff.sizeB},
                                          {"differing_bytes", diff.differingBytes},
                                          {"other_bytes", diff.otherBytes}};
              j["packs_only_in_a"] = nlohmann::ordered_json::array();
              for (const auto& p : diff.packsOnlyInA)
                j["packs_only_in_a"].push_back(Latin1ToUtf8(p));
              j["packs_only_in_b"] = nlohmann::ordered_json::array();
              for (const auto& p : diff.packsOnlyInB)
                j["packs_only_in_b"].push_back(Latin1ToUtf8(p));
              j["pictures"] = PicturesJson(diff);
              j["other"] = OtherJson(diff);
              PrintJson(j);
            } else {
              // The notes come before the result, so the reader knows the limits of the comparison
              // before reading its tables.
              for (const std::string& c : caveats) std::cout << "Note: " << Printable(c) << "\n";
              if (!o->sheet.empty() && diff.pictures.empty()) {
                std::cout << "No picture differs: " << Printable(o->sheet) << " was not written\n";
              }
              if (diff.Equal()) {
                std::cout << Printable(o->a) << " and " << Printable(o->b) << " are the same\n";
              } else {
                std::cout << Printable(o->a) << " and " << Printable(o->b)
                          << " differ: " << SummaryText(diff) << "\n\n"
                          << DifferencesText(diff);
              }
            }
            try {
              // Output may still sit in a buffer, and a full disk or closed pipe can show only
              // when it is flushed. Doing it inside a try block gives status 2, not a result the
              // caller never received.
              FlushStandardOutput();
            } catch (const std::exception& e) {
              std::cerr << "quillrake-cli: " << e.what() << "\n";
              return 2;
            }
            // The same test chooses the text above, so status and wording cannot disagree.
            return diff.Equal() ? 0 : 1;
          }};
}

// Registers the map of one image. The action draws the PNG, if wanted, before it prints, so a
// failed save ends the run without half a report; after that it takes either the JSON path, which
// returns early, or the tables.
Command AddMapCommand(CLI::App& app) {
  struct Options {
    std::string image, png;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("map", "Where the structures, pictures and erased space lie");
  sub->footer(
      "Erased space is what replace --free may use: runs of FF of 256 bytes or more that\n"
      "nothing known uses. Other bytes are those no known structure claims (code and data).");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw)")->required();
  sub->add_option("--png", o->png,
                  "Also draw the map: one row per 64 KiB, a colour per kind, a legend (PNG)");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {
      sub, [o, sub] {
        RequireFileName(sub, "png", o->png);
        RefuseOverlaps({{"--png", o->png}}, {{"IMAGE", o->image}});
        if (!o->png.empty()) CheckFileTarget(o->png);
        const LoadedImage loaded(o->image);
        const FlashMap map = MapImage(*loaded.image, loaded.file);
        if (!o->png.empty()) MapStrip(map).SavePngFile(o->png);
        // The return type is spelled out because the branches yield different types, string
        // objects and literals, and deduction would reject that.
        auto what = [](const MapRegion& r) -> std::string {
          switch (r.kind) {
            case MapKind::Pictures:
              return "pack " + Dec(r.pack) + " \"" + OneLine(r.what) +
                     "\": " + Plural(r.pictures, "picture", "pictures");
            case MapKind::PackTable:
            case MapKind::PackTables:
              return r.what;
            case MapKind::Other:
              return "other bytes";
            default:
              return MapKindName(r.kind);
          }
        };
        // At least 1, so that the division below is defined for an empty map.
        const std::uint64_t total = std::max<std::uint64_t>(map.size, 1);
        auto share = [&](std::uint64_t n) {
          // Works in tenths of a percent and adds half the total to round to nearest: 1 of 3 bytes
          // gives (1000 + 1) / 3 = 333, shown as 33.3%. Each share is rounded by itself, so three
          // such thirds add up to 99.9%.
          const std::uint64_t tenths = (n * 1000 + total / 2) / total;
          return Dec64(tenths / 10) + "." + Dec64(tenths % 10) + "%";
        };
        if (o->json) {
          nlohmann::ordered_json j = {
              {"base", Hex(map.base, 8)}, {"size", map.size}, {"loaded", map.loaded}};
          nlohmann::ordered_json regions = nlohmann::ordered_json::array();
          for (const MapRegion& r : map.regions) {
            nlohmann::ordered_json x = {
                {"address", Hex(static_cast<std::uint32_t>(map.base + r.start), 8)},
                {"bytes", r.Size()},
                {"kind", MapKindName(r.kind)}};
            // Only picture regions carry a pack number and a picture count; readers of the JSON
            // have to expect these keys to be absent elsewhere.
            if (r.kind == MapKind::Pictures) {
              x["pack"] = r.pack;
              x["pictures"] = r.pictures;
            }
            if (!r.what.empty()) x["what"] = Latin1ToUtf8(r.what);
            regions.push_back(x);
          }
          j["regions"] = regions;
          nlohmann::ordered_json totals = nlohmann::ordered_json::object();
          for (std::size_t k = 0; k < MapKindCount; ++k) {
            // The totals are indexed by the numeric value of the kind, so the enumerators have to
            // run from 0 to MapKindCount - 1 without gaps. Kinds with 0 bytes are listed here,
            // unlike in the table.
            totals[MapKindName(static_cast<MapKind>(k))] = map.totals[k];
          }
          j["totals"] = totals;
          nlohmann::ordered_json erased = nlohmann::ordered_json::array();
          for (const MapRegion& r : map.largestErased) {
            erased.push_back({{"address", Hex(static_cast<std::uint32_t>(map.base + r.start), 8)},
                              {"bytes", r.Size()}});
          }
          j["largest_erased"] = erased;
          PrintJson(j);
          return 0;
        }
        std::cout << Printable(o->image) << ": " << Plural(map.size, "byte", "bytes") << " from "
                  << Hex(map.base, 8) << "\n\n";
        std::vector<std::vector<std::string>> rows = {{"ADDRESS", "BYTES", "WHAT"}};
        for (const MapRegion& r : map.regions) {
          rows.push_back({Hex(static_cast<std::uint32_t>(map.base + r.start), 8), Dec64(r.Size()),
                          Printable(what(r))});
        }
        std::cout << Table(rows) << "\nBytes by kind:\n";
        // The region rows have been printed, so the same variable is refilled for the next table;
        // assigning before that output would lose them.
        rows = {{"KIND", "BYTES", "SHARE"}};
        for (std::size_t k = 0; k < MapKindCount; ++k) {
          // Kinds that do not occur are left out of the table to keep it short.
          if (map.totals[k] == 0) continue;
          rows.push_back(
              {MapKindName(static_cast<MapKind>(k)), Dec64(map.totals[k]), share(map.totals[k])});
        }
        std::cout << Table(rows);
        if (!map.largestErased.empty()) {
          std::cout << "\nLargest erased runs:\n";
          rows = {{"ADDRESS", "BYTES"}};
          for (const MapRegion& r : map.largestErased) {
            rows.push_back(
                {Hex(static_cast<std::uint32_t>(map.base + r.start), 8), Dec64(r.Size())});
          }
          std::cout << Table(rows);
        }
        return 0;
      }};
}

}  // namespace quill::cli
