#include "replace/ImageEditor.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Text.h"
#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "replace/Quantise.h"

namespace quill {

std::string PackText(const PackLayout& p) {
  return "pack " + Dec(p.index) + " \"" + OneLine(p.name) + "\"";
}

std::string PictureText(const PackLayout& p, const PictureEntry& e) {
  return "picture " + Dec(e.index) + " (ID " + Hex(e.id, 4) + ") of " + PackText(p);
}

namespace {

std::string Bytes(std::uint64_t n) {
  return Dec(static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu))) + " bytes";
}

struct Candidate {
  int colours = 0;  // the reduction, 0 for the picture as given
  int quality = 100;
  PngPicture pixels;
  EncodedPicture encoded;
};

// How the picture is written: its kind, and for a packed picture that keeps the old one's
// layout, its bits.
struct Target {
  PictureKind kind = PictureKind::RlePalette;
  PackedBits bits;
  bool iconPack = false;
};

bool IsPaletteKind(PictureKind k) {
  return k == PictureKind::RlePalette || k == PictureKind::PackedPalette;
}

EncodedPicture Encode(const Target& t, const PngPicture& picture) {
  switch (t.kind) {
    case PictureKind::TrueColour24:
      return EncodeTrueColourPicture(picture);
    case PictureKind::MonoBitmap:
      return EncodeMonoPicture(picture, t.iconPack);
    case PictureKind::PackedPalette:
      return EncodePackedPicture(picture, t.bits);
    case PictureKind::RlePalette:
      break;
  }
  return EncodeRlePicture(picture);
}

// The picture encoded, or nothing when the encoder refuses it (too large for its buffers).
std::optional<EncodedPicture> TryEncode(const Target& t, const PngPicture& picture) {
  try {
    return Encode(t, picture);
  } catch (const QuillError&) {
    return std::nullopt;
  }
}

// Raises ReplaceCancelled once the caller's cancel flag is set.
void StopWhenCancelled(const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw ReplaceCancelled();
}

// The largest colour count from first down to 2 whose encoding takes at most room bytes (an
// encoding the encoder refuses counts as not fitting). The size follows the bits a pixel takes
// more than the count: 5 colours in 4 bits can take a tenth of 3 colours in 3 bits, as runs
// of whole bytes repeat. So the counts are searched class by class of palette bits, from the
// most colours down; within a class fewer colours take fewer bytes: when its fewest fit, its
// most are tried (the size jumps most where a bit is added, so they often fit too), and
// otherwise halving finds the largest that fits. The search uses the quantiser's quick
// settings (about 15 runs at most); the count found is then reduced with its careful ones, and
// the next counts down tried when that no longer fits, before the quick reduction is taken as
// it is.
std::optional<Candidate> FitColours(Quantiser& q, const PngPicture& given, const Target& t,
                                    int first, std::uint32_t room,
                                    const std::atomic<bool>* cancel) {
  auto fits = [&](const PngPicture& pixels) -> std::optional<EncodedPicture> {
    std::optional<EncodedPicture> encoded = TryEncode(t, pixels);
    if (!encoded || encoded->bytes.size() > room) return std::nullopt;
    return encoded;
  };
  if (q.RgbaCount() <= first) {
    if (auto e = fits(given)) return Candidate{0, 100, given, std::move(*e)};
  }
  std::map<int, std::optional<Candidate>> probes;
  auto probe = [&](int k) -> bool {
    auto it = probes.find(k);
    if (it == probes.end()) {
      StopWhenCancelled(cancel);
      int quality = 0;
      PngPicture pixels = q.Probe(k, quality);
      std::optional<EncodedPicture> e = fits(pixels);
      it = probes
               .emplace(k, e ? std::optional<Candidate>(
                                   Candidate{k, quality, std::move(pixels), std::move(*e)})
                             : std::nullopt)
               .first;
    }
    return it->second.has_value();
  };
  int found = 0;
  for (int hi = std::min(first, q.RgbaCount() - 1); hi >= MinReducedColours && found == 0;) {
    int lo = 1;
    while (lo * 2 <= hi) lo *= 2;
    lo = std::max(lo, MinReducedColours);
    if (probe(lo)) {
      int fitting = lo, failing = hi + 1;
      if (hi > lo && probe(hi)) fitting = hi;
      while (failing - fitting > 1) {
        const int mid = fitting + (failing - fitting) / 2;
        (probe(mid) ? fitting : failing) = mid;
      }
      found = fitting;
    }
    hi = lo - 1;
  }
  if (found == 0) return std::nullopt;
  constexpr int CarefulTries = 3;
  for (int k = found; k > std::max(found - CarefulTries, MinReducedColours - 1); --k) {
    StopWhenCancelled(cancel);
    PngPicture pixels = q.Reduce(k);
    if (auto e = fits(pixels)) return Candidate{k, q.Quality(k), std::move(pixels), std::move(*e)};
  }
  return std::move(probes[found]);
}

