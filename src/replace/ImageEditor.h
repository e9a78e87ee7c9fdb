// Changing pictures where the firmware keeps them: the placement of a new picture (in its own
// place, at a given address or in erased space, with its offset rewritten), the changes kept
// apart from the file's bytes, and the new image file and patch text, verified before they are
// written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "decode/DecodePicture.h"
#include "export/Encoder.h"
#include "patch/PatchApply.h"
#include "picture/PngPicture.h"
#include "replace/ChangeSet.h"
#include "replace/FileBytes.h"
#include "replace/ImageLayout.h"
#include "replace/PictureFit.h"
#include "replace/SpaceModel.h"

namespace quill {

class FirmwareImage;

// The largest image file the editor holds: flash dumps are far smaller.
inline constexpr std::uint64_t MaxImageFileBytes = 256ull << 20;
// The largest picture that can replace one: the decoder shows no more, whatever the kind (the
// palette kinds' own limits are checked once the kind is known). A PNG file is refused above it
// from its header, before its pixels are decoded.
inline constexpr std::uint64_t MaxReplacePixels = MaxPicturePixels;
// A 3-byte offset reaches this far above a pack's data base.
inline constexpr std::uint64_t OffsetReach = 1ull << 24;

// The storage kind a new picture is written in: the old picture's when it can hold it, or one
// named.
enum class KindChoice { Keep, Rle, Packed, TrueColour, Mono };

// The quality (Quality.h, 0 to 100) below which a fit reduces a picture too far.
inline constexpr int DefaultMinQuality = 80;
// Palette pictures above this count their pixels past the decoder's 16-bit counter.
inline constexpr std::uint64_t PalettePixelLimit = 65536;

struct ReplaceOptions {
  // Reduce the picture to at most this many colours first (2 to 256; 0 for none).
  int colours = 0;
  // Over the colour counts and the kinds that kind allows (the old kind first, then the
  // run-length form), the best quality whose bytes fit the place; a picture of over 256
  // colours is reduced to 256 where it moves.
  bool fit = false;
  // When it does not fit its place: write it at this address (free space, or its own
  // address), or in the smallest run of free space that holds it, and point its offset there.
  std::optional<std::uint32_t> at;
  bool free = false;
  KindChoice kind = KindChoice::Keep;
  // Dither reductions where that keeps the colour count the place allows; a mono bitmap is
  // dithered to black and white.
  bool dither = false;
  // No fit below this quality stays: it moves at full colours when at or free allows, and is
  // refused otherwise; a picture that reaches it at no colour count is refused. A colour
  // count the user chose is written below it, with belowFloor set.
  int minQuality = DefaultMinQuality;
  // Write palette pictures above PalettePixelLimit pixels.
  bool allowLarge = false;
  // Set from another thread to stop planning between two runs of the quantiser, which raises
  // ReplaceCancelled; planning changes nothing, so nothing is left half done.
  const std::atomic<bool>* cancel = nullptr;
  // Threads that plan several pictures at once (0: one per core).
  unsigned jobs = 0;
};

enum class ReplaceProblem {
  None,
  TooManyColours,    // over 256 colours and neither a colour count nor fit
  NoRoom,            // does not fit, and no option that was given places it
  TooLarge,          // a palette picture above PalettePixelLimit pixels, not allowed
  LowQuality,        // fits its place only below the quality floor, and may not move
  BelowFloor,        // reaches the quality floor at no colour count of the kinds allowed
  NotBlackAndWhite,  // a mono bitmap asked for, and the picture is not black and white
  Unreadable,        // the picture cannot be used at all (message says why)
  // Raised (ReplaceRefusal) rather than planned:
  TooManyPixels,      // more pixels than the palette forms encode at any colour count
  AddressOutside,     // the address given, with the picture's bytes, lies outside the file
  AddressUnloaded,    // ... beyond the part of the file that loading reads
  AddressOutOfReach,  // ... outside what the pack's 3-byte offsets reach
  AddressTaken,       // ... on another picture or a structure
  AddressNotErased,   // ... on a byte that is not free space
};

// Why a picture cannot be replaced as asked, and what would help, as data: each face words it
// in terms of the choices it offers.
struct ReplaceReason {
  ReplaceProblem problem = ReplaceProblem::None;
  std::string picture;  // which picture, e.g. picture 1 (ID 0201) of pack 1 "NAME"
  std::string pack;     // its pack, e.g. pack 1 "NAME"
  std::string message;  // Unreadable: what is wrong

  // TooLarge, TooManyPixels: the new picture's pixels; an opaque one the 24-bit form holds.
  std::uint64_t pixels = 0;
  bool opaque = false;

