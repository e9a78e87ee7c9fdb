#include "replace/ImageEditor.h"

#include <algorithm>
#include <utility>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Text.h"
#include "firmware/FirmwareImage.h"
#include "replace/Quantise.h"

namespace quill {

namespace {

std::string PackText(const PackLayout& p) {
  return "pack " + Dec(p.index) + " \"" + p.name + "\"";
}

std::string PictureText(const PackLayout& p, const PictureEntry& e) {
  return "picture " + Dec(e.index) + " (ID " + Hex(e.id, 4) + ") of " + PackText(p);
}

std::string Bytes(std::uint64_t n) {
  return Dec(static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu))) + " bytes";
}

struct Candidate {
  int colours = 0;  // the reduction, 0 for the picture as given
  PngPicture pixels;
  EncodedPicture encoded;
};

// The picture encoded, or nothing when the encoder refuses it (too large for its buffers).
std::optional<EncodedPicture> TryEncode(const PngPicture& picture) {
  try {
    return EncodeRlePicture(picture);
  } catch (const QuillError&) {
    return std::nullopt;
  }
}

// The largest colour count from first down to 2 whose encoding takes at most room bytes: the
// answer of trying first, first - 1, ... in turn. Every count at or above the quantiser's
// number of entries gives the same pixels, so that stretch costs one encoding; below it, each
// count costs a palette choice over at most 256 weighted entries, a remap and an encoding.
std::optional<Candidate> FitColours(Quantiser& q, const PngPicture& given, int first,
                                    std::uint32_t room) {
  const int entries = q.EntryCount();
  bool topTried = false;
  for (int k = first; k >= MinReducedColours; --k) {
    const bool top = k >= entries;
    if (top && topTried) continue;
    topTried = topTried || top;
    const bool unchanged = q.RgbaCount() <= k;
    PngPicture pixels = unchanged ? given : q.Reduce(k);
    std::optional<EncodedPicture> encoded = TryEncode(pixels);
    if (encoded && encoded->bytes.size() <= room) {
      return Candidate{unchanged ? 0 : k, std::move(pixels), std::move(*encoded)};
    }
  }
  return std::nullopt;
}

}  // namespace

FileBytes ImageEditor::ReadImageFile(const std::string& path) {
  return FileBytes::Read(path, MaxImageFileBytes);
}

ImageEditor::ImageEditor(std::string path, FileBytes file, const FirmwareImage& loaded)
    : path_(std::move(path)),
      file_(std::move(file)),
      base_(loaded.BaseAddress()),
      original_(ReadImageLayout(loaded)),
      layout_(original_) {}

std::uint32_t ImageEditor::LoadedBytes() const {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(file_.size(), FirmwareImage::MaxLoadBytes));
}

std::uint32_t ImageEditor::IndexOfId(std::uint32_t pack, std::uint16_t id) const {
  const PackLayout& p = layout_.Pack(pack);
  std::vector<std::uint32_t> found;
  for (const PictureEntry& e : p.list.pictures) {
    if (e.id == id) found.push_back(e.index);
  }
  if (found.empty()) {
    throw QuillError("No picture of " + PackText(p) + " has the ID " + Hex(id, 4) +
                     "; `list IMAGE --pack " + Dec(pack) + "` shows its IDs");
  }
  if (found.size() > 1) {
    std::string positions;
    for (std::uint32_t i : found) positions += (positions.empty() ? "" : ", ") + Dec(i);
    throw QuillError("The ID " + Hex(id, 4) + " occurs " +
                     Dec(static_cast<std::uint32_t>(found.size())) + " times in " + PackText(p) +
                     " (at positions " + positions + "); name the picture with --index");
  }
  return found.front();
}

std::uint32_t ImageEditor::Room(const PackLayout& pack, const PictureEntry& e,
                                std::string& sharedWith) const {
  const std::uint32_t s = e.start - base_;
  // Another picture that begins where this one does, or whose place holds its first byte,
  // would change with it: such a picture can only move.
  for (const auto& other : layout_.packs) {
    if (!other) continue;
    for (const PictureEntry& o : other->list.pictures) {
      if (other->index == pack.index && o.index == e.index) continue;
      const std::uint64_t os = o.start - base_, oe = os + other->occupied[o.index];
      if (os == s || (os < s && s < oe)) {
        sharedWith = PictureText(*other, o);
        return 0;
      }
    }
    if (other->lastStart - base_ == s) {
      sharedWith = "the last picture of " + PackText(*other);
      return 0;
    }
  }
  std::uint64_t end = e.end - base_;
  if (end <= s) return 0;  // a place that wraps holds nothing
  if (auto next = layout_.NextStartAbove(s)) end = std::min<std::uint64_t>(end, *next);
  end = std::min<std::uint64_t>(end, LoadedBytes());
  return end > s ? static_cast<std::uint32_t>(end - s) : 0;
}

