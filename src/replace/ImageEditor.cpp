/*
 * Applies picture replacements and patches to a loaded firmware image while the file as read stays
 * unchanged in file_. The edits live in changes_, with pictures_ and patched_ recording who made
 * them and layout_ describing the image as it now stands. Apply and ApplyMany take finished plans,
 * write them through Record to both changes_ and the caller's image, and relist the packs
 * concerned; these two must stay in step. Revert builds the state without one picture and hands it
 * to Restore. A patch goes through PreparePatch, which works on copies, and then ApplyPatch, which
 * refuses if the edits have moved on in between.
 */
#include "replace/ImageEditor.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Text.h"
#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "replace/Quantise.h"

namespace quill {

namespace {

std::string Bytes(std::uint64_t n) {
  return Dec64(n) + " bytes";
}

// A count of 0 stands for a picture without a palette.
std::string ColoursText(int n) {
  if (n == 0) return "24-bit colour";
  return Dec(static_cast<std::uint32_t>(n)) + (n == 1 ? " colour" : " colours");
}

// A psnr that is not above 0 is shown as "exact" instead of a decibel figure.
std::string QualityText(int quality, double psnr) {
  return Dec(static_cast<std::uint32_t>(quality)) + " (" +
         (psnr > 0 ? DecibelText(psnr) : std::string("exact")) + ")";
}

}  // namespace

FileBytes ImageEditor::ReadImageFile(const std::string& path) {
  return FileBytes::Read(path, MaxImageFileBytes);
}

// Members are initialised in the order the class declares them, whatever the order here: file_,
// base_ and original_ must be declared ahead of layout_ and sources_, which are made from them.
// The file parameter is moved from, so later initialisers read file_.
ImageEditor::ImageEditor(std::string path, FileBytes file, const FirmwareImage& loaded)
    : path_(std::move(path)),
      file_(std::move(file)),
      base_(loaded.BaseAddress()),
      regionSize_(loaded.Size()),
      original_(ReadImageLayout(loaded)),
      layout_(original_),
      sources_(FindSpaceSources(file_, LoadedBytes(), original_, base_)) {}

// Writes may reach past the end of the file as read, so the result is as long as the longer of the
// two; bytes between them that nobody wrote come out as 0.
FileBytes ImageEditor::CurrentFile() const {
  std::vector<std::uint8_t> bytes(std::max<std::uint64_t>(file_.size(), changes_.End()));
  changes_.Read(file_, 0, bytes.data(), bytes.size());
  return FileBytes(bytes);
}

std::uint32_t ImageEditor::LoadedBytes() const {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(file_.size(), FirmwareImage::MaxLoadBytes));
}

// Several entries of a pack may share an id, so all matches are returned in list order; an unknown
// id gives an empty list.
std::vector<std::uint32_t> ImageEditor::IndicesOfId(std::uint32_t pack, std::uint16_t id) const {
  std::vector<std::uint32_t> found;
  for (const PictureEntry& e : layout_.Pack(pack).list.pictures) {
    if (e.id == id) found.push_back(e.index);
  }
  return found;
}

namespace {

// A range of file offsets that a replacement of this run holds, and its picture.
struct HeldRange {
  SpaceRange range;
  // Points into the vector given to HeldByReplacements, so it is good only until that vector
  // changes.
  const ChangedPicture* picture;
};

// What this run's replacements hold: the places the changed pictures had in the file they were
// made over (sources), and every byte they wrote.
std::vector<HeldRange> HeldByReplacements(const std::vector<ChangedPicture>& pictures,
                                          const SpaceSources& sources, std::uint32_t base) {
  std::vector<HeldRange> held;
  for (const ChangedPicture& c : pictures) {
    // A picture without an entry in sources.places contributes only its writes.
    if (c.pack < sources.places.size() && c.index < sources.places[c.pack].size()) {
      held.push_back({sources.places[c.pack][c.index], &c});
    }
    for (const ImageWrite& w : c.writes) {
      // Writes carry flash addresses, while the ranges are file offsets, hence the subtraction of
      // base.
      const std::uint64_t at = w.address - base;
      held.push_back({{at, at + w.bytes.size()}, &c});
    }
  }
  return held;
}

}  // namespace

