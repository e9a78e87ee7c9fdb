// The page's way into the core. The open image is loaded once into a session kept in the
// module, and the commands the page uses most (list, show, export, thumbnails) act on it; each
// starts from the state that loading left, so that what it prints and writes equals what a
// quillrake-cli command on the same file prints and writes. Every other command runs as
// quillrake-cli does, on the worker's in-memory file system: what it prints reaches the
// module's print and printErr, and the files it writes stay there for the page to read.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Text.h"
#include "catalogue/PackTable.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "cli/ReplaceReasons.h"
#include "cli/Run.h"
#include "compare/ImageDiff.h"
#include "decode/DecodePicture.h"
#include "export/ExportFolder.h"
#include "firmware/FirmwareImage.h"
#include "patch/PatchApply.h"
#include "picture/PngPicture.h"
#include "replace/ChangeSet.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/ExportCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace {

using emscripten::val;
using quill::Session;

// The page's names for what helps a picture that was refused: the buttons its question offers
// after a refusal (web/index.html), named as they read. An import's refusals are listed after
// the run, where no button answers them: they name the buttons of "Replace picture", which
// does. The page offers no address of its own.
quill::cli::ReasonTerms PageTerms(bool import) {
  quill::cli::ReasonTerms t;
  t.fit = "\u201CFewer colours\u201D";
  t.free = "\u201CMove to erased space\u201D";
  t.colours = "\u201CUse this many colours\u201D";
  t.acceptQuality = t.fit;
  if (import) {
    t.allowLarge =
        "replaced on its own (\u201CReplace picture\u201D), \u201CWrite it anyway\u201D writes it "
        "as a palette picture all the same";
    t.keepColours = "\u201CKeep every colour\u201D stores it in 24-bit colour";
    t.holdsPixels =
        "replaced on its own (\u201CReplace picture\u201D), \u201CKeep every colour\u201D stores "
        "it "
        "in 24-bit colour, which holds it";
    t.trueColour = "\u201CKeep every colour\u201D";
    t.keepManyColours =
        "replaced on its own, \u201CKeep every colour\u201D stores them all in 24-bit colour";
    t.dither = "replaced on its own, \u201CDither\u201D";
    return t;
  }
  t.allowLarge = "\u201CWrite it anyway\u201D writes it as a palette picture all the same";
  t.keepColours = "\u201CKeep every colour\u201D stores it in 24-bit colour";
  t.holdsPixels = "\u201CKeep every colour\u201D stores it in 24-bit colour, which holds it";
  t.trueColour = "\u201CKeep every colour\u201D";
  t.keepManyColours = "\u201CKeep every colour\u201D stores them all in 24-bit colour";
  t.dither = "\u201CDither\u201D";
  return t;
}

// The page's choices that the last command's refusal offers, as the question's buttons are
// valued: "fit", "free", "colours", "large" (a palette picture above the pixel counter),
// "true-colour" and "dither".
std::vector<std::string> refusalChoices;

void Offer(const char* choice) {
  if (std::find(refusalChoices.begin(), refusalChoices.end(), choice) == refusalChoices.end())
    refusalChoices.emplace_back(choice);
}

// What the terms above name for a refusal, offered again as buttons.
void OfferChoices(const quill::ReplaceReason& r) {
  using P = quill::ReplaceProblem;
  switch (r.problem) {
    case P::TooManyColours:
      Offer("colours");
      Offer("fit");
      if (r.opaque) Offer("true-colour");
      break;
    case P::TooLarge:
      Offer("large");
      if (r.opaque) Offer("true-colour");
      break;
    case P::TooManyPixels:
      if (r.opaque) Offer("true-colour");
      break;
    case P::LowQuality:
      if (r.freeAddress) Offer("free");
      Offer("fit");
      break;
    case P::BelowFloor:
      Offer("fit");
      if (r.opaque) Offer("true-colour");
      break;
    case P::NoRoom:
      // A colour count of the user's choice goes into erased space if it does not fit.
      if (r.fitColours) Offer("fit");
      if (r.freeAddress) Offer("free");
      if (r.fitColours && r.freeAddress) Offer("colours");
      break;
    case P::NotBlackAndWhite:
      if (!r.dither) Offer("dither");
      break;
    default:
      break;
  }
}