std::optional<std::uint32_t> ImageEditor::FindErased(std::size_t n, std::uint32_t dataBase) const {
  // Above every picture and every change, on a multiple of 4 (the base is one), inside the
  // loaded part of the file, and within the 3-byte offset's reach of the data base.
  std::uint64_t p = (std::max(layout_.top, changes_.End()) + 3) & ~std::uint64_t{3};
  const std::uint64_t limit = LoadedBytes();
  const std::uint64_t reachEnd = static_cast<std::uint64_t>(dataBase) + OffsetReach;
  while (p + n <= limit) {
    const std::uint64_t address = base_ + p;
    if (address >= reachEnd) break;
    if (address < dataBase) {
      p += (dataBase - address + 3) & ~std::uint64_t{3};
      continue;
    }
    std::uint64_t q = p;
    while (q < p + n && file_[q] == 0xFF) ++q;
    if (q == p + n) return static_cast<std::uint32_t>(address);
    p = (q + 1 + 3) & ~std::uint64_t{3};
  }
  return std::nullopt;
}

void ImageEditor::CheckAddress(std::uint32_t address, std::size_t n, const PackLayout& pack) const {
  const std::uint64_t off = static_cast<std::uint64_t>(address) - base_;
  const std::string at = "--at " + Hex(address, 8);
  if (address < base_ || off + n > file_.size()) {
    throw QuillError(at + " with the picture's " + Bytes(n) + " does not lie inside the image (" +
                     Hex(base_, 8) + " to " +
                     Hex(base_ + static_cast<std::uint32_t>(file_.size()), 8) +
                     "); choose an address inside it, or --free");
  }
  if (off + n > FirmwareImage::MaxLoadBytes) {
    throw QuillError(at + " lies beyond the first " + Dec(FirmwareImage::MaxLoadBytes) +
                     " bytes of the image, which is all that loading reads; choose an address "
                     "below " +
                     Hex(base_ + FirmwareImage::MaxLoadBytes - static_cast<std::uint32_t>(n), 8));
  }
  const std::uint32_t dataBase = pack.descriptor.dataBase;
  if (address < dataBase || address - dataBase >= OffsetReach) {
    throw QuillError(at + " is out of reach of the 3-byte offsets of " + PackText(pack) +
                     ", which point from its data base " + Hex(dataBase, 8) + " up to " +
                     Hex(dataBase + static_cast<std::uint32_t>(OffsetReach - 1), 8) +
                     "; choose an address in that span, or --free");
  }
  auto overlaps = [&](std::uint64_t s, std::uint64_t len) { return s < off + n && off < s + len; };
  for (const auto& other : layout_.packs) {
    if (!other) continue;
    for (const PictureEntry& o : other->list.pictures) {
      if (overlaps(o.start - base_, std::max<std::uint64_t>(other->occupied[o.index], 1))) {
        throw QuillError(at + " lies on the bytes of " + PictureText(*other, o) +
                         "; choose erased space above the pictures, or --free");
      }
    }
    if (overlaps(other->lastStart - base_, std::max<std::uint64_t>(other->lastExtent, 1))) {
      throw QuillError(at + " lies on the bytes of the last picture of " + PackText(*other) +
                       "; choose erased space above the pictures, or --free");
    }
  }
  if (changes_.Touches(off, n)) {
    throw QuillError(at + " lies on bytes already changed; choose other erased space, or --free");
  }
  for (std::uint64_t k = 0; k < n; ++k) {
    if (file_[off + k] != 0xFF) {
      throw QuillError(at + ": the byte at " + Hex(address + static_cast<std::uint32_t>(k), 8) +
                       " is " + Hex(file_[off + k], 2) + ", not erased (FF); the picture needs " +
                       Bytes(n) + " of erased space there; choose another address, or --free");
    }
  }
}