// The model is built from layout_ and pictures_ as they are at the call, so one obtained before an
// edit must not be used to judge space after it.
SpaceModel ImageEditor::Space() const {
  // What this run's replacements may have freed. The bytes patches wrote are not this run's to
  // give away: the file with them is what the space is read from.
  const SpaceSources& sources = Sources();
  std::vector<SpaceRange> freed;
  for (const HeldRange& h : HeldByReplacements(pictures_, sources, base_)) {
    freed.push_back(h.range);
  }
  return SpaceModel(layout_, sources, freed, LoadedBytes(), base_);
}

// Returns quietly when the n bytes at address may take the picture, and otherwise throws
// ReplaceRefusal for the first rule broken. The tests run from the outside in: the file, the
// loaded part, the reach of the pack's offsets, claims by others, and last the byte values. Each
// later test relies on the earlier ones having passed.
void ImageEditor::CheckAddress(const SpaceModel& space, std::uint32_t address, std::uint64_t n,
                               const PackLayout& pack, const PictureEntry& e) const {
  // Wraps to a huge value when address is below base_; the first test compares the address itself
  // before it looks at off.
  const std::uint64_t off = static_cast<std::uint64_t>(address) - base_;
  ReplaceReason r;
  r.picture = PictureText(pack, e);
  r.pack = PackText(pack);
  r.address = address;
  r.bytes = n;
  auto refuse = [&r](ReplaceProblem problem) {
    r.problem = problem;
    throw ReplaceRefusal(r);
  };
  if (address < base_ || off + n > file_.size()) {
    r.low = base_;
    r.high = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(base_ + static_cast<std::uint64_t>(file_.size()), 0xFFFFFFFFu));
    refuse(ReplaceProblem::AddressOutside);
  }
  if (off + n > FirmwareImage::MaxLoadBytes) {
    // The highest start at which n bytes still end within the loaded part: for 100 bytes, 100
    // below its end. Capping n keeps the subtraction from going below base_.
    r.high = base_ + FirmwareImage::MaxLoadBytes -
             static_cast<std::uint32_t>(std::min<std::uint64_t>(n, FirmwareImage::MaxLoadBytes));
    refuse(ReplaceProblem::AddressUnloaded);
  }
  const std::uint32_t dataBase = pack.descriptor.dataBase;
  // Offsets count up from dataBase, so the lower bound is tested before the unsigned subtraction.
  // Only the start has to be within reach; the picture's end may lie beyond it.
  if (address < dataBase || address - dataBase >= OffsetReach) {
    r.low = dataBase;
    r.high = dataBase + static_cast<std::uint32_t>(OffsetReach - 1);
    refuse(ReplaceProblem::AddressOutOfReach);
  }
  // Its own bytes and place are its to take: they are freed as it moves.
  const PicturePlace own = space.PlaceOf(pack.index, e.index);
  const SpaceOwner self{SpaceOwner::Kind::Picture, pack.index, e.index, 0};
  const SpaceRange target{off, off + n};
  // A target wholly within the picture's present place needs no look at claims or byte values. One
  // that only partly overlaps it goes on to the tests below.
  if (target.start >= own.range.start && target.end <= own.range.end) return;
  const SpaceModel::Obstacle obstacle = space.FirstObstacle(target, self);
  if (obstacle.claim != nullptr) {
    const Claim* c = obstacle.claim;
    r.liesOn = c->owner.kind == SpaceOwner::Kind::Structure
                   ? space.OwnerText(c->owner)
                   : "the bytes of " + space.OwnerText(c->owner);
    refuse(ReplaceProblem::AddressTaken);
  }
  if (!obstacle.byte) return;
  // An address of the user's choice may also take erased bytes of a run too short to be
  // offered, and its own place.
  std::vector<std::uint8_t> now(n);
  changes_.Read(file_, off, now.data(), n);
  // Begins at the byte the model objected to. A byte passes if it now reads FF, if the model knows
  // it as erased or freed, or if it belongs to the picture's own place; the first that fails is
  // reported with its address and value.
  for (std::uint64_t k = *obstacle.byte; k < off + n; ++k) {
    if (now[k - off] == 0xFF || space.ErasedOrFreed(k)) continue;
    if (own.range.start <= k && k < own.range.end) continue;
    r.byteAddress = base_ + static_cast<std::uint32_t>(k);
    r.byte = now[k - off];
    refuse(ReplaceProblem::AddressNotErased);
  }
}