bool Opaque(const PngPicture& p) {
  for (int y = 0; y < p.Height(); ++y) {
    const std::uint8_t* a = p.AlphaRow(y);
    for (int x = 0; x < p.Width(); ++x) {
      if (a[x] != 255) return false;
    }
  }
  return true;
}

// Distinct alpha values of a picture with alpha.
int AlphaCount(const PngPicture& p) {
  std::array<bool, 256> seen{};
  int n = 0;
  for (int y = 0; y < p.Height(); ++y) {
    const std::uint8_t* a = p.AlphaRow(y);
    for (int x = 0; x < p.Width(); ++x) {
      if (!seen[a[x]]) {
        seen[a[x]] = true;
        ++n;
      }
    }
  }
  return n;
}

const char* KindText(PictureKind k) {
  switch (k) {
    case PictureKind::MonoBitmap:
      return "a mono bitmap";
    case PictureKind::TrueColour24:
      return "a 24-bit colour picture";
    case PictureKind::PackedPalette:
      return "a packed palette picture";
    case PictureKind::RlePalette:
      break;
  }
  return "a run-length palette picture";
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

std::vector<std::uint32_t> ImageEditor::IndicesOfId(std::uint32_t pack, std::uint16_t id) const {
  std::vector<std::uint32_t> found;
  for (const PictureEntry& e : layout_.Pack(pack).list.pictures) {
    if (e.id == id) found.push_back(e.index);
  }
  return found;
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
      // As far as its decoding reads: a picture that starts inside another's data changes
      // that one's pixels when it changes.
      const std::uint64_t os = o.start - base_,
                          oe = os + std::max<std::uint64_t>(other->occupied[o.index],
                                                            other->extents[o.index]);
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
    if (q == p + n) {
      // Erased-looking bytes can be a structure (an ID table of FFFF): kept off as well.
      const StructureBytes* s = layout_.StructureOn(p, n);
      if (s == nullptr) return static_cast<std::uint32_t>(address);
      q = s->end - 1;
    }
    p = (q + 1 + 3) & ~std::uint64_t{3};
  }
  return std::nullopt;
}