// Runs one quillrake-cli command; progress(label, position, max) follows its progress bar.
// Refused pictures are reported in the page's terms.
int RunCommand(const std::vector<std::string>& args, val progress) {
  refusalChoices.clear();
  const bool import = !args.empty() && args.front() == "import";
  quill::cli::SetReasonWording([import](const quill::ReplaceReason& r) {
    if (!import) OfferChoices(r);
    return PageTerms(import);
  });
  if (!progress.isUndefined() && !progress.isNull()) {
    quill::cli::SetProgressSink([&progress](const std::string& label, int position, int max) {
      progress(label, position, max);
    });
  }
  struct Unset {
    ~Unset() {
      quill::cli::SetProgressSink(nullptr);
      quill::cli::SetReasonWording(nullptr);
    }
  } unset;
  std::vector<std::string> words{"quillrake-cli"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int status = quill::cli::Run(static_cast<int>(words.size()), argv.data());
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

// Everything of a session but its image: what a command changes besides the firmware bytes.
void CopyStateExceptImage(Session& from, Session& to) {
  to.packTable = from.packTable;
  to.currentPack = from.currentPack;
  to.baseText = from.baseText;
  to.pitText = from.pitText;
  to.packCountText = from.packCountText;
  to.firmwareName = from.firmwareName;
  to.tabCaptions = from.tabCaptions;
  to.activeTab = from.activeTab;
  to.packTabsVisible = from.packTabsVisible;
  to.grid = from.grid;
  to.progress = from.progress;
  to.backgroundColour = from.backgroundColour;
  to.previewBitmap = from.previewBitmap;
  to.previewRect = from.previewRect;
  to.sizeText = from.sizeText;
  to.pictureReport = from.pictureReport;
  to.currentPicture = from.currentPicture;
  to.palette = from.palette;
  // The decoders keep this buffer between pictures; a fresh command starts with its bytes.
  std::memcpy(to.pixelBitBuffer.Data(), from.pixelBitBuffer.Data(), quill::PixelBitBuffer::Size);
  to.languageTable = from.languageTable;
  to.menuTree = from.menuTree;
  to.menuDetails = from.menuDetails;
  to.patchLines = from.patchLines;
  to.changedSinceSave = from.changedSinceSave;
}

// The open image: live is the session the commands act on; loaded holds (without an image)
// the state that loading left, put back before each command.
struct OpenImage {
  std::unique_ptr<Session> live;
  std::unique_ptr<Session> loaded;
  std::string name;          // as messages name the image
  std::string pack0Failure;  // why "Load RAW" could not list pack 0; empty when it could

  Session& Fresh() {
    CopyStateExceptImage(*loaded, *live);
    live->clipboard = nullptr;
    live->onProgress = nullptr;
    return *live;
  }
};

std::unique_ptr<OpenImage> current;

// A fresh session made while the page waits (Prepare), so that opening an image does not wait
// for its 32 MiB region to be allocated: the first open after that takes it, and the next one
// is made when the page is idle again. Unused, it is exactly what a new one would be.
std::unique_ptr<Session> spare;

// Makes the spare session when there is none.
void Prepare() {
  try {
    if (!spare) spare = std::make_unique<Session>();
  } catch (const std::bad_alloc&) {
    // Opening makes its own, and says so if it cannot.
  }
}

// Runs work, turning what it raises into {error: message}; work returns the result object.
template <typename Work>
val Guarded(const char* what, Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    val r = val::object();
    r.set("error", std::string("not enough memory for ") + what +
                       "; close other tabs or use the command line");
    return r;
  } catch (const std::exception& e) {
    val r = val::object();
    r.set("error", quill::PrintableMessage(e.what()));
    return r;
  }
}

val NoImage() {
  val r = val::object();
  r.set("error", std::string("No image is open"));
  return r;
}

// Loads the image at path as "Load RAW" does: {json: {"info": what `info --json` shows,
// "packs": [{"index", "name"}], "cutShort": where a file cut short ends and what lies beyond,
// when it is}}, the packs listed one by one later (List). Messages name the image as name; one
// that says why the file cannot be loaded names no file. The image open before stays open when
// this one cannot be loaded.
val Open(const std::string& path, const std::string& name) {
  return Guarded("opening the image", [&] {
    auto next = std::make_unique<OpenImage>();
    next->live = spare ? std::move(spare) : std::make_unique<Session>();
    try {
      next->pack0Failure = quill::cli::LoadImage(*next->live, path, -1, false);
    } catch (const quill::QuillError& e) {
      // The command line names the file before what is wrong with it; the page names it as
      // the user chose it, not by its scratch copy.
      std::string what = e.what();
      if (what.starts_with(path + ": ")) what.erase(0, path.size() + 2);
      throw quill::QuillError(what);
    }
    // A file cut short opens for viewing what it holds; the page says what lies beyond it.
    const auto cut =
        quill::FindCutShort(next->live->image, quill::FindPackTable(next->live->image));
    next->loaded = std::make_unique<Session>(1u);
    CopyStateExceptImage(*next->live, *next->loaded);
    next->name = name;
    nlohmann::ordered_json packs = nlohmann::ordered_json::array();
    for (int tab = 0; tab < quill::PackTabCount; ++tab) {
      const std::string& caption = next->loaded->tabCaptions[static_cast<std::size_t>(tab)];
      if (!caption.empty())
        packs.push_back({{"index", tab}, {"name", quill::Latin1ToUtf8(caption)}});
    }
    current = std::move(next);
    val r = val::object();
    nlohmann::ordered_json json{{"info", quill::InfoJson(*current->live)},
                                {"packs", std::move(packs)}};
    if (cut) json["cutShort"] = quill::CutShortText(*cut);
    r.set("json", json.dump());
    return r;
  });
}

// The change to pack's tab after loading, as `show`, `list` and `export` make it.
void ChangeToPack(Session& s, int pack) {
  if (pack == 0 && !current->pack0Failure.empty()) throw quill::QuillError(current->pack0Failure);
  if (pack == 0) return;
  if (pack < 0 || pack >= quill::PackTabCount ||
      s.tabCaptions[static_cast<std::size_t>(pack)].empty()) {
    throw quill::QuillError(current->name + " has no pack " + std::to_string(pack));
  }
  quill::ChoosePack(s, pack);
}

// `list IMAGE --pack J --json` on the open image: {json: the document}.
val List(int pack) {
  if (!current) return NoImage();
  return Guarded("listing the pack", [&] {
    Session& s = current->Fresh();
    ChangeToPack(s, pack);
    std::ostringstream list;
    quill::WriteListJson(list, s);
    val r = val::object();
    r.set("json", list.str());
    return r;
  });
}

// `show IMAGE ADDRESS --pack J --png PNG --json` on the open image: {json: the document}.
val Show(int pack, const std::string& address, const std::string& png) {
  if (!current) return NoImage();
  return Guarded("showing the picture", [&] {
    Session& s = current->Fresh();
    const std::uint32_t at = quill::cli::ParseAddress(address);
    // The CLI's default background, set before loading, as `show` does.
    s.backgroundColour = 0;
    s.previewBitmap.Fill(0);
    ChangeToPack(s, pack);
    const quill::DecodeResult shown = quill::ShowPicture(s, at);
    quill::SavePictureOutputs(s, png, "");
    val r = val::object();
    r.set("json", quill::ShowJson(s, at, shown).dump());
    return r;
  });
}

// `export IMAGE --out FOLDER --pack J` (or `--all` when pack is below 0) on the open image.
// progress(tab, position, max) follows the run. {written, skipped: ["file: reason", ...],
// beyondTheEnd: the one line for the pictures past the end of a file cut short, or ""}.
val Export(int pack, const std::string& folder, val progress) {
  if (!current) return NoImage();
  return Guarded("exporting", [&] {
    Session& s = current->Fresh();
    int tab = pack;
    s.onProgress = [&] { progress(tab, s.progress.position, s.progress.max); };
    const std::string out = quill::cli::WithSlash(folder);
    quill::ExportSummary summary;
    try {
      if (pack >= 0) {
        ChangeToPack(s, pack);
        quill::CreateFolder(folder);
        // Nothing shows the last picture: it is not decoded a second time.
        summary = quill::ExportListedPack(s, out, {}, false);
      } else {
        quill::EveryPackOptions every;
        every.pack0Failure = current->pack0Failure;
        every.showLast = false;
        quill::CreateFolder(folder);
        every.beforePack = [&](int t, const std::string&) { tab = t; };
        every.onUnlistablePack = [](int, const std::string&) {};
        // The ZIP holds the folder's manifest, so that an import of it takes only what was
        // edited since.
        every.manifest = quill::IdentifyImage(s.image, s.firmwareName, current->name);
        summary = quill::ExportEveryPack(s, out, {}, every);
      }
    } catch (...) {
      s.onProgress = nullptr;
      throw;
    }
    s.onProgress = nullptr;
    // Pictures past the end of a file cut short are one line together, as the command line
    // says it.
    val skipped = val::array();
    for (const auto& k : summary.skipped) {
      if (k.beyondTheEnd) continue;
      skipped.call<void>(
          "push", quill::PrintableMessage(quill::Latin1ToUtf8(k.path.substr(out.size())) + ": " +
                                          quill::Latin1ToUtf8(k.reason)));
    }
    val r = val::object();
    r.set("written", static_cast<double>(summary.files.size()));
    r.set("skipped", skipped);
    r.set("beyondTheEnd", quill::BeyondTheEndLine(summary));
    return r;
  });
}

// A thumbnail of the picture at address in pack, decoded on its own (nothing of an earlier picture
// carries over), scaled down by whole pixels to at most side × side: {width, height, rgba}, or
// {width: 0, height: 0, reason} when nothing was decoded.
val Thumbnail(int pack, const std::string& address, int side) {
  if (!current) return NoImage();
  return Guarded("drawing a thumbnail", [&] {
    static quill::Palette palette{};
    static quill::PixelBitBuffer bits;
    static quill::PngPicture picture;
    palette.fill(0);
    quill::DecodeOptions options;
    if (pack >= 0 && pack < quill::PackTabCount) {
      options.iconPack =
          quill::IsIconPackName(current->loaded->tabCaptions[static_cast<std::size_t>(pack)]);
    }
    const quill::DecodeResult d = quill::DecodePicture(
        current->live->image, quill::cli::ParseAddress(address), options, palette, bits, picture);
    const int w = picture.Width(), h = picture.Height();
    val r = val::object();
    if (!d.Decoded() || w <= 0 || h <= 0) {
      r.set("width", 0);
      r.set("height", 0);
      r.set("reason", quill::Latin1ToUtf8(d.EmptyReason()));
      return r;
    }
    const int step = std::max(1, (std::max(w, h) + side - 1) / std::max(1, side));
    const int tw = (w + step - 1) / step, th = (h + step - 1) / step;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(tw) * th * 4);
    std::uint8_t* o = rgba.data();
    for (int y = 0; y < th; ++y) {
      const std::uint8_t* rgb = picture.RgbRow(y * step);
      const std::uint8_t* alpha = picture.HasAlpha() ? picture.AlphaRow(y * step) : nullptr;
      for (int x = 0; x < tw; ++x, o += 4) {
        const int sx = x * step;
        std::memcpy(o, rgb + sx * 3, 3);
        o[3] = alpha != nullptr ? alpha[sx] : 255;
      }
    }
    r.set("width", tw);
    r.set("height", th);
    r.set("rgba",
          val::global("Uint8Array").new_(emscripten::typed_memory_view(rgba.size(), rgba.data())));
    return r;
  });
}

