// The ways one new picture can be written: in each storage kind a place allows, at each colour
// count, encoded and measured as a person sees it. Fitting asks for the best that takes at most
// so many bytes; moving asks for the best at full colours, or the smallest at a quality.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/Error.h"
#include "export/Encoder.h"
#include "picture/PngPicture.h"
#include "replace/Quality.h"
#include "replace/Quantise.h"

namespace quill {

// A storage kind a picture may be written in: for a packed picture that keeps an old one's
// layout, its bits and the colours and alphas they hold.
struct KindTarget {
  PictureKind kind = PictureKind::RlePalette;
  PackedBits bits;  // packed: fixed bits, or -1 for the fewest
  int maxColours = 256;
  int maxAlphas = 256;
  bool iconPack = false;  // mono: the bits start one byte later
};

bool IsPaletteKind(PictureKind k);

// One way of writing the picture, measured; its pixels are made again when it is chosen.
struct FitCandidate {
  std::size_t target = 0;  // which of the fitter's kinds
  int reduction = 0;       // the colour count asked of the quantiser, 0 for none
  bool quick = false;      // reduced with the quantiser's quick settings
  bool dithered = false;   // a mono bitmap dithered to black and white
  std::uint32_t bytes = 0;
  int colours = 0;  // colours of the encoded picture
  PictureQuality quality;
  // Better: a smaller error, then fewer bytes, then an earlier kind.
  bool BetterThan(const FitCandidate& o) const;
};

// The chosen candidate made: its pixels and bytes.
struct FitResult {
  FitCandidate candidate;
  PngPicture pixels;
  EncodedPicture encoded;
};

struct FitSettings {
  // Reduce colours as far as a place needs (otherwise only colours, or none).
  bool fit = false;
  // The one colour count to reduce to (0: none).
  int colours = 0;
  // Dither reductions (and a mono bitmap: to black and white).
  bool dither = false;
  // Below this quality, a search for the most colours in a place does not refine its quick
  // result: the picture will not stay there.
  int floor = 0;
  const std::atomic<bool>* cancel = nullptr;
};

// Planning stopped by the caller's cancel flag; planning changes nothing, so nothing is left
// half done.
class ReplaceCancelled : public QuillError {
 public:
  ReplaceCancelled() : QuillError("The replacement was cancelled") {}
};

// Raises ReplaceCancelled once the flag is set.
void StopWhenCancelled(const std::atomic<bool>* cancel);

class PictureFitter {
 public:
  // given: the new picture with alpha; targets: the kinds it may be written in, the preferred
  // first. Both must outlive the fitter.
  PictureFitter(const PngPicture& given, const std::vector<KindTarget>& targets,
                const FitSettings& settings);
  ~PictureFitter();

  const PngPicture& Given() const { return given_; }
  const std::vector<KindTarget>& Targets() const { return targets_; }
  // Colour-and-alpha pairs of the picture, counted up to 257.
  int RgbaCount() const { return rgbaCount_; }

  // The best candidate at full colours: the picture as given in the first kind that holds it,
  // else its reduction to the colour count (or to 256) in the first kind that holds that.
  // Nothing when no kind holds it (a picture over 256 colours without fit or colours; one too
  // large for the encoder).
  std::optional<FitCandidate> Full();
  // The best candidate of at most room bytes over the kinds and, with fit, the colour counts.
  std::optional<FitCandidate> BestWithin(std::uint64_t room);
  // With fit: the smallest candidate of at least this quality (the best at full colours when
  // none reaches it), from a ladder of colour counts.
  std::optional<FitCandidate> SmallestAtLeast(int quality);

  // The candidate's pixels and encoding. The same candidate gives the same bytes every time.
  FitResult Make(const FitCandidate& c);
  // Frees what the searches kept (the quantiser and the reductions); Make still works.
  void Release();

 private:
  struct Reduced {
    PngPicture pixels;
    PictureQuality quality;
  };
  const Reduced& Reduce(int k, bool quick);
  const Reduced& Dithered();
  std::optional<FitCandidate> Evaluate(std::size_t target, int k, bool quick);
  std::optional<FitCandidate> Search(std::size_t target, std::uint64_t room);
  // The class of palette bits with the most colours whose fewest fit room (lo to classTop),
  // looked for from the class of startLo down (0: from the top), and the largest count in it
  // that fits, as far as halving finds it.
  struct ClassFound {
    int lo = 0, classTop = 0, fitting = 0;
  };
  std::optional<ClassFound> FindClass(std::size_t target, std::uint64_t room, bool quick,
                                      int startLo);
  Quantiser& Q();

  const PngPicture& given_;
  const std::vector<KindTarget>& targets_;
  FitSettings settings_;
  int rgbaCount_ = 0;
  std::unique_ptr<Quantiser> quantiser_;
  // Reductions by count and speed (count 0: the picture as given), and evaluations.
  std::map<std::pair<int, bool>, Reduced> reduced_;
  std::unique_ptr<Reduced> dithered_;
  std::map<std::tuple<std::size_t, int, bool>, std::optional<FitCandidate>> evaluated_;
};

// A picture's pixels dithered to opaque black and white by error diffusion (Floyd and
// Steinberg), transparent pixels seen over white.
PngPicture DitherToBlackAndWhite(const PngPicture& picture);

}  // namespace quill