void ImageEditor::CheckAddress(std::uint32_t address, std::size_t n, const PackLayout& pack) const {
  const std::uint64_t off = static_cast<std::uint64_t>(address) - base_;
  ReplaceReason r;
  r.pack = PackText(pack);
  r.address = address;
  r.bytes = static_cast<std::uint32_t>(n);
  auto refuse = [&r](ReplaceProblem problem) {
    r.problem = problem;
    throw ReplaceRefusal(r);
  };
  if (address < base_ || off + n > file_.size()) {
    r.low = base_;
    r.high = base_ + static_cast<std::uint32_t>(file_.size());
    refuse(ReplaceProblem::AddressOutside);
  }
  if (off + n > FirmwareImage::MaxLoadBytes) {
    r.high = base_ + FirmwareImage::MaxLoadBytes - static_cast<std::uint32_t>(n);
    refuse(ReplaceProblem::AddressUnloaded);
  }
  const std::uint32_t dataBase = pack.descriptor.dataBase;
  if (address < dataBase || address - dataBase >= OffsetReach) {
    r.low = dataBase;
    r.high = dataBase + static_cast<std::uint32_t>(OffsetReach - 1);
    refuse(ReplaceProblem::AddressOutOfReach);
  }
  auto overlaps = [&](std::uint64_t s, std::uint64_t len) { return s < off + n && off < s + len; };
  for (const auto& other : layout_.packs) {
    if (!other) continue;
    for (const PictureEntry& o : other->list.pictures) {
      if (overlaps(o.start - base_, std::max<std::uint64_t>(other->occupied[o.index], 1))) {
        r.liesOn = "the bytes of " + PictureText(*other, o);
        refuse(ReplaceProblem::AddressTaken);
      }
    }
    if (overlaps(other->lastStart - base_, std::max<std::uint64_t>(other->lastExtent, 1))) {
      r.liesOn = "the bytes of the last picture of " + PackText(*other);
      refuse(ReplaceProblem::AddressTaken);
    }
  }
  if (const StructureBytes* s = layout_.StructureOn(off, n)) {
    r.liesOn = s->what;
    refuse(ReplaceProblem::AddressTaken);
  }
  if (changes_.Touches(off, n)) refuse(ReplaceProblem::AddressChanged);
  for (std::uint64_t k = 0; k < n; ++k) {
    if (file_[off + k] != 0xFF) {
      r.byteAddress = address + static_cast<std::uint32_t>(k);
      r.byte = file_[off + k];
      refuse(ReplaceProblem::AddressNotErased);
    }
  }
}

