// Writing the changed image and its patch: temporary files beside the targets, the new image
// checked by loading it again, then the renames.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Platform.h"
#include "base/TargetLock.h"
#include "base/Text.h"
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
  if (ia.known && ib.known) return SameIdentity(ia, ib);
  // Without a folder to tell by, by the spelling of the path.
  std::error_code ec;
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
  const fs::file_status status = fs::status(PathFromUtf8(target), ec);
  if (fs::is_directory(status)) {
    throw QuillError(what + " " + target + " is a folder; name a file in it");
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw QuillError(what + " " + target + " is a device, FIFO or socket, not a regular file; " +
                     "name a regular file");
  }
  fs::path folder = PathFromUtf8(target).parent_path();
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

void ImageEditor::Verify(const std::string& written, FirmwareImage* scratch) const {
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
      list = ListPackPictures(*check, ReadPackDescriptor(*check, table.tableAddress, c.pack));
    } catch (const QuillError& e) {
      fail(e.what());
    }
    if (c.index >= list.pictures.size() || list.pictures[c.index].start != c.address) {
      fail(what + " is not listed at " + Hex(c.address, 8));
    }
    // A fresh decoder state: the palette all zero, a new bit buffer.
    auto palette = std::make_unique<Palette>();
    palette->fill(0);
    auto bits = std::make_unique<PixelBitBuffer>();
    PngPicture decoded;
    DecodeOptions options;
    options.iconPack = IsIconPackName(c.pack < table.packs.size() ? table.packs[c.pack].name : "");
    DecodePicture(*check, c.address, options, *palette, *bits, decoded);
    if (!SamePixels(decoded, c.pixels)) fail(what + " decodes to other pixels than were encoded");
  }
  // Every other picture's bytes and every other offset entry, as the file had them.
  const std::uint64_t loaded = std::min<std::uint64_t>(file_.size(), FirmwareImage::MaxLoadBytes);
  auto same = [&](std::uint32_t address, std::uint64_t n) {
    const std::uint64_t off = address - base_;
    if (off >= loaded) return true;
    n = std::min(n, loaded - off);
    return std::memcmp(check->Data() + off, file_.data() + off, n) == 0;
  };
  for (const auto& p : original_.packs) {
    if (!p) continue;
    for (const PictureEntry& e : p->list.pictures) {
      if (changed.count({p->index, e.index}) != 0) continue;
      // Its place, and every byte its decoding reads (which may lie past its place).
      if ((e.end - base_ > e.start - base_ && !same(e.start, e.size)) ||
          !same(e.start, p->extents[e.index])) {
        fail("the bytes of picture " + Dec(e.index) + " of pack " + Dec(p->index) + " changed");
      }
    }
    if (!same(p->lastStart, p->lastExtent)) {
      fail("the bytes of the last picture of pack " + Dec(p->index) + " changed");
    }
    for (std::uint32_t i = 0; i < p->list.count; ++i) {
      if (changed.count({p->index, i}) != 0) continue;
      if (!same(p->OffsetEntry(i), 3)) {
        fail("offset entry " + Dec(i) + " of pack " + Dec(p->index) + " changed");
      }
    }
  }
}

std::size_t ImageEditor::Write(const std::string& out, const std::string* patch,
                               FirmwareImage* scratch) const {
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
  for (const auto& [offset, bytes] : changes_.Segments()) {
    image->Write(file_.data() + at, offset - at);
    image->Write(bytes.data(), bytes.size());
    at = offset + bytes.size();
  }
  image->Write(file_.data() + at, file_.size() - at);
  Verify(image->TemporaryPath(), scratch);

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
    if (!text->Committed()) throw;
    throw QuillError(std::string(e.what()) + "; " + *patch + " was written, " + out +
                     " was not, so the two do not match");
  }
  return lines;
}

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
