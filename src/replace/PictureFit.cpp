#include "replace/PictureFit.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/Error.h"

namespace quill {

namespace {

// How far below the floor a quick search result may be and still be refined: the careful
// settings gain up to a few decibels, a dozen points of quality near the floor.
constexpr int RefineBelowFloor = 20;
// Careful reductions tried from the count the quick search found: up, then down when none fits.
constexpr int RefineUp = 3;
// Pictures up to this size are searched with the careful settings throughout: the quick ones
// can keep other alpha values and other colours, whose sizes mislead a search, and for a
// picture of icon size the careful ones cost little more.
constexpr std::uint64_t CarefulSearchPixels = 128 * 128;

std::optional<EncodedPicture> TryEncode(const KindTarget& t, const PngPicture& picture) {
  try {
    switch (t.kind) {
      case PictureKind::TrueColour24:
        return EncodeTrueColourPicture(picture);
      case PictureKind::MonoBitmap:
        return EncodeMonoPicture(picture, t.iconPack);
      case PictureKind::PackedPalette:
        return EncodePackedPicture(picture, t.bits);
      case PictureKind::RlePalette:
        return EncodeRlePicture(picture);
    }
  } catch (const QuillError&) {
    // Not held by the kind, or too large for the encoder's buffers.
  }
  return std::nullopt;
}

}  // namespace

bool IsPaletteKind(PictureKind k) {
  return k == PictureKind::RlePalette || k == PictureKind::PackedPalette;
}

void StopWhenCancelled(const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw ReplaceCancelled();
}

bool FitCandidate::BetterThan(const FitCandidate& o) const {
  if (quality.mse != o.quality.mse) return quality.mse < o.quality.mse;
  if (target != o.target) return target < o.target;
  return bytes < o.bytes;
}

PngPicture DitherToBlackAndWhite(const PngPicture& picture) {
  const int w = picture.Width(), h = picture.Height();
  PngPicture out;
  out.Reset(w, h);
  // The error of each pixel goes 7/16 right, 3/16 down left, 5/16 down, 1/16 down right, in
  // sixteenths of a step: whole numbers, the same on every system.
  std::vector<int> errors(static_cast<std::size_t>(w + 2) * 2, 0);
  int* now = errors.data() + 1;
  int* below = now + w + 2;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = picture.RgbRow(y);
    const std::uint8_t* alpha = picture.HasAlpha() ? picture.AlphaRow(y) : nullptr;
    std::uint8_t* o = out.RgbRow(y);
    std::fill(below - 1, below + w + 1, 0);
    for (int x = 0; x < w; ++x) {
      const int a = alpha != nullptr ? alpha[x] : 255;
      // Luma in 1000ths, then seen over white.
      const int luma = (299 * rgb[3 * x] + 587 * rgb[3 * x + 1] + 114 * rgb[3 * x + 2]) / 1000;
      const int seen = (luma * a + 255 * (255 - a)) / 255;
      const int value = seen * 16 + now[x];
      const int shown = value < 128 * 16 ? 0 : 255;
      const int error = value - shown * 16;
      now[x + 1] += error * 7 / 16;
      below[x - 1] += error * 3 / 16;
      below[x] += error * 5 / 16;
      below[x + 1] += error / 16;
      o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = static_cast<std::uint8_t>(shown);
    }
    std::swap(now, below);
  }
  return out;
}

PictureFitter::PictureFitter(const PngPicture& given, const std::vector<KindTarget>& targets,
                             const FitSettings& settings)
    : given_(given), targets_(targets), settings_(settings) {
  rgbaCount_ = Quantiser(given).RgbaCount();
}

PictureFitter::~PictureFitter() = default;

Quantiser& PictureFitter::Q() {
  if (!quantiser_) quantiser_ = std::make_unique<Quantiser>(given_, settings_.dither);
  return *quantiser_;
}

const PictureFitter::Reduced& PictureFitter::Reduce(int k, bool quick) {
  if (k == 0 || k >= rgbaCount_) {
    k = 0;
    quick = false;
  }
  auto it = reduced_.find({k, quick});
  if (it != reduced_.end()) return it->second;
  StopWhenCancelled(settings_.cancel);
  Reduced r;
  if (k == 0) {
    r.pixels = given_;
  } else {
    r.pixels = quick ? Q().Probe(k) : Q().Reduce(k);
    r.quality = MeasureQuality(given_, r.pixels);
  }
  return reduced_.emplace(std::make_pair(k, quick), std::move(r)).first->second;
}

const PictureFitter::Reduced& PictureFitter::Dithered() {
  if (!dithered_) {
    dithered_ = std::make_unique<Reduced>();
    dithered_->pixels = DitherToBlackAndWhite(given_);
    dithered_->quality = MeasureQuality(given_, dithered_->pixels);
  }
  return *dithered_;
}