ReplacePlan ImageEditor::Plan(std::uint32_t pack, std::uint32_t index, const PngPicture& picture,
                              const ReplaceOptions& o) const {
  const PackLayout& p = layout_.Pack(pack);
  if (index >= p.list.pictures.size()) {
    throw QuillError("Pack " + Dec(pack) + " \"" + p.name + "\" lists pictures 0 to " +
                     Dec(static_cast<std::uint32_t>(p.list.pictures.size() - 1)) +
                     "; there is no picture " + Dec(index));
  }
  if (o.colours != 0 && (o.colours < MinReducedColours || o.colours > MaxPaletteColours)) {
    throw QuillError("A colour count of " + Dec(static_cast<std::uint32_t>(o.colours)) +
                     " is outside 2 to 256");
  }
  ReplacePlan plan;
  plan.pack = pack;
  plan.entry = p.list.pictures[index];
  const PictureEntry& e = plan.entry;
  plan.placeBytes = e.size;
  plan.roomBytes = Room(p, e, plan.sharedWith);
  const std::string what = PictureText(p, e);

  PngPicture given = picture;
  given.AddAlpha();
  plan.pictureColours = CountColours(given, MaxPaletteColours);
  Quantiser q(given);
  const int first = o.colours != 0 ? o.colours : MaxPaletteColours;

  Candidate chosen;
  if (o.colours != 0) {
    chosen.colours = q.RgbaCount() > o.colours ? o.colours : 0;
    chosen.pixels = q.Reduce(o.colours);
  } else if (plan.pictureColours <= MaxPaletteColours) {
    chosen.pixels = given;
  } else if (o.fit) {
    chosen.colours = MaxPaletteColours;
    chosen.pixels = q.Reduce(MaxPaletteColours);
  } else {
    plan.problem = ReplaceProblem::TooManyColours;
    plan.message = "The new picture for " + what + " has more than 256 colours, which the " +
                   "palette form cannot hold; reduce them with --colours K (2 to 256) or --fit";
    return plan;
  }
  chosen.encoded = EncodeRlePicture(chosen.pixels);
  const std::size_t n = chosen.encoded.bytes.size();
  plan.encodedBytes = static_cast<std::uint32_t>(n);

  auto finish = [&](Candidate c, std::uint32_t address, bool moved) {
    plan.reducedTo = c.colours;
    plan.encodedBytes = static_cast<std::uint32_t>(c.encoded.bytes.size());
    plan.address = address;
    plan.moved = moved;
    plan.writes.push_back(ImageWrite{address, c.encoded.bytes});
    if (moved) {
      const std::uint32_t offset = address - p.descriptor.dataBase;
      plan.writes.push_back(
          ImageWrite{p.OffsetEntry(index),
                     {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(offset >> 16)}});
    }
    for (const ImageWrite& w : plan.writes) {
      if (static_cast<std::uint64_t>(w.address - base_) + w.bytes.size() > LoadedBytes()) {
        throw QuillError("The bytes to change for " + what + " at " + Hex(w.address, 8) +
                         " lie outside the loaded file");
      }
    }
    plan.encoded = std::move(c.encoded);
    plan.pixels = std::move(c.pixels);
    return plan;
  };

  if (n <= plan.roomBytes) return finish(std::move(chosen), e.start, false);
  std::optional<Candidate> fitted;
  if (o.fit) {
    fitted = FitColours(q, given, first, plan.roomBytes);
    if (fitted) return finish(std::move(*fitted), e.start, false);
  }
  if (o.at) {
    CheckAddress(*o.at, n, p);
    return finish(std::move(chosen), *o.at, true);
  }
  const std::optional<std::uint32_t> erased = FindErased(n, p.descriptor.dataBase);
  if (o.free && erased) return finish(std::move(chosen), *erased, true);

  // It stays where it is, and the message says what would help.
  plan.problem = ReplaceProblem::NoRoom;
  if (!o.fit) {
    if (auto f = FitColours(q, given, first, plan.roomBytes)) plan.fitColours = f->colours;
  }
  if (!o.free) plan.freeAddress = erased;
  std::string why =
      "P" + what.substr(1) + " encodes to " + Bytes(n) + (chosen.colours != 0 ? " with " : "") +
      (chosen.colours != 0 ? Dec(static_cast<std::uint32_t>(chosen.colours)) + " colours" : "") +
      ", but its place holds " + Bytes(plan.roomBytes);
  if (!plan.sharedWith.empty()) why += " (its bytes are shared with " + plan.sharedWith + ")";
  std::vector<std::string> helps;
  if (plan.fitColours) {
    helps.push_back("--fit (" + Dec(static_cast<std::uint32_t>(*plan.fitColours)) +
                    " colours fit)");
  }
  if (plan.freeAddress)
    helps.push_back("--free (erased space at " + Hex(*plan.freeAddress, 8) + ")");
  if (o.free && !erased) {
    why += "; no erased run of " + Bytes(n) + " lies above every picture within reach of the " +
           "data base of " + PackText(p);
  }
  if (o.fit)
    why += "; no colour count from " + Dec(static_cast<std::uint32_t>(first)) + " down fits";
  if (!o.at && o.adviseAddress) helps.push_back("--at ADDRESS (erased bytes of your choice)");
  std::string list;
  for (std::size_t k = 0; k < helps.size(); ++k) {
    list += (k == 0 ? "" : k + 1 == helps.size() ? " or " : ", ") + helps[k];
  }
  plan.message = why + (list.empty() ? "" : "; " + list + " would help");
  return plan;
}