namespace {

// The plan's writes to the changes and the image, and the picture's record of them.
void Record(FirmwareImage& image, ChangeSet& changes, std::vector<ChangedPicture>& pictures,
            std::uint32_t base, const ReplacePlan& plan) {
  for (const ImageWrite& w : plan.writes) {
    // Both copies get the same bytes: changes takes file offsets, the image takes addresses.
    changes.Write(w.address - base, w.bytes);
    for (std::size_t k = 0; k < w.bytes.size(); ++k) {
      image.WriteU8(w.address + static_cast<std::uint32_t>(k), w.bytes[k]);
    }
  }
  std::vector<ImageWrite> writes;
  // A picture has one record at most. If it was replaced before, the old record is removed but its
  // writes are kept ahead of the new ones, because the bytes of the earlier place still stand in
  // the changes. A picture put first at A and then at B therefore holds the bytes of both, and the
  // record moves to the end of the list.
  std::erase_if(pictures, [&](ChangedPicture& c) {
    if (c.pack != plan.pack || c.index != plan.entry.index) return false;
    writes = std::move(c.writes);
    return true;
  });
  writes.insert(writes.end(), plan.writes.begin(), plan.writes.end());
  pictures.push_back(ChangedPicture{plan.pack, plan.entry.index, plan.entry.id, plan.address,
                                    plan.pixels, std::move(writes)});
}

}  // namespace

void ImageEditor::Apply(FirmwareImage& image, const ReplacePlan& plan) {
  // This refusal and the one below come before any write, so a rejected plan leaves the image and
  // the records as they were.
  if (!plan.Ok()) throw ReplaceRefusal(plan.reason);
  // The bytes it takes must still be its place or free: a plan made before another change may
  // not be.
  const SpaceModel space = Space();
  const PicturePlace own = space.PlaceOf(plan.pack, plan.entry.index);
  const SpaceRange target{plan.address - base_,
                          static_cast<std::uint64_t>(plan.address - base_) + plan.encodedBytes};
  // Same rule as in CheckAddress: staying inside the old place is enough, whatever the model finds
  // there.
  const bool inOwn = target.start >= own.range.start && target.end <= own.range.end;
  const SpaceModel::Obstacle obstacle = space.FirstObstacle(
      target, SpaceOwner{SpaceOwner::Kind::Picture, plan.pack, plan.entry.index, 0});
  if (!inOwn && (obstacle.claim != nullptr || obstacle.byte)) {
    throw QuillError("The bytes planned for " + plan.reason.picture + " at " +
                     Hex(plan.address, 8) + " are no longer free; plan it again");
  }
  Record(image, changes_, pictures_, base_, plan);
  // Has to follow Record, since it works from the image with the new bytes in it.
  RelistPack(layout_, image, plan.pack);
}

void ImageEditor::ApplyMany(FirmwareImage& image, const ReplacePlans& plans) {
  // Planned together, in this order each takes only its place or space that is free by then.
  std::set<std::uint32_t> packs;
  // The order holds indices into plans.plans and must be kept: a later plan may use space that an
  // earlier one frees. Unlike Apply, there is no second look at the space here, so the plans must
  // be applied to the state they were made for.
  for (std::size_t k : plans.order) {
    const ReplacePlan& plan = plans.plans.at(k);
    if (!plan.Ok()) throw ReplaceRefusal(plan.reason);
    Record(image, changes_, pictures_, base_, plan);
    packs.insert(plan.pack);
  }
  // Relisting waits until all plans are written, and the set makes it once per pack: plans for
  // packs 2, 2 and 5 relist 2 and 5.
  for (std::uint32_t j : packs) RelistPack(layout_, image, j);
}

// Brings the editor and the image to the given state by rewriting only the bytes that can differ,
// not the whole image.
void ImageEditor::Restore(FirmwareImage& image, const EditorState& state) {
  // The bytes either state has written: there the image takes the restored state's bytes.
  std::vector<std::pair<std::uint64_t, std::size_t>> spans;
  // Gathered before changes_ is replaced, or the bytes only the old state wrote would be
  // forgotten. With old writes at 10 to 13 and restored ones at 12 to 19, bytes 10 and 11 must go
  // back to the file's values.
  for (const ChangeSet* set : {&std::as_const(changes_), &state.changes}) {
    for (const auto& [offset, bytes] : set->Segments()) spans.emplace_back(offset, bytes.size());
  }
  changes_ = state.changes;
  layout_ = state.layout;
  pictures_ = state.pictures;
  patched_ = state.patched;
  std::vector<std::uint8_t> now;
  for (const auto& [offset, n] : spans) {
    now.resize(n);
    // Reads through the restored changes_, so where two spans overlap both write the same bytes
    // and their order is of no account.
    changes_.Read(file_, offset, now.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
      image.WriteU8(base_ + static_cast<std::uint32_t>(offset + k), now[k]);
    }
  }
}