  // NoRoom, LowQuality, BelowFloor: the picture as encoded (reducedTo colours, 0 when not
  // reduced; colours of the encoded picture, 0 for 24-bit colour) against what its place can
  // take, and the bytes' other owner when it shares them.
  std::uint64_t encodedBytes = 0;
  int reducedTo = 0;
  int colours = 0;
  std::uint64_t roomBytes = 0;
  std::string sharedWith;
  // What would help: the best colour count that fits the place (LowQuality: at fitQuality,
  // below minQuality), and free space that would take it at full colours.
  std::optional<int> fitColours;
  int fitQuality = 0;
  double fitPsnr = 0;
  int minQuality = 0;
  // BelowFloor: the best the kinds allowed reach (at full colours).
  int bestQuality = 0;
  double bestPsnr = 0;
  std::optional<std::uint32_t> freeAddress;
  // Free space was asked for and none holds the picture: the largest run in the reach of its
  // pack, and the bytes it needs there (its encoding at the floor, or at full colours).
  bool noFreeRun = false;
  std::uint64_t largestFree = 0;
  std::uint64_t neededBytes = 0;
  // After a fit from this count down found none (0: no fit was tried).
  int fitTriedFrom = 0;
  // Whether the dither option was given (NotBlackAndWhite says it would help).
  bool dither = false;

  // The Address problems: the address given and the bytes the picture needs there; the span
  // the address must lie in (AddressOutside: the file; AddressUnloaded: below high;
  // AddressOutOfReach: the offsets' reach), what it lies on (AddressTaken), and the first byte
  // that is not free (AddressNotErased).
  std::uint32_t address = 0;
  std::uint64_t bytes = 0;
  std::uint32_t low = 0, high = 0;
  std::string liesOn;
  std::uint32_t byteAddress = 0;
  std::uint8_t byte = 0;
};

// A refusal the editor raises with its reason; what() says what failed, without advice.
class ReplaceRefusal : public QuillError {
 public:
  explicit ReplaceRefusal(ReplaceReason reason);
  const ReplaceReason& Reason() const { return reason_; }

 private:
  ReplaceReason reason_;
};

// What failed, in a sentence that names no choice of any face.
std::string ReasonSummary(const ReplaceReason& r);

struct ImageWrite {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// What replacing one picture will do, or why it cannot.
struct ReplacePlan {
  std::uint32_t pack = 0;
  PictureEntry entry;              // the picture as listed now
  std::uint64_t placeBytes = 0;    // its place: its own bytes and what nothing else uses after
  std::uint64_t roomBytes = 0;     // the same (kept for the faces that name it so)
  std::string sharedWith;          // the picture whose bytes it shares, when it shares them
  int pictureColours = 0;          // distinct colours of the given picture, up to 257
  int reducedTo = 0;               // the colour count it was reduced to, 0 when not reduced
  std::uint32_t encodedBytes = 0;  // the encoded picture (as placed, or as it did not fit)
  PictureKind kind = PictureKind::RlePalette;  // the kind written
  std::string kindNote;     // why the old picture's kind was not kept, when it was not
  std::string ditherNote;   // what dithering would have cost, when it was left out
  int quality = 100;        // the quality of what is written (Quality.h)
  double psnr = 0;          // its PSNR in decibels (0: exact)
  bool exact = true;        // the pixels as given, as a person sees them
  bool dithered = false;    // dithered (to black and white, or its reduction)
  bool belowFloor = false;  // written below the quality floor by a colour count the user chose

  // Why it cannot be placed (problem None when it can).
  ReplaceReason reason;

  // What decoding the placed picture must give, and its encoding; when it does not fit, the
  // picture as it would have been written (when it was worked out).
  EncodedPicture encoded;
  PngPicture pixels;
  std::uint32_t address = 0;
  bool moved = false;
  std::vector<ImageWrite> writes;  // the picture's bytes, then its offset entry when moved

