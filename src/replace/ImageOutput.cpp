// Writing the changed image and its patch: temporary files beside the targets, the new image
// checked by loading it again, then the renames.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Platform.h"
#include "base/TargetLock.h"
#include "base/Text.h"
#include "decode/CarriedPalette.h"
#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "replace/ImageEditor.h"

namespace fs = std::filesystem;

namespace quill {

bool SameFile(const std::string& a, const std::string& b) {
  const FileIdentity x = IdentifyFile(a);
  return x.known && x.name.empty() && SameIdentity(x, IdentifyFile(b));
}

bool SameTarget(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // By identity: one file by any path (links, "./d/n.raw", "d//n.raw", an absolute path), or
  // one name in one folder while neither exists yet.
  const FileIdentity ia = IdentifyFile(a), ib = IdentifyFile(b);
  // With both identities known their answer is final, also when it is no; the path comparison
  // below serves the case where one is unknown.
  if (ia.known && ib.known) return SameIdentity(ia, ib);
  // Without a folder to tell by, by the spelling of the path.
  std::error_code ec;
  // weakly_canonical also resolves a path whose last parts do not exist yet, as an output file's
  // may not. A path that cannot be resolved counts as different.
  const fs::path x = fs::weakly_canonical(fs::absolute(PathFromUtf8(a), ec), ec);
  if (ec) return false;
  const fs::path y = fs::weakly_canonical(fs::absolute(PathFromUtf8(b), ec), ec);
  return !ec && x == y;
}

void CheckTarget(const std::string& target, const std::string& what, const std::string& image) {
  std::error_code ec;
  if (target.empty()) throw QuillError(what + " has no file name; name a file");
  if (SameTarget(target, image)) {
    throw QuillError(what + " " + target + " is the image itself, which is never written; " +
                     "name another file");
  }
  // The error_code form does not throw: a missing file comes back as not found, which is neither a
  // folder nor an existing special file, and so goes on to the folder test.
  const fs::file_status status = fs::status(PathFromUtf8(target), ec);
  if (fs::is_directory(status)) {
    throw QuillError(what + " " + target + " is a folder; name a file in it");
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw QuillError(what + " " + target + " is a device, FIFO or socket, not a regular file; " +
                     "name a regular file");
  }
  fs::path folder = PathFromUtf8(target).parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) {
    throw QuillError("The folder " + Utf8FromPath(folder) + " of " + what + " " + target +
                     " does not exist; create it first or name a file in another folder");
  }
}