void ImageEditor::Apply(FirmwareImage& image, const ReplacePlan& plan) {
  if (!plan.Ok()) throw QuillError(plan.message);
  for (const ImageWrite& w : plan.writes) {
    changes_.Write(w.address - base_, w.bytes);
    for (std::size_t k = 0; k < w.bytes.size(); ++k) {
      image.WriteU8(w.address + static_cast<std::uint32_t>(k), w.bytes[k]);
    }
  }
  std::vector<ImageWrite> writes;
  std::erase_if(pictures_, [&](ChangedPicture& c) {
    if (c.pack != plan.pack || c.index != plan.entry.index) return false;
    writes = std::move(c.writes);
    return true;
  });
  writes.insert(writes.end(), plan.writes.begin(), plan.writes.end());
  pictures_.push_back(ChangedPicture{plan.pack, plan.entry.index, plan.entry.id, plan.address,
                                     plan.pixels, std::move(writes)});
  RelistPack(layout_, image, plan.pack);
}

void ImageEditor::Restore(FirmwareImage& image, const EditorState& state) {
  // The bytes either state has written: there the image takes the restored state's bytes.
  std::vector<std::pair<std::uint64_t, std::size_t>> spans;
  for (const ChangeSet* set : {&std::as_const(changes_), &state.changes}) {
    for (const auto& [offset, bytes] : set->Segments()) spans.emplace_back(offset, bytes.size());
  }
  changes_ = state.changes;
  layout_ = state.layout;
  pictures_ = state.pictures;
  std::vector<std::uint8_t> now;
  for (const auto& [offset, n] : spans) {
    now.resize(n);
    changes_.Read(file_, offset, now.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
      image.WriteU8(base_ + static_cast<std::uint32_t>(offset + k), now[k]);
    }
  }
}

bool ImageEditor::Revert(FirmwareImage& image, std::uint32_t pack, std::uint32_t index) {
  EditorState state;
  bool found = false;
  for (const ChangedPicture& c : pictures_) {
    if (c.pack == pack && c.index == index) {
      found = true;
      continue;
    }
    // Replacements of different pictures never write the same bytes, so their order among
    // each other does not matter.
    for (const ImageWrite& w : c.writes) state.changes.Write(w.address - base_, w.bytes);
    state.pictures.push_back(c);
  }
  if (!found) return false;
  state.layout = layout_;
  Restore(image, state);
  RelistPack(layout_, image, pack);
  return true;
}

std::string ImageEditor::Heading() const {
  std::string h = path_ + ": ";
  if (pictures_.empty()) return h + "no pictures changed";
  h += "changed";
  for (std::size_t k = 0; k < pictures_.size(); ++k) {
    const ChangedPicture& c = pictures_[k];
    h += (k == 0 ? " " : ", ") + std::string("pack ") + Dec(c.pack) + " picture " + Dec(c.index) +
         " (ID " + Hex(c.id, 4) + ")";
  }
  return h;
}

}  // namespace quill