// An image file read whole and loaded as the window loads it.
struct LoadedFile {
  quill::FileBytes file;
  std::unique_ptr<quill::FirmwareImage> image = std::make_unique<quill::FirmwareImage>();
  explicit LoadedFile(const std::string& path) : file(quill::ImageEditor::ReadImageFile(path)) {
    image->LoadFromBuffer(file.data(), file.size());
  }
};

// Two images compared, kept while the page shows the comparison: the pictures of each side are
// decoded as a row is chosen, as the listing decodes them.
struct Comparison {
  LoadedFile a, b;
  quill::DiffPictureDecoder decodeA{*a.image, a.file}, decodeB{*b.image, b.file};
  quill::ImageDiff diff;
  Comparison(const std::string& pathA, const std::string& pathB) : a(pathA), b(pathB) {}
};

std::unique_ptr<Comparison> comparison;

const char* KindCode(quill::PictureKind k) {
  switch (k) {
    case quill::PictureKind::MonoBitmap:
      return "mono";
    case quill::PictureKind::TrueColour24:
      return "true-colour";
    case quill::PictureKind::RlePalette:
      return "rle";
    case quill::PictureKind::PackedPalette:
      return "packed";
  }
  return "";
}

nlohmann::ordered_json SideJson(const std::optional<quill::PictureSide>& s) {
  if (!s) return nullptr;
  return {{"index", s->index},   {"address", quill::Hex(s->address, 8)},
          {"bytes", s->bytes},   {"width", s->width},
          {"height", s->height}, {"kind", KindCode(s->kind)}};
}