namespace {

std::unique_ptr<AtomicFile> Create(const std::string& target) {
  try {
    return std::make_unique<AtomicFile>(target);
  } catch (const QuillError& e) {
    throw QuillError(std::string(e.what()) + "; choose a folder you can write to");
  }
}

// The lock of a target (its other writers are refused), or why the folder takes no file.
std::unique_ptr<TargetLock> Lock(const std::string& target) {
  try {
    return std::make_unique<TargetLock>(target, "File");
  } catch (const TargetBusy&) {
    throw;
  } catch (const QuillError& e) {
    throw QuillError(std::string(e.what()) + "; choose a folder you can write to");
  }
}

std::size_t CountLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// The palette carries over from one picture to the next, so a replaced picture can alter how
// later, untouched ones look. This walks packs and pictures in order with two palettes, one fed
// from the file as read and one from the image given. Where they differ at an untouched palette
// picture, it is decoded with both and the differing pixels are counted. The method relies on the
// untouched bytes being equal, which Verify compares before calling it.
std::vector<SideEffect> ImageEditor::SideEffects(const FirmwareImage& image) const {
  std::vector<SideEffect> effects;
  std::set<std::pair<std::uint32_t, std::uint32_t>> changed;
  for (const ChangedPicture& c : pictures_) changed.emplace(c.pack, c.index);
  const std::uint64_t loaded = LoadedBytes();
  const FileBytes& file = BaseFile();
  const ImageLayout& original = BaseLayout();
  const auto fromFile = [&](std::uint64_t k) -> std::uint8_t { return k < loaded ? file[k] : 0; };
  const auto fromImage = [&](std::uint64_t k) -> std::uint8_t {
    return image.ReadU8(base_ + static_cast<std::uint32_t>(k));
  };
  // The palette as the file as read leaves it, and as the image leaves it, picture by picture.
  auto before = std::make_unique<Palette>(), after = std::make_unique<Palette>();
  before->fill(0);
  after->fill(0);
  auto bits = std::make_unique<PixelBitBuffer>();
  PngPicture a, b;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> lastChanged;
  for (std::size_t j = 0; j < layout_.packs.size(); ++j) {
    const auto& now = layout_.packs[j];
    const auto& was = j < original.packs.size() ? original.packs[j] : std::nullopt;
    if (!now || !was || now->name.empty()) continue;
    DecodeOptions options;
    options.iconPack = IsIconPackName(now->name);
    for (const PictureEntry& e : now->list.pictures) {
      const std::uint64_t start = e.start - base_;
      // A replaced picture is expected to look different, so it is not compared. Each palette
      // follows its own version, before from the old start and after from the new one, as the
      // picture may have moved.
      if (changed.count({now->index, e.index}) != 0 || e.index >= was->list.pictures.size()) {
        if (e.index < was->list.pictures.size()) {
          CarryPalette(*before, was->list.pictures[e.index].start - base_, fromFile);
        }
        CarryPalette(*after, start, fromImage);
        const PictureKind kind = e.Header().kind;
        if (kind == PictureKind::RlePalette || kind == PictureKind::PackedPalette) {
          lastChanged = std::make_pair(now->index, e.id);
        }
        continue;
      }
      // Its bytes are as they were: with the same palette it looks the same.
      if (*before == *after) {
        CarryPalette(*before, start, fromImage);
        *after = *before;
        continue;
      }
      const PictureKind kind = e.Header().kind;
      if (kind != PictureKind::RlePalette && kind != PictureKind::PackedPalette) continue;
      // No CarryPalette runs on this path: both palettes go on to the next picture as these two
      // decodings leave them.
      DecodePicture(image, e.start, options, *before, *bits, a);
      DecodePicture(image, e.start, options, *after, *bits, b);
      const std::uint64_t n = CountDifferentPixels(a, b);
      if (n != 0) {
        SideEffect s{now->index, e.index, e.id, n, std::nullopt, 0};
        if (lastChanged) {
          s.paletteFromPack = lastChanged->first;
          s.paletteFrom = lastChanged->second;
        }
        effects.push_back(s);
      }
    }
  }
  return effects;
}

// Loads the written file afresh and raises a message at the first mismatch. The changed pictures
// must be listed at their addresses and decode to the pixels kept for them; then the rest is
// compared with the file as read; last the side effects are worked out. The message says that
// nothing was written, which holds because Write calls this before the renames. A caller that
// passes scratch finds the loaded image in it.
void ImageEditor::Verify(const std::string& written, FirmwareImage* scratch,
                         std::vector<SideEffect>* sideEffects, bool strict) const {
  auto fail = [&](const std::string& why) {
    throw QuillError("The new image did not check out: " + why + "; nothing was written");
  };
  std::unique_ptr<FirmwareImage> fresh;
  if (scratch == nullptr) scratch = (fresh = std::make_unique<FirmwareImage>()).get();
  FirmwareImage* check = scratch;
  check->OpenFirmwareImage(written);
  if (check->BaseAddress() != base_) fail("its base address reads " + Hex(check->BaseAddress(), 8));
  PackTableInfo table;
  try {
    table = FindPackTable(*check);
  } catch (const QuillError& e) {
    fail(e.what());
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> changed;
  for (const ChangedPicture& c : pictures_) {
    changed.emplace(c.pack, c.index);
    const std::string what = "picture " + Dec(c.index) + " of pack " + Dec(c.pack);
    PictureList list;
    try {
      // The list is read again from the written file, not taken from layout_, so a wrong offset
      // entry shows here.
      list = ListPackPictures(*check, ReadPackDescriptor(*check, table.tableAddress, c.pack));
    } catch (const QuillError& e) {
      fail(e.what());
    }
    if (c.index >= list.pictures.size() || list.pictures[c.index].start != c.address) {
      fail(what + " is not listed at " + Hex(c.address, 8));
    }
    // A fresh decoder state: the palette all zero, a new bit buffer.
    auto palette = std::make_unique<Palette>();
    // Zeroed for each picture, so a changed picture that leaned on a palette left by an earlier
    // one would not match its pixels.
    palette->fill(0);
    auto bits = std::make_unique<PixelBitBuffer>();
    PngPicture decoded;
    DecodeOptions options;
    options.iconPack = IsIconPackName(c.pack < table.packs.size() ? table.packs[c.pack].name : "");
    DecodePicture(*check, c.address, options, *palette, *bits, decoded);
    if (!SamePixels(decoded, c.pixels)) fail(what + " decodes to other pixels than were encoded");
  }
  // Every other picture's bytes (as far as its decoding reads) and offset entry, and every
  // structure the tool reads (the pack table, descriptors and tables, menu lists and records),
  // as the file had them; the offset entries of changed pictures aside.
  const std::uint64_t loaded = LoadedBytes();
  // Compares just the bytes the file as read had: with 1000 loaded, 20 bytes at 990 compare 10,
  // and a range starting at 1000 passes.
  auto same = [&](std::uint64_t off, std::uint64_t n) {
    if (off >= loaded) return true;
    n = std::min(n, loaded - off);
    return std::memcmp(check->Data() + off, BaseFile().data() + off, n) == 0;
  };
  const ImageLayout& original = BaseLayout();
  std::vector<SpaceRange> entries;
  for (const auto& p : original.packs) {
    if (!p) continue;
    for (const PictureEntry& e : p->list.pictures) {
      // Its offset entry may have changed, so the entry's 3 bytes are noted as a gap for the
      // structure comparison below.
      if (changed.count({p->index, e.index}) != 0) {
        entries.push_back(
            {p->OffsetEntry(e.index) - base_, p->OffsetEntry(e.index) - base_ + 3ull});
        continue;
      }
      if (!same(e.start - base_, std::max<std::uint64_t>(p->extents[e.index], 1))) {
        fail("the bytes of picture " + Dec(e.index) + " of pack " + Dec(p->index) + " changed");
      }
      if (!same(p->OffsetEntry(e.index) - base_, 3)) {
        fail("offset entry " + Dec(e.index) + " of pack " + Dec(p->index) + " changed");
      }
    }
    if (!same(p->lastStart - base_, std::max<std::uint64_t>(p->lastExtent, 1))) {
      fail("the bytes of the last picture of pack " + Dec(p->index) + " changed");
    }
  }
  // The sweep below moves forward through a structure, so the entries must come in order of their
  // start.
  std::sort(entries.begin(), entries.end(),
            [](const SpaceRange& x, const SpaceRange& y) { return x.start < y.start; });
  for (const StructureBytes& s : original.structures) {
    // The structure's bytes between the changed offset entries inside it.
    std::uint64_t from = s.start;
    // A structure at 100 to 160 with changed entries at 130 to 133 and 139 to 142 is compared in
    // three pieces: 100 to 130, 133 to 139 and 142 to 160.
    for (const SpaceRange& e : entries) {
      if (e.end <= from || e.start >= s.end) continue;
      if (!same(from, e.start - from)) fail("the bytes of " + s.what + " changed");
      from = e.end;
    }
    if (from < s.end && !same(from, s.end - from)) fail("the bytes of " + s.what + " changed");
  }
  std::vector<SideEffect> effects = SideEffects(*check);
  if (strict && !effects.empty()) {
    const SideEffect& e = effects.front();
    fail("picture " + Hex(e.id, 4) + " of pack " + Dec(e.pack) + " looks different now (" +
         Dec64(e.pixels) + (e.pixels == 1 ? " pixel)" : " pixels)"));
  }
  if (sideEffects != nullptr) *sideEffects = std::move(effects);
}

// Returns the number of lines of the patch, 0 without one. The order matters: the targets are
// examined before a file is created, then locked, the image goes to a temporary file and is
// verified there, and the names change at the end. A failure before the renames leaves OUT and the
// patch as they were.
std::size_t ImageEditor::Write(const std::string& out, const std::string* patch,
                               FirmwareImage* scratch, std::vector<SideEffect>* sideEffects,
                               bool strict) const {
  CheckTarget(out, "OUT", path_);
  if (patch != nullptr) {
    CheckTarget(*patch, "The patch file", path_);
    if (SameTarget(*patch, out)) {
      throw QuillError("The patch file and OUT are both " + out + "; name two files");
    }
  }
  // One writer at a time for each target; OUT's lock notes the pair while it is renamed.
  const std::unique_ptr<TargetLock> outLock = Lock(out);
  const std::unique_ptr<TargetLock> patchLock = patch != nullptr ? Lock(*patch) : nullptr;
  std::unique_ptr<AtomicFile> image = Create(out);
  std::uint64_t at = 0;
  // Segments must come in rising order without overlap, as each gap is offset - at. A 10-byte
  // segment at 40 in a 100-byte file gives bytes 0 to 39 as read, the 10 new ones, then 50 to 99,
  // so the size stays 100.
  for (const auto& [offset, bytes] : changes_.Segments()) {
    image->Write(file_.data() + at, offset - at);
    image->Write(bytes.data(), bytes.size());
    at = offset + bytes.size();
  }
  image->Write(file_.data() + at, file_.size() - at);
  Verify(image->TemporaryPath(), scratch, sideEffects, strict);

  std::unique_ptr<AtomicFile> text;
  std::size_t lines = 0;
  if (patch != nullptr) {
    const std::string t = PatchText(Heading(), Runs(), base_);
    lines = CountLines(t);
    text = Create(*patch);
    text->Write(t);
  }
  if (!text) {
    image->Commit(true);
    return lines;
  }
  // The patch takes its name first and OUT last, as one step that a signal does not split.
  try {
    CommitPair(*text, *image, *outLock);
  } catch (const QuillError& e) {
    // Until the patch has its name neither target has changed, and the error goes out as it is.
    // After that the patch is new and OUT is old, which the message has to tell.
    if (!text->Committed()) throw;
    throw QuillError(std::string(e.what()) + "; " + *patch + " was written, " + out +
                     " was not, so the two do not match");
  }
  return lines;
}

// Writes the patch alone: no image is built, so Verify does not run here. The text is made before
// the lock is taken, and its line count is returned.
std::size_t ImageEditor::WritePatch(const std::string& patch) const {
  CheckTarget(patch, "The patch file", path_);
  const std::string t = PatchText(Heading(), Runs(), base_);
  const std::unique_ptr<TargetLock> lock = Lock(patch);
  std::unique_ptr<AtomicFile> text = Create(patch);
  text->Write(t);
  text->Commit(true);
  return CountLines(t);
}

}  // namespace quill