// Undoes one picture by rebuilding the changes from the patches and the other pictures' writes,
// rather than by storing old bytes. Returns false if the picture has no replacement. The refusal
// below is raised before the image or any member changes.
bool ImageEditor::Revert(FirmwareImage& image, std::uint32_t pack, std::uint32_t index) {
  EditorState state;
  bool found = false;
  for (const ChangedPicture& c : pictures_) {
    if (c.pack == pack && c.index == index) found = true;
  }
  if (!found) return false;
  // Its bytes as read must still be there: another picture may have moved into the place it
  // freed, and then only undoing that one first brings them back.
  const PackLayout& was = BaseLayout().Pack(pack);
  if (index < was.list.pictures.size()) {
    const std::uint64_t start = was.list.pictures[index].start - base_;
    // An extent of 0 counts as one byte. With start and end both 100, a write beginning at 100
    // would fail the test ws < end and go unnoticed.
    const std::uint64_t end = start + std::max<std::uint64_t>(was.extents[index], 1);
    for (const ChangedPicture& c : pictures_) {
      if (c.pack == pack && c.index == index) continue;
      for (const ImageWrite& w : c.writes) {
        const std::uint64_t ws = w.address - base_, we = ws + w.bytes.size();
        // Both ranges exclude their end, so a write that stops exactly at start does not conflict.
        if (ws < end && start < we) {
          throw QuillError("Picture " + Hex(c.id, 4) + " of pack " + Dec(c.pack) +
                           " now lies where picture " + Hex(was.list.pictures[index].id, 4) +
                           " was read from; undo that one first");
        }
      }
    }
  }
  // The patches first: no line of one changes bytes a replacement before it wrote, and the
  // replacements after it write over its bytes.
  if (patched_) state.changes = patched_->writes;
  state.patched = patched_;
  for (const ChangedPicture& c : pictures_) {
    if (c.pack == pack && c.index == index) continue;
    // Apart from the bytes checked above, the replacements of different pictures write into
    // different bytes in the end, so their order among each other does not matter.
    for (const ImageWrite& w : c.writes) state.changes.Write(w.address - base_, w.bytes);
    state.pictures.push_back(c);
  }
  // This layout still describes the replaced picture, which is why the pack is relisted once
  // Restore has put the bytes back.
  state.layout = layout_;
  Restore(image, state);
  RelistPack(layout_, image, pack);
  return true;
}