// Compares the image at b with the one at a: {json: {equal, same_base, same_table, size_a,
// size_b, other_bytes, packs_only_in_a, packs_only_in_b, pictures: [{pack, pack_name, id,
// occurrence, change, pixels, bytes_changed, moved, before, after}], other: [{address, end,
// bytes, where}]}}. The comparison is kept for ComparePicture until the next one or
// CloseComparison.
val Compare(const std::string& a, const std::string& b) {
  comparison.reset();
  return Guarded("comparing the images", [&] {
    auto next = std::make_unique<Comparison>(a, b);
    next->diff = quill::DiffImages(*next->a.image, next->a.file, *next->b.image, next->b.file);
    const quill::ImageDiff& d = next->diff;
    nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
    for (const quill::PictureDifference& p : d.pictures) {
      using C = quill::PictureDifference::Change;
      pictures.push_back({{"pack", p.a ? p.a->pack : p.b->pack},
                          {"pack_name", quill::Latin1ToUtf8(p.pack)},
                          {"id", quill::Hex(p.id, 4)},
                          {"occurrence", p.occurrence},
                          {"change", p.change == C::Added  ? "added"
                                     : p.change == C::Gone ? "gone"
                                                           : "changed"},
                          {"pixels", p.pixels},
                          {"bytes_changed", p.bytesChanged},
                          {"moved", p.moved},
                          {"before", SideJson(p.a)},
                          {"after", SideJson(p.b)}});
    }
    nlohmann::ordered_json other = nlohmann::ordered_json::array();
    for (const quill::ByteDifference& r : d.other) {
      other.push_back({{"address", quill::Hex(static_cast<std::uint32_t>(d.base + r.start), 8)},
                       {"last", quill::Hex(static_cast<std::uint32_t>(d.base + r.end - 1), 8)},
                       {"bytes", r.bytes},
                       {"where", quill::Latin1ToUtf8(r.what)}});
    }
    auto names = [](const std::vector<std::string>& packs) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const std::string& p : packs) list.push_back(quill::Latin1ToUtf8(p));
      return list;
    };
    nlohmann::ordered_json json{{"equal", d.Equal()},
                                {"same_base", d.sameBase},
                                {"same_table", d.sameTable},
                                {"size_a", d.sizeA},
                                {"size_b", d.sizeB},
                                {"other_bytes", d.otherBytes},
                                {"packs_only_in_a", names(d.packsOnlyInA)},
                                {"packs_only_in_b", names(d.packsOnlyInB)},
                                {"pictures", std::move(pictures)},
                                {"other", std::move(other)}};
    comparison = std::move(next);
    val r = val::object();
    r.set("json", json.dump());
    return r;
  });
}