  bool Ok() const { return reason.problem == ReplaceProblem::None; }
};

// One picture of several to replace: picture index of pack, by a picture (with or without
// alpha) that lives as long as the planning.
struct ReplaceRequest {
  std::uint32_t pack = 0;
  std::uint32_t index = 0;
  const PngPicture* picture = nullptr;
};

// Plans for several pictures made together: one per request, in their order, and the order in
// which those that can be placed are applied (in place first, then the moves, each after the
// move that freed its space).
struct ReplacePlans {
  std::vector<ReplacePlan> plans;
  std::vector<std::size_t> order;
  std::size_t Placed() const { return order.size(); }
};

// How far planning of several pictures has come.
struct PlanProgress {
  std::size_t done = 0, total = 0;
};

// A picture that decodes to other pixels after the changes, though it was not replaced.
struct SideEffect {
  std::uint32_t pack = 0, index = 0;
  std::uint16_t id = 0;
  std::uint64_t pixels = 0;  // how many pixels differ
  // The replaced palette picture before it whose palette entries it now shows, when that is
  // why (its bytes are as they were).
  std::optional<std::uint16_t> paletteFrom;
  std::uint32_t paletteFromPack = 0;
};

struct ChangedPicture {
  std::uint32_t pack = 0;
  std::uint32_t index = 0;
  std::uint16_t id = 0;
  std::uint32_t address = 0;
  PngPicture pixels;
  // Every write of its replacements since loading, in order: what reverting it undoes.
  std::vector<ImageWrite> writes;
};

// The patches applied to the file, and the file as they leave it: what every replacement is
// made over (the places of its pictures, the structures and the other pictures that must stay
// as they are).
struct PatchedFile {
  ChangeSet writes;  // every line applied, later ones over earlier ones
  std::size_t lines = 0;
  FileBytes file;
  ImageLayout layout;
  SpaceSources sources;
};

// A patch checked and worked out against an editor as it stood (ImageEditor::PreparePatch),
// ready to be applied to it.
struct PreparedPatch {
  Patch patch;
  bool revert = false;
  // What it was worked out over, and what it makes of it.
  ChangeSet over;
  std::shared_ptr<const PatchedFile> overPatched;
  ChangeSet changes;
  ImageLayout layout;
  std::shared_ptr<const PatchedFile> patched;
};

// The changes of an editor at one moment, to be put back by ImageEditor::Restore.
struct EditorState {
  ChangeSet changes;
  ImageLayout layout;
  std::vector<ChangedPicture> pictures;
  std::shared_ptr<const PatchedFile> patched;  // none until a patch is applied
};

class ImageEditor {
 public:
  // file: the whole file at path; loaded: the same file loaded the normal way.
  ImageEditor(std::string path, FileBytes file, const FirmwareImage& loaded);
  ImageEditor(std::string path, std::span<const std::uint8_t> file, const FirmwareImage& loaded)
      : ImageEditor(std::move(path), FileBytes(file), loaded) {}

  // Reads the whole file at path (at most MaxImageFileBytes).
  static FileBytes ReadImageFile(const std::string& path);

  const std::string& Path() const { return path_; }
  const FileBytes& File() const { return file_; }
  std::uint32_t Base() const { return base_; }
  const ImageLayout& Layout() const { return layout_; }
  // The layout of the file as it was read, before any change.
  const ImageLayout& OriginalLayout() const { return original_; }
  const ChangeSet& Changes() const { return changes_; }
  const std::vector<ChangedPicture>& Pictures() const { return pictures_; }

  // The positions of the pictures with this ID in pack j (raises a message when there is no
  // pack j).
  std::vector<std::uint32_t> IndicesOfId(std::uint32_t pack, std::uint16_t id) const;

  // Works out how picture index of pack j would be replaced by picture. Nothing changes.
  // Raises a message for a pack or index that does not exist or a picture the encoder refuses
  // (one of more than MaxReplacePixels before any colour reduction), a ReplaceRefusal for an
  // address that cannot take the picture or one the palette forms cannot hold; returns a plan
  // with a reason when it has too many colours or does not fit.
  ReplacePlan Plan(std::uint32_t pack, std::uint32_t index, const PngPicture& picture,
                   const ReplaceOptions& options) const;
  // Works out several pictures together, as one change: each in its place where its best fit
  // reaches the floor, the others moved into free space (options.free; at is not used), the
  // space that moves free used by later moves, colours chosen so that the lowest quality is as
  // high as the space allows, then the total. A picture that cannot be used or placed gets a
  // plan with its reason; the others are placed as far as space allows. Nothing changes.
  // progress is called from the calling thread as pictures are worked out.
  ReplacePlans PlanMany(const std::vector<ReplaceRequest>& requests, const ReplaceOptions& options,
                        const std::function<void(const PlanProgress&)>& progress = {}) const;
  // Applies a plan without a problem (raises its ReplaceRefusal otherwise): to the changes and to
  // the image in memory, whose pack is then listed again. Raises a message when its bytes are no
  // longer free (the editor changed since it was planned).
  void Apply(FirmwareImage& image, const ReplacePlan& plan);
  // Applies the placed plans in their order.
  void ApplyMany(FirmwareImage& image, const ReplacePlans& plans);