// Does the checking and reading of a patch on copies and changes nothing in the editor, so a
// failure at any step needs no undoing. With revert true the lines put back their old bytes
// instead of their new ones. The result carries both the state to install and the state it was
// worked out over.
PreparedPatch ImageEditor::PreparePatch(const Patch& patch, bool revert) const {
  const FileBytes now = CurrentFile();
  const PatchCheck check = quill::CheckPatch(patch, now, base_, revert);
  if (check.mismatchCount > 0) {
    // Only the first mismatch is spelled out; 3 of them give its text and "(and 2 more lines)".
    const std::size_t more = check.mismatchCount - 1;
    throw QuillError(
        "The patch does not match the image: " + MismatchText(check.mismatches.front()) +
        (more == 0 ? std::string()
                   : " (and " + Dec64(more) + (more == 1 ? " more line)" : " more lines)")));
  }
  // The bytes this run's replacements wrote, and the places moved pictures left, stay theirs: a
  // patch line there would be lost by reverting the picture, or leave it other than recorded.
  std::vector<HeldRange> taken = HeldByReplacements(pictures_, Sources(), base_);
  std::sort(taken.begin(), taken.end(),
            [](const HeldRange& x, const HeldRange& y) { return x.range.start < y.range.start; });
  // Sorting by start does not sort the ends, so the last range before a line need not be the one
  // that hits it. With ranges 0 to 100 and 10 to 20 and a line at 50 to 54, the reach is 100 at
  // both, which shows the conflict, and the walk back passes the second range to name the first
  // one's picture.
  std::vector<std::uint64_t> reach(taken.size());  // the furthest end among taken[0..k]
  for (std::size_t k = 0; k < taken.size(); ++k) {
    reach[k] = std::max(taken[k].range.end, k > 0 ? reach[k - 1] : 0);
  }
  for (const PatchLine& l : patch.lines) {
    const std::uint64_t start = l.address - base_, end = start + l.length;
    // k becomes the number of ranges that start before the line's end; those from k on cannot
    // overlap it.
    std::size_t k = static_cast<std::size_t>(
        std::lower_bound(taken.begin(), taken.end(), end,
                         [](const HeldRange& t, std::uint64_t e) { return t.range.start < e; }) -
        taken.begin());
    if (k == 0 || reach[k - 1] <= start) continue;
    while (taken[k - 1].range.end <= start || taken[k - 1].range.start == taken[k - 1].range.end)
      --k;
    const ChangedPicture& c = *taken[k - 1].picture;
    throw QuillError("Line " + Dec(l.line) +
                     " of the patch changes bytes that the replacement of picture " + Hex(c.id, 4) +
                     " of pack " + Dec(c.pack) +
                     " wrote or left free; apply the patch before that replacement (undo it "
                     "first) or to the saved image");
  }
  // The file as read with every patch so far and this one, and the image as it stands with it:
  // both must still read, before anything changes.
  auto next = std::make_shared<PatchedFile>();
  // The earlier patches are copied into a new object instead of being added to in place, as saved
  // states may share the old one and ApplyPatch tells by the pointer whether the patches have
  // changed.
  if (patched_) {
    next->writes = patched_->writes;
    next->lines = patched_->lines;
  }
  const std::span<const std::uint8_t> from = BaseFile();
  std::vector<std::uint8_t> bytes(from.begin(), from.end());
  quill::ApplyPatch(patch, bytes, base_, revert);
  for (const PatchLine& l : patch.lines) {
    const auto data = revert ? patch.Old(l) : patch.New(l);
    next->writes.Write(l.address - base_, data.data(), data.size());
  }
  next->lines += patch.lines.size();
  auto read = [this](std::span<const std::uint8_t> file, FirmwareImage& into) {
    into.LoadFromBuffer(file.data(), file.size());
    // Every offset held here counts from base_, so a patch that changes the base address would
    // make all of them wrong.
    if (into.BaseAddress() != base_) {
      throw QuillError("With the patch the image's base address reads " +
                       Hex(into.BaseAddress(), 8) + ", not " + Hex(base_, 8));
    }
    try {
      return ReadImageLayout(into);
    } catch (const QuillError& e) {
      throw QuillError(std::string("With the patch the image cannot be read: ") + e.what());
    }
  };
  // A separate image, used for both readings, so that the caller's own is not touched by a patch
  // that turns out unreadable.
  auto scratch = std::make_unique<FirmwareImage>(regionSize_);
  next->layout = read(bytes, *scratch);
  next->file = FileBytes(bytes);
  // Sources are found in the file with patches but without replacements, since that is what free
  // space is judged from.
  next->sources = FindSpaceSources(next->file, LoadedBytes(), next->layout, base_);
  // The second reading starts from the image with its replacements, and its layout is the one the
  // editor will take over.
  bytes.assign(now.data(), now.data() + now.size());
  quill::ApplyPatch(patch, bytes, base_, revert);
  PreparedPatch prepared;
  prepared.layout = read(bytes, *scratch);
  // Kept so that ApplyPatch can compare the state it meets with the one checked here.
  prepared.over = changes_;
  prepared.overPatched = patched_;
  prepared.changes = changes_;
  for (const PatchLine& l : patch.lines) {
    const auto data = revert ? patch.Old(l) : patch.New(l);
    prepared.changes.Write(l.address - base_, data.data(), data.size());
  }
  prepared.patched = std::move(next);
  prepared.patch = patch;
  prepared.revert = revert;
  return prepared;
}

void ImageEditor::ApplyPatch(FirmwareImage& image, PreparedPatch prepared) {
  // Compares contents for the changes and identity for the patches. An edit made and then undone
  // leaves both equal, and the prepared patch can still be used.
  if (prepared.overPatched != patched_ || prepared.over.Segments() != changes_.Segments()) {
    throw QuillError("The image changed since the patch was checked; apply it again");
  }
  const Patch& patch = prepared.patch;
  for (const PatchLine& l : patch.lines) {
    const auto data = prepared.revert ? patch.Old(l) : patch.New(l);
    for (std::uint32_t k = 0; k < l.length; ++k) image.WriteU8(l.address + k, data[k]);
  }
  // The state was computed in full by PreparePatch and is only moved in. pictures_ stays as it is,
  // because lines over bytes held by a replacement were refused there.
  changes_ = std::move(prepared.changes);
  layout_ = std::move(prepared.layout);
  patched_ = std::move(prepared.patched);
}