// Picture k of the kept comparison, before (side 0) or after (side 1): {width, height, rgba},
// or {width: 0, height: 0} when that side has none or it decodes to nothing.
val ComparePicture(int k, int side) {
  return Guarded("drawing the picture", [&] {
    val r = val::object();
    r.set("width", 0);
    r.set("height", 0);
    if (!comparison || k < 0 || static_cast<std::size_t>(k) >= comparison->diff.pictures.size())
      return r;
    const quill::PictureDifference& d = comparison->diff.pictures[static_cast<std::size_t>(k)];
    const auto& s = side == 0 ? d.a : d.b;
    if (!s) return r;
    const quill::PngPicture picture =
        (side == 0 ? comparison->decodeA : comparison->decodeB).Decode(*s);
    const int w = picture.Width(), h = picture.Height();
    if (w <= 0 || h <= 0) return r;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    std::uint8_t* o = rgba.data();
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* rgb = picture.RgbRow(y);
      const std::uint8_t* alpha = picture.HasAlpha() ? picture.AlphaRow(y) : nullptr;
      for (int x = 0; x < w; ++x, o += 4) {
        std::memcpy(o, rgb + x * 3, 3);
        o[3] = alpha != nullptr ? alpha[x] : 255;
      }
    }
    r.set("width", w);
    r.set("height", h);
    r.set("rgba",
          val::global("Uint8Array").new_(emscripten::typed_memory_view(rgba.size(), rgba.data())));
    return r;
  });
}