  // The space of the image as it stands.
  SpaceModel Space() const;
  // The pictures that decode to other pixels in image (this editor's image with its changes)
  // than in the file as read, besides those replaced, every pack listed in turn with the
  // palette carried from picture to picture as the listing does.
  std::vector<SideEffect> SideEffects(const FirmwareImage& image) const;

  // The changes as they stand, and putting back such a state (undo and redo): the changes,
  // the layout, and the image's bytes wherever the two states differ.
  EditorState State() const { return EditorState{changes_, layout_, pictures_, patched_}; }
  void Restore(FirmwareImage& image, const EditorState& state);
  // Undoes every replacement of picture index of pack j: the bytes they wrote read as the
  // other pictures' changes leave them, the file's own elsewhere. False when it has none.
  bool Revert(FirmwareImage& image, std::uint32_t pack, std::uint32_t index);

  // Applies a patch (backwards with revert: NEW must be there, OLD is written) to the image as
  // it stands, as one change: its bytes become part of the file later replacements are made
  // over, and reverting a picture keeps them. Raises a message, changing nothing, when a line
  // lies outside the file or does not find the bytes it expects, when a line changes bytes a
  // replacement wrote or the place a moved picture left (apply it before that replacement, or
  // to the saved image), or when the pack table cannot be read with the patch.
  void ApplyPatch(FirmwareImage& image, const Patch& patch, bool revert) {
    ApplyPatch(image, PreparePatch(patch, revert));
  }
  // The same in two steps: the work, which changes nothing (another thread may run it while
  // nothing changes the editor), and applying its result, which raises a message when the
  // editor changed since.
  PreparedPatch PreparePatch(const Patch& patch, bool revert) const;
  void ApplyPatch(FirmwareImage& image, PreparedPatch prepared);
  // Patch lines applied so far (0 when none).
  std::size_t PatchLines() const { return patched_ ? patched_->lines : 0; }

  std::uint64_t ChangedBytes() const { return CountChangedBytes(file_, changes_); }
  // The file as it now stands: its bytes with the changes over them.
  FileBytes CurrentFile() const;
  std::vector<ChangedRun> Runs() const { return ChangedRuns(file_, changes_); }
  // The patch's heading: the file and the pictures changed.
  std::string Heading() const;

  // Writes the file with every change to out, and the patch text to patch when given. Both
  // go to temporary files beside their targets; the new image is loaded again from there and
  // every changed picture decoded and compared, every other picture's bytes and offset entry
  // too, before anything takes its name. Raises a message, leaving no file behind, when out
  // or patch is the image itself, a folder is missing or not writable, or the check fails.
  // Returns the lines of the patch written (0 without one). scratch, when given, is the image
  // the new file is loaded into for the check (its content is replaced): an image that holds
  // this file already costs no fresh memory. sideEffects, when given, receives the pictures
  // that look different now (see SideEffects); with strict, any such picture fails the check.
  std::size_t Write(const std::string& out, const std::string* patch,
                    FirmwareImage* scratch = nullptr,
                    std::vector<SideEffect>* sideEffects = nullptr, bool strict = false) const;
  // Writes the patch text alone.
  std::size_t WritePatch(const std::string& patch) const;

 private:
  std::uint32_t LoadedBytes() const;
  // The file as read with the patches applied, its layout and space: what replacements are made
  // over.
  const FileBytes& BaseFile() const { return patched_ ? patched_->file : file_; }
  const ImageLayout& BaseLayout() const { return patched_ ? patched_->layout : original_; }
  const SpaceSources& Sources() const { return patched_ ? patched_->sources : sources_; }
  void CheckAddress(const SpaceModel& space, std::uint32_t address, std::uint64_t n,
                    const PackLayout& pack, const PictureEntry& e) const;
  void Verify(const std::string& written, FirmwareImage* scratch,
              std::vector<SideEffect>* sideEffects, bool strict) const;

  std::string path_;
  FileBytes file_;
  std::uint32_t base_ = 0;
  std::uint32_t regionSize_ = 0;  // the loaded image's
  ImageLayout original_;          // the layout of the file as read
  ImageLayout layout_;            // the layout with every change applied
  SpaceSources sources_;          // erased runs and places of the file as read
  ChangeSet changes_;
  std::vector<ChangedPicture> pictures_;
  std::shared_ptr<const PatchedFile> patched_;
};

// True when a and b name the same file (by any path); false when either does not exist.
bool SameFile(const std::string& a, const std::string& b);
// True when a and b name one file, whether it exists or not (by any spelling of the path).
bool SameTarget(const std::string& a, const std::string& b);
// Refuses, with a message that starts with what, a target that is the image (by any path) or a
// folder, or whose folder does not exist.
void CheckTarget(const std::string& target, const std::string& what, const std::string& image);

}  // namespace quill