std::optional<FitCandidate> PictureFitter::Evaluate(std::size_t target, int k, bool quick) {
  if (k >= rgbaCount_) k = 0;
  if (k == 0) quick = false;
  const auto key = std::make_tuple(target, k, quick);
  auto it = evaluated_.find(key);
  if (it != evaluated_.end()) return it->second;
  const KindTarget& t = targets_[target];
  FitCandidate c;
  c.target = target;
  c.reduction = k;
  c.quick = quick;
  const Reduced* r = nullptr;
  if (t.kind == PictureKind::MonoBitmap && settings_.dither && k == 0 && !IsBlackAndWhite(given_)) {
    r = &Dithered();
    c.dithered = true;
  } else if (IsPaletteKind(t.kind) || k == 0) {
    r = &Reduce(k, quick);
  }
  std::optional<FitCandidate> result;
  if (r != nullptr) {
    if (const std::optional<EncodedPicture> e = TryEncode(t, r->pixels)) {
      c.bytes = static_cast<std::uint32_t>(e->bytes.size());
      c.colours = e->colours;
      c.quality = r->quality;
      result = c;
    }
  }
  evaluated_.emplace(key, result);
  return result;
}

std::optional<FitCandidate> PictureFitter::Full() {
  std::optional<FitCandidate> best;
  for (std::size_t t = 0; t < targets_.size(); ++t) {
    std::optional<FitCandidate> c;
    if (!IsPaletteKind(targets_[t].kind)) {
      c = Evaluate(t, 0, false);
    } else if (settings_.colours != 0) {
      c = Evaluate(t, settings_.colours, false);
    } else {
      c = Evaluate(t, 0, false);
      if (!c && settings_.fit) {
        c = Evaluate(t, std::min(targets_[t].maxColours, MaxPaletteColours), false);
      }
      // At full colours the encoder's buffers may not hold it: then the most colours they do.
      if (!c && settings_.fit) c = Search(t, EncodedPictureSize);
    }
    if (!c) continue;
    // Without a search over colours, the first kind that holds the picture is its kind.
    if (!settings_.fit) return c;
    if (!best || c->BetterThan(*best)) best = c;
  }
  return best;
}

std::optional<PictureFitter::ClassFound> PictureFitter::FindClass(std::size_t target,
                                                                  std::uint64_t room, bool quick,
                                                                  int startLo) {
  const int top = std::min({targets_[target].maxColours, MaxPaletteColours, rgbaCount_ - 1});
  auto probe = [&](int k) {
    const std::optional<FitCandidate> c = Evaluate(target, k, quick);
    return c && c->bytes <= room;
  };
  int lo = 1;
  while (lo * 2 <= top && (startLo == 0 || lo * 2 <= startLo)) lo *= 2;
  lo = std::max(lo, MinReducedColours);
  while (lo > MinReducedColours && !probe(lo)) lo /= 2;
  if (lo == MinReducedColours && !probe(lo)) return std::nullopt;
  const int classTop = std::min(top, lo * 2 - 1);
  int fitting = lo, failing = classTop + 1;
  if (classTop > lo && probe(classTop)) fitting = classTop;
  while (failing - fitting > 1) {
    const int mid = fitting + (failing - fitting) / 2;
    (probe(mid) ? fitting : failing) = mid;
  }
  return ClassFound{lo, classTop, fitting};
}