// The base class is initialised first, so the summary is made from reason before the member takes
// its contents.
ReplaceRefusal::ReplaceRefusal(ReplaceReason reason)
    : QuillError(ReasonSummary(reason)), reason_(std::move(reason)) {}

// Each case reads its own fields of the reason, and whoever refuses must have filled those in; the
// others may keep their defaults.
std::string ReasonSummary(const ReplaceReason& r) {
  const std::string given = "The new picture for " + r.picture;
  std::string picture = r.picture;
  // The first character is overwritten, not converted, so r.picture has to begin with a "p" for
  // the sentence to start properly.
  if (!picture.empty()) picture[0] = 'P';
  const std::string address = "Address " + Hex(r.address, 8);
  switch (r.problem) {
    case ReplaceProblem::None:
      break;
    case ReplaceProblem::TooManyColours:
      return given + " has more than 256 colours, which the palette form cannot hold";
    case ReplaceProblem::TooLarge:
      return given + " has " + Dec64(r.pixels) +
             " pixels; the palette forms count pixels in 16 bits (65536 at most)";
    case ReplaceProblem::TooManyPixels:
      return given + " has " + Dec64(r.pixels) +
             " pixels, too many for the palette forms at any colour count";
    case ReplaceProblem::LowQuality:
      // Without a value for fitColours the text says "24-bit colour", as ColoursText does for 0.
      return picture + " fits its place of " + Bytes(r.roomBytes) + " only with " +
             ColoursText(r.fitColours.value_or(0)) + ", quality " +
             QualityText(r.fitQuality, r.fitPsnr) + ", below the floor of " + Dec(r.minQuality);
    case ReplaceProblem::BelowFloor:
      return given + " reaches quality " + QualityText(r.bestQuality, r.bestPsnr) + " at most (" +
             ColoursText(r.colours) + "), below the floor of " + Dec(r.minQuality);
    case ReplaceProblem::NoRoom:
      return picture + " encodes to " + Bytes(r.encodedBytes) + ", but its place holds " +
             Bytes(r.roomBytes);
    case ReplaceProblem::NotBlackAndWhite:
      // Either size being set means the picture has a mono bitmap already, and the wording says
      // "its"; with both 0 it says "a".
      return given + " is not black and white, which is all " +
             (r.roomBytes > 0 || r.encodedBytes > 0 ? "its mono bitmap" : "a mono bitmap") +
             " holds";
    case ReplaceProblem::Unreadable:
      return r.message;
    case ReplaceProblem::AddressOutside:
      return address + " with the picture's " + Bytes(r.bytes) + " does not lie inside the image";
    case ReplaceProblem::AddressUnloaded:
      return address + " lies beyond the part of the image that loading reads";
    case ReplaceProblem::AddressOutOfReach:
      return address + " is out of reach of the 3-byte offsets of " + r.pack;
    case ReplaceProblem::AddressTaken:
      return address + " lies on " + r.liesOn;
    case ReplaceProblem::AddressNotErased:
      return address + ": the byte at " + Hex(r.byteAddress, 8) + " is " + Hex(r.byte, 2) +
             ", not erased (FF)";
  }
  return "The picture can be replaced";
}

// One line for the patch text, with pictures in the order of their latest change. With one picture
// changed and 12 patch lines it reads like "<path>: changed pack 0 picture 3 (ID 0012); patch
// lines applied: 12"; with patches alone, "changed" and the semicolon are left out.
std::string ImageEditor::Heading() const {
  std::string h = path_ + ": ";
  if (pictures_.empty() && !patched_) return h + "no pictures changed";
  if (!pictures_.empty()) h += "changed";
  for (std::size_t k = 0; k < pictures_.size(); ++k) {
    const ChangedPicture& c = pictures_[k];
    h += (k == 0 ? " " : ", ") + std::string("pack ") + Dec(c.pack) + " picture " + Dec(c.index) +
         " (ID " + Hex(c.id, 4) + ")";
  }
  if (patched_) {
    h += std::string(pictures_.empty() ? "" : "; ") +
         "patch lines applied: " + Dec64(patched_->lines);
  }
  return h;
}

}  // namespace quill