// Checks the patch text at patch against the image file at image, OLD where it applies (NEW
// when revert): {json: {lines, bytes, mismatch_count, written_already, mismatches: [{line,
// address, expected, found}]}} with the first mismatching lines, or {error} for a text that is
// no patch or a line outside the image.
val CheckPatchFile(const std::string& image, const std::string& patch, bool revert) {
  return Guarded("checking the patch", [&] {
    const LoadedFile loaded(image);
    const std::vector<std::uint8_t> text = quill::ReadFileLimited(patch, quill::MaxTextFileBytes);
    const quill::Patch p =
        quill::ParsePatchText({reinterpret_cast<const char*>(text.data()), text.size()});
    const quill::PatchCheck check =
        quill::CheckPatch(p, loaded.file, loaded.image->BaseAddress(), revert);
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
      std::string s;
      for (const std::uint8_t b : bytes) s += quill::Hex(b, 2);
      return s;
    };
    nlohmann::ordered_json mismatches = nlohmann::ordered_json::array();
    for (const quill::PatchMismatch& m : check.mismatches) {
      mismatches.push_back({{"line", m.line},
                            {"address", quill::Hex(m.address, 8)},
                            {"expected", hex(m.expected)},
                            {"found", hex(m.found)}});
    }
    const nlohmann::ordered_json json{{"lines", p.lines.size()},
                                      {"bytes", check.bytes},
                                      {"mismatch_count", check.mismatchCount},
                                      {"written_already", check.writtenAlready},
                                      {"mismatches", std::move(mismatches)}};
    val r = val::object();
    r.set("json", json.dump());
    return r;
  });
}

// Writes to out the patch text that turns the image file at before into the one at after (of
// the same size), headed by heading, as a replacement's patch is written: {lines}, or {error}.
val WriteStepPatch(const std::string& before, const std::string& after, const std::string& out,
                   const std::string& heading) {
  return Guarded("writing the patch", [&] {
    const LoadedFile a(before);
    const quill::FileBytes b = quill::ImageEditor::ReadImageFile(after);
    if (a.file.size() != b.size()) throw quill::QuillError("the images differ in size");
    quill::ChangeSet changes;
    for (std::size_t k = 0; k < b.size();) {
      if (a.file[k] == b[k]) {
        ++k;
        continue;
      }
      std::size_t end = k;
      while (end < b.size() && a.file[end] != b[end]) ++end;
      changes.Write(k, b.data() + k, end - k);
      k = end;
    }
    const std::vector<quill::ChangedRun> runs = quill::ChangedRuns(a.file, changes);
    const std::string text = quill::PatchText(heading, runs, a.image->BaseAddress());
    quill::WriteFileAtomically(out, text.data(), text.size());
    val r = val::object();
    r.set("lines", static_cast<double>(runs.size()));
    return r;
  });
}

// The patch files at paths, one after another, as one patch written to out; its heading is
// theirs, joined.
val MergePatchFiles(const std::vector<std::string>& paths, const std::string& out) {
  return Guarded("joining the patches", [&] {
    std::vector<quill::Patch> patches;
    std::string heading;
    for (const std::string& path : paths) {
      const std::vector<std::uint8_t> bytes = quill::ReadFileLimited(path, quill::MaxTextFileBytes);
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (text.starts_with("; ")) {
        const std::string_view first = text.substr(2, text.find_first_of("\r\n") - 2);
        heading += (heading.empty() ? "" : "; then ") + std::string(first);
      }
      patches.push_back(quill::ParsePatchText(text));
    }
    const std::string text = quill::MergePatches(patches, heading);
    quill::WriteFileAtomically(out, text.data(), text.size());
    return val::object();
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(quillrake) {
  emscripten::register_vector<std::string>("StringList");
  emscripten::function("run", &RunCommand);
  emscripten::function(
      "refusalChoices", +[] {
        val list = val::array();
        for (const std::string& c : refusalChoices) list.call<void>("push", c);
        return list;
      });
  emscripten::function("open", &Open);
  emscripten::function("prepare", &Prepare);
  emscripten::function("list", &List);
  emscripten::function("show", &Show);
  emscripten::function("exportPictures", &Export);
  emscripten::function("thumbnail", &Thumbnail);
  emscripten::function("compare", &Compare);
  emscripten::function("comparePicture", &ComparePicture);
  emscripten::function(
      "closeComparison", +[] { comparison.reset(); });
  emscripten::function("checkPatch", &CheckPatchFile);
  emscripten::function("writeStepPatch", &WriteStepPatch);
  emscripten::function("mergePatches", &MergePatchFiles);
  emscripten::constant("maxChangeableBytes", static_cast<double>(quill::MaxImageFileBytes));
  emscripten::constant("maxLoadedBytes", static_cast<double>(quill::FirmwareImage::MaxLoadBytes));
}