std::optional<FitCandidate> PictureFitter::Search(std::size_t target, std::uint64_t room) {
  const KindTarget& t = targets_[target];
  auto fits = [&](const std::optional<FitCandidate>& c) { return c && c->bytes <= room; };
  if (!IsPaletteKind(t.kind)) {
    std::optional<FitCandidate> c = Evaluate(target, 0, false);
    return fits(c) ? c : std::nullopt;
  }
  const int top = std::min({t.maxColours, MaxPaletteColours, rgbaCount_ - 1});
  if (std::optional<FitCandidate> own = Evaluate(target, 0, false); fits(own)) return own;
  if (top < MinReducedColours) return std::nullopt;
  // The most colours, carefully, where a quick look says they may fit (a tenth more bytes
  // than the place is as far as the careful settings were seen to shrink a picture).
  if (const std::optional<FitCandidate> quickMost = Evaluate(target, top, true);
      quickMost && quickMost->bytes <= room + room / 10) {
    if (std::optional<FitCandidate> most = Evaluate(target, top, false); fits(most)) return most;
  }
  // The size follows the bits a pixel takes more than the count: at 8 bits a pixel (64 to 127
  // colours and a transparency bit) each pixel is a byte, and runs of pixels are runs of
  // bytes, so 64 colours can take a fraction of what 63 take. So the quick search looks for the
  // class of palette bits with the most colours whose fewest fit, from the top down, then
  // halves within it; a class's largest count stays in the class, and one more may too (the
  // quantiser can give fewer colours than asked).
  const bool large =
      static_cast<std::uint64_t>(given_.Width()) * given_.Height() > CarefulSearchPixels;
  // A small picture gets a quick look first: where its place holds it only far below the
  // floor it will not stay, and the quick result says so for much less.
  // Its class is then looked for carefully from the class above the quick one down (the
  // careful settings keep fewer alpha values, and can fit a class higher).
  int startLo = 0;
  if (!large) {
    const std::optional<ClassFound> glance = FindClass(target, room, true, 0);
    if (glance) {
      const std::optional<FitCandidate> c = Evaluate(target, glance->fitting, true);
      if (settings_.floor > 0 && c->quality.quality + RefineBelowFloor < settings_.floor) {
        return c;
      }
      startLo = glance->lo * 2;
    }
  }
  const bool quick = large;
  const std::optional<ClassFound> found = FindClass(target, room, quick, startLo);
  if (!found) return std::nullopt;
  const int lo = found->lo, classTop = found->classTop, fitting = found->fitting;
  std::optional<FitCandidate> best = Evaluate(target, fitting, quick);
  // A result the place keeps only far below the floor will not stay: its quick form says so.
  if (quick && best->quality.quality + RefineBelowFloor < settings_.floor) return best;
  // Sizes are not quite in order of the count: a few counts above the one found, and one past
  // the class (the quantiser can give fewer colours than asked), the best of those that fit.
  bool carefulFits = !quick;
  for (int k = fitting; k <= std::min(top, std::min(classTop, fitting + RefineUp - 1) + 1); ++k) {
    std::optional<FitCandidate> c = Evaluate(target, k, false);
    if (!fits(c)) continue;
    carefulFits = true;
    if (c->BetterThan(*best)) best = c;
  }
  // Carefully, the count found quickly can take more bytes: the largest count of the class
  // that fits then.
  if (!carefulFits) {
    int good = lo - 1, bad = fitting;
    while (bad - good > 1) {
      const int mid = good + (bad - good) / 2;
      (fits(Evaluate(target, mid, false)) ? good : bad) = mid;
    }
    if (good >= lo) {
      std::optional<FitCandidate> c = Evaluate(target, good, false);
      if (c->BetterThan(*best)) best = c;
    }
  }
  return best;
}

std::optional<FitCandidate> PictureFitter::BestWithin(std::uint64_t room) {
  if (!settings_.fit) {
    std::optional<FitCandidate> full = Full();
    return full && full->bytes <= room ? full : std::nullopt;
  }
  std::optional<FitCandidate> best;
  for (std::size_t t = 0; t < targets_.size(); ++t) {
    std::optional<FitCandidate> c = Search(t, room);
    if (c && (!best || c->BetterThan(*best))) best = c;
  }
  return best;
}

std::optional<FitCandidate> PictureFitter::SmallestAtLeast(int quality) {
  std::optional<FitCandidate> full = Full();
  if (!settings_.fit || !full) return full;
  std::optional<FitCandidate> best = full->quality.quality >= quality ? full : std::nullopt;
  auto consider = [&](const std::optional<FitCandidate>& c) {
    if (c && c->quality.quality >= quality && (!best || c->bytes < best->bytes)) best = c;
  };
  for (std::size_t t = 0; t < targets_.size(); ++t) {
    if (!IsPaletteKind(targets_[t].kind)) {
      consider(Evaluate(t, 0, false));
      continue;
    }
    const int top = std::min({targets_[t].maxColours, MaxPaletteColours, rgbaCount_ - 1});
    for (int k = MinReducedColours; k <= top; k *= 2) consider(Evaluate(t, k, true));
  }
  return best ? best : full;
}

FitResult PictureFitter::Make(const FitCandidate& c) {
  FitResult r;
  r.candidate = c;
  const KindTarget& t = targets_.at(c.target);
  if (c.dithered) {
    r.pixels = Dithered().pixels;
  } else {
    r.pixels = Reduce(c.reduction, c.quick).pixels;
  }
  std::optional<EncodedPicture> e = TryEncode(t, r.pixels);
  if (!e || e->bytes.size() != c.bytes) {
    throw QuillError("The picture encoded to other bytes than when it was measured");
  }
  r.encoded = std::move(*e);
  return r;
}

void PictureFitter::Release() {
  quantiser_.reset();
  reduced_.clear();
  dithered_.reset();
}

}  // namespace quill