ReplacePlan ImageEditor::Plan(std::uint32_t pack, std::uint32_t index, const PngPicture& picture,
                              const ReplaceOptions& o) const {
  const PackLayout& p = layout_.Pack(pack);
  if (index >= p.list.pictures.size()) {
    throw QuillError("Pack " + Dec(pack) + " \"" + OneLine(p.name) + "\" lists pictures 0 to " +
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
  ReplaceReason& reason = plan.reason;
  reason.picture = what;
  reason.pack = PackText(p);
  const std::uint64_t pixels = static_cast<std::uint64_t>(picture.Width()) * picture.Height();
  if (pixels > MaxReplacePixels) {
    // No colour count makes it fit the encoder's buffer: refused before any reduction.
    throw QuillError(
        "The new picture for " + what + " is " + Dec(static_cast<std::uint32_t>(picture.Width())) +
        " x " + Dec(static_cast<std::uint32_t>(picture.Height())) + " pixels, more than the " +
        Dec(static_cast<std::uint32_t>(MaxReplacePixels)) + " pixels a picture can have");
  }

  PngPicture given = picture;
  given.AddAlpha();
  plan.pictureColours = CountColours(given, MaxPaletteColours);
  const bool opaque = Opaque(given);
  const std::uint64_t pixelCount =
      static_cast<std::uint64_t>(given.Width()) * static_cast<std::uint64_t>(given.Height());
  reason.pixels = pixelCount;
  reason.opaque = opaque;

  // The kind: the old picture's where it holds the new one, else the run-length form.
  Target target;
  target.iconPack = IsIconPackName(p.name);
  const PictureHeader old = e.Header();
  std::string notKept;
  switch (o.kind) {
    case KindChoice::Keep:
      target.kind = old.kind;
      if (old.kind == PictureKind::TrueColour24 && !opaque) {
        notKept = "it holds no transparency";
      } else if (old.kind == PictureKind::MonoBitmap &&
                 (!IsBlackAndWhite(given) || given.Width() > 255 || given.Height() > 255)) {
        notKept = "it holds only opaque black and white, at most 255 pixels a side";
      } else if (old.kind == PictureKind::PackedPalette) {
        const int p2 = static_cast<int>(old.paletteBits),
                  t2 = static_cast<int>(old.transparencyBits);
        const int colours =
            std::min<int>(static_cast<int>(old.lastPaletteIndex) + 1, p2 >= 9 ? 256 : 1 << p2);
        const int alphas =
            t2 == 0 ? 0
                    : std::min<int>(static_cast<int>(old.brightByte) + 1, t2 >= 8 ? 256 : 1 << t2);
        if (t2 > 8 || plan.pictureColours > colours ||
            (t2 == 0 ? !opaque : AlphaCount(given) > alphas)) {
          notKept = "it holds " + Dec(colours) + " colours and " +
                    (t2 == 0 ? std::string("no transparency") : Dec(alphas) + " alpha values");
        } else {
          target.bits = PackedBits{p2, t2};
        }
      }
      if (!notKept.empty()) {
        plan.kindNote = "The old picture is " + std::string(KindText(old.kind)) +
                        " and cannot take the new one (" + notKept +
                        "); it is written in the run-length palette form";
        target.kind = PictureKind::RlePalette;
      }
      break;
    case KindChoice::Rle:
      target.kind = PictureKind::RlePalette;
      break;
    case KindChoice::Packed:
      target.kind = PictureKind::PackedPalette;
      break;
    case KindChoice::TrueColour:
      if (!opaque) {
        throw QuillError("The new picture for " + what +
                         " has transparent pixels, which the 24-bit colour form cannot hold");
      }
      target.kind = PictureKind::TrueColour24;
      break;
    case KindChoice::Mono:
      if (!IsBlackAndWhite(given)) {
        throw QuillError("The new picture for " + what + " has pixels other than opaque black " +
                         "and white, which are all a mono bitmap holds");
      }
      target.kind = PictureKind::MonoBitmap;
      break;
  }
  plan.kind = target.kind;

  const bool palette = IsPaletteKind(target.kind);
  if (palette && pixelCount > PalettePixelLimit && !o.allowLarge) {
    reason.problem = ReplaceProblem::TooLarge;
    return plan;
  }
  // What no colour count can make small enough is refused before any quantising: at the fewest
  // bits a pixel takes, one palette bit (and one transparency bit with alpha).
  if (palette) {
    const std::uint64_t fewestBits =
        pixelCount * (opaque && target.kind == PictureKind::PackedPalette ? 1 : 2);
    const std::uint64_t buffer =
        target.kind == PictureKind::RlePalette ? BitBufferSize - 128 : PixelBitBuffer::Size - 2;
    if (fewestBits / 8 > buffer) {
      reason.problem = ReplaceProblem::TooManyPixels;
      throw ReplaceRefusal(reason);
    }
  }

  StopWhenCancelled(o.cancel);
  Quantiser q(given, o.dither);
  StopWhenCancelled(o.cancel);
  const int first = o.colours != 0 ? o.colours : MaxPaletteColours;
  Candidate chosen;
  if (!palette) {
    chosen.pixels = given;
  } else if (o.colours != 0) {
    chosen.colours = q.RgbaCount() > o.colours ? o.colours : 0;
    chosen.pixels = q.Reduce(o.colours);
    chosen.quality = q.Quality(o.colours);
  } else if (plan.pictureColours <= MaxPaletteColours) {
    chosen.pixels = given;
  } else if (o.fit) {
    chosen.colours = MaxPaletteColours;
    chosen.pixels = q.Reduce(MaxPaletteColours);
    chosen.quality = q.Quality(MaxPaletteColours);
  } else {
    reason.problem = ReplaceProblem::TooManyColours;
    return plan;
  }
  // At full colours the encoder may refuse the picture (its buffers): then a fit looks for
  // fewer colours, and a move takes the most colours the encoder holds.
  std::optional<EncodedPicture> full = TryEncode(target, chosen.pixels);
  if (!full && palette && o.colours == 0 && o.fit) {
    if (auto most = FitColours(q, given, target, first, EncodedPictureSize, o.cancel)) {
      chosen = std::move(*most);
      full = chosen.encoded;
    }
  }
  if (!full) {
    Encode(target, chosen.pixels);  // raises the encoder's own message
  }
  chosen.encoded = std::move(*full);
  const std::size_t n = chosen.encoded.bytes.size();
  plan.encodedBytes = static_cast<std::uint32_t>(n);
  plan.quality = chosen.quality;

  auto finish = [&](Candidate c, std::uint32_t address, bool moved) {
    plan.reducedTo = c.colours;
    plan.quality = c.quality;
    plan.belowFloor = o.colours != 0 && c.quality < o.minQuality;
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
  if (o.fit && palette) {
    fitted = FitColours(q, given, target, first, plan.roomBytes, o.cancel);
    if (fitted && fitted->quality >= o.minQuality) {
      return finish(std::move(*fitted), e.start, false);
    }
  }
  if (o.at) {
    CheckAddress(*o.at, n, p);
    return finish(std::move(chosen), *o.at, true);
  }
  const std::optional<std::uint32_t> erased = FindErased(n, p.descriptor.dataBase);
  if (o.free && erased) return finish(std::move(chosen), *erased, true);

  // It stays where it is, and the reason says what would help; the picture as it would have
  // been written stays for a look.
  plan.encoded = chosen.encoded;
  plan.pixels = chosen.pixels;
  reason.encodedBytes = plan.encodedBytes;
  reason.reducedTo = chosen.colours;
  reason.roomBytes = plan.roomBytes;
  reason.sharedWith = plan.sharedWith;
  if (!o.free) reason.freeAddress = erased;
  if (fitted) {
    reason.problem = ReplaceProblem::LowQuality;
    reason.fitColours = fitted->colours;
    reason.fitQuality = fitted->quality;
    reason.minQuality = o.minQuality;
    return plan;
  }
  reason.problem = ReplaceProblem::NoRoom;
  if (!o.fit && palette) {
    if (auto f = FitColours(q, given, target, first, plan.roomBytes, o.cancel))
      reason.fitColours = f->colours;
  }
  reason.noErasedRun = o.free && !erased;
  if (o.fit && palette) reason.fitTriedFrom = first;
  return plan;
}

void ImageEditor::Apply(FirmwareImage& image, const ReplacePlan& plan) {
  if (!plan.Ok()) throw ReplaceRefusal(plan.reason);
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

ReplaceRefusal::ReplaceRefusal(ReplaceReason reason)
    : QuillError(ReasonSummary(reason)), reason_(std::move(reason)) {}

std::string ReasonSummary(const ReplaceReason& r) {
  const std::string given = "The new picture for " + r.picture;
  std::string picture = r.picture;
  if (!picture.empty()) picture[0] = 'P';
  const std::string address = "Address " + Hex(r.address, 8);
  switch (r.problem) {
    case ReplaceProblem::None:
      break;
    case ReplaceProblem::TooManyColours:
      return given + " has more than 256 colours, which the palette form cannot hold";
    case ReplaceProblem::TooLarge:
      return given + " has " + Dec(static_cast<std::uint32_t>(r.pixels)) +
             " pixels; the palette forms count pixels in 16 bits (65536 at most)";
    case ReplaceProblem::TooManyPixels:
      return given + " has " + Dec(static_cast<std::uint32_t>(r.pixels)) +
             " pixels, too many for the palette forms at any colour count";
    case ReplaceProblem::LowQuality:
      return picture + " fits its place of " + Bytes(r.roomBytes) + " only with " +
             Dec(static_cast<std::uint32_t>(r.fitColours.value_or(0))) + " colours, quality " +
             Dec(static_cast<std::uint32_t>(r.fitQuality)) + ", below the floor of " +
             Dec(static_cast<std::uint32_t>(r.minQuality));
    case ReplaceProblem::NoRoom:
      return picture + " encodes to " + Bytes(r.encodedBytes) + ", but its place holds " +
             Bytes(r.roomBytes);
    case ReplaceProblem::AddressOutside:
      return address + " with the picture's " + Bytes(r.bytes) + " does not lie inside the image";
    case ReplaceProblem::AddressUnloaded:
      return address + " lies beyond the part of the image that loading reads";
    case ReplaceProblem::AddressOutOfReach:
      return address + " is out of reach of the 3-byte offsets of " + r.pack;
    case ReplaceProblem::AddressTaken:
      return address + " lies on " + r.liesOn;
    case ReplaceProblem::AddressChanged:
      return address + " lies on bytes already changed";
    case ReplaceProblem::AddressNotErased:
      return address + ": the byte at " + Hex(r.byteAddress, 8) + " is " + Hex(r.byte, 2) +
             ", not erased (FF)";
  }
  return "The picture can be replaced";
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
