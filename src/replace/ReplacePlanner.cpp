// Planning replacements: for each picture, the kinds it may take and its best encodings (in
// its place, at full colours); then for all of them together, which stay in their places and
// where the others move, with the colours that the space allows.
#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <thread>

#include "base/Error.h"
#include "base/Parallel.h"
#include "base/Text.h"
#include "export/ExportPictures.h"
#include "firmware/FirmwareImage.h"
#include "replace/ImageEditor.h"

namespace quill {

namespace {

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

const char* FormText(PictureKind k) {
  switch (k) {
    case PictureKind::MonoBitmap:
      return "the mono bitmap form";
    case PictureKind::TrueColour24:
      return "the 24-bit colour form";
    case PictureKind::PackedPalette:
      return "the packed palette form";
    case PictureKind::RlePalette:
      break;
  }
  return "the run-length palette form";
}

// The reach of a pack's 3-byte offsets, as offsets from the image's base.
SpaceRange ReachOf(const PackLayout& p, std::uint32_t base) {
  const std::uint64_t low = p.descriptor.dataBase >= base ? p.descriptor.dataBase - base : 0;
  const std::uint64_t high = static_cast<std::uint64_t>(p.descriptor.dataBase) + OffsetReach;
  return {low, high > base ? high - base : 0};
}

// One picture of a plan worked out alone: what it may be written as, where it may stay.
struct Prepared {
  ReplacePlan plan;
  PngPicture given;
  std::vector<KindTarget> targets;
  std::string notKept;  // why the old kind cannot hold the picture, when it cannot
  bool oldIsMono = false;
  bool blackAndWhite = false;
  std::unique_ptr<PictureFitter> fitter;
  // Without dither, when dithering was asked for and cost colours in the place.
  std::unique_ptr<PictureFitter> plain;
  bool usePlain = false;
  PicturePlace place;
  std::uint64_t oldBytes = 0;  // what its decoding reads now
  SpaceRange reach;
  std::optional<FitCandidate> inPlace, full, chosen;
  bool stays = false;
  std::uint64_t at = 0;  // where it goes, as an offset
  PictureFitter& Fitter() { return usePlain ? *plain : *fitter; }
};

// The kinds a picture may be written in, the preferred first, or a reason in plan when none.
void ChooseTargets(Prepared& w, const PackLayout& p, const ReplaceOptions& o) {
  ReplacePlan& plan = w.plan;
  const PictureEntry& e = plan.entry;
  const bool opaque = plan.reason.opaque;
  const bool iconPack = IsIconPackName(p.name);
  const PictureHeader old = e.Header();
  KindTarget rle{PictureKind::RlePalette, {}, 256, 256, iconPack};
  switch (o.kind) {
    case KindChoice::Keep: {
      KindTarget kept{old.kind, {}, 256, 256, iconPack};
      bool holds = true;
      if (old.kind == PictureKind::TrueColour24 && !opaque) {
        w.notKept = "it holds no transparency";
        holds = false;
      } else if (old.kind == PictureKind::MonoBitmap) {
        w.oldIsMono = true;
        if (w.given.Width() > 255 || w.given.Height() > 255) {
          w.notKept = "it holds at most 255 pixels a side";
          holds = false;
        } else if (!w.blackAndWhite && !o.dither) {
          w.notKept = "it holds only opaque black and white";
          holds = false;
        }
      } else if (old.kind == PictureKind::PackedPalette) {
        const int p2 = static_cast<int>(old.paletteBits),
                  t2 = static_cast<int>(old.transparencyBits);
        const int colours =
            std::min<int>(static_cast<int>(old.lastPaletteIndex) + 1, p2 >= 9 ? 256 : 1 << p2);
        const int alphas =
            t2 == 0 ? 0
                    : std::min<int>(static_cast<int>(old.brightByte) + 1, t2 >= 8 ? 256 : 1 << t2);
        kept.bits = PackedBits{p2, t2};
        kept.maxColours = colours;
        kept.maxAlphas = alphas;
        // Fewer colours fit its bits (with fit or colours); more alpha values never do.
        const bool reduces = o.fit || (o.colours != 0 && o.colours <= colours);
        if (t2 > 8 || (t2 == 0 ? !opaque : AlphaCount(w.given) > alphas) ||
            (plan.pictureColours > colours && !reduces)) {
          w.notKept = "it holds " + Dec(colours) + " colours and " +
                      (t2 == 0 ? std::string("no transparency") : Dec(alphas) + " alpha values");
          holds = t2 <= 8 && o.fit && (t2 == 0 ? opaque : true);
        }
      }
      if (holds) w.targets.push_back(kept);
      if (old.kind != PictureKind::RlePalette) w.targets.push_back(rle);
      break;
    }
    case KindChoice::Rle:
      w.targets.push_back(rle);
      break;
    case KindChoice::Packed:
      w.targets.push_back({PictureKind::PackedPalette, {}, 256, 256, iconPack});
      break;
    case KindChoice::TrueColour:
      if (!opaque) {
        plan.reason.problem = ReplaceProblem::Unreadable;
        plan.reason.message = "The new picture for " + plan.reason.picture +
                              " has transparent pixels, which the 24-bit colour form cannot hold";
        return;
      }
      w.targets.push_back({PictureKind::TrueColour24, {}, 256, 256, iconPack});
      break;
    case KindChoice::Mono:
      w.oldIsMono = true;
      if (!w.blackAndWhite && !o.dither) {
        plan.reason.problem = ReplaceProblem::NotBlackAndWhite;
        return;
      }
      w.targets.push_back({PictureKind::MonoBitmap, {}, 256, 256, iconPack});
      break;
  }

  // Palette kinds the picture's size rules out before any quantising: above the decoder's
  // 16-bit pixel counter unless allowed, or more bytes than the encoder's buffers at the
  // fewest bits a pixel takes (run-length: 1 palette bit for one colour, 2 for more, and a
  // transparency bit; packed: 1 palette bit, and 1 for alpha).
  const std::uint64_t pixels = plan.reason.pixels;
  std::optional<ReplaceProblem> ruledOut;
  std::erase_if(w.targets, [&](const KindTarget& t) {
    if (!IsPaletteKind(t.kind)) {
      if (t.kind == PictureKind::MonoBitmap && (w.given.Width() > 255 || w.given.Height() > 255)) {
        return true;
      }
      return false;
    }
    if (pixels > PalettePixelLimit && !o.allowLarge) {
      if (!ruledOut) ruledOut = ReplaceProblem::TooLarge;
      return true;
    }
    const bool rleKind = t.kind == PictureKind::RlePalette;
    const std::uint64_t fewestBits =
        rleKind ? (plan.pictureColours <= 1 ? 2 : 3) : (opaque ? 1 : 2);
    const std::uint64_t buffer = rleKind ? BitBufferSize - 128 : PixelBitBuffer::Size - 2;
    if (pixels * fewestBits / 8 > buffer) {
      if (!ruledOut) ruledOut = ReplaceProblem::TooManyPixels;
      return true;
    }
    return false;
  });
  if (w.targets.empty()) {
    plan.reason.problem = ruledOut.value_or(ReplaceProblem::Unreadable);
    if (!ruledOut) {
      plan.reason.message = "The new picture for " + plan.reason.picture + " is " +
                            Dec(static_cast<std::uint32_t>(w.given.Width())) + " x " +
                            Dec(static_cast<std::uint32_t>(w.given.Height())) +
                            " pixels; a mono bitmap holds at most 255 a side";
    }
  }
}

// Works out one picture alone against the space as it stands: its kinds, its best in its place
// and at full colours, and whether it stays.
void Prepare(Prepared& w, const ImageLayout& layout, const SpaceModel& space,
             const ReplaceRequest& request, const ReplaceOptions& o, std::uint32_t base) {
  ReplacePlan& plan = w.plan;
  ReplaceReason& reason = plan.reason;
  const PackLayout& p = layout.Pack(request.pack);
  if (request.index >= p.list.pictures.size()) {
    throw QuillError("Pack " + Dec(request.pack) + " \"" + OneLine(p.name) +
                     "\" lists pictures 0 to " +
                     Dec(static_cast<std::uint32_t>(p.list.pictures.size() - 1)) +
                     "; there is no picture " + Dec(request.index));
  }
  plan.pack = request.pack;
  plan.entry = p.list.pictures[request.index];
  reason.picture = PictureText(p, plan.entry);
  reason.pack = PackText(p);
  reason.minQuality = o.minQuality;
  reason.dither = o.dither;
  const PngPicture& picture = *request.picture;
  if (static_cast<std::uint64_t>(picture.Width()) * picture.Height() > MaxReplacePixels) {
    // No colour count makes it fit the encoder's buffer: refused before any reduction.
    reason.problem = ReplaceProblem::Unreadable;
    reason.message = "The new picture for " + reason.picture + " is " +
                     Dec(static_cast<std::uint32_t>(picture.Width())) + " x " +
                     Dec(static_cast<std::uint32_t>(picture.Height())) + " pixels, more than the " +
                     Dec(static_cast<std::uint32_t>(MaxReplacePixels)) +
                     " pixels a picture can have";
    return;
  }
  w.given = picture;
  w.given.AddAlpha();
  plan.pictureColours = CountColours(w.given, MaxPaletteColours);
  reason.pixels = static_cast<std::uint64_t>(w.given.Width()) * w.given.Height();
  reason.opaque = Opaque(w.given);
  w.blackAndWhite = IsBlackAndWhite(w.given);
  w.place = space.PlaceOf(request.pack, request.index);
  w.oldBytes = p.extents[request.index];
  w.reach = ReachOf(p, base);
  plan.placeBytes = plan.roomBytes = w.place.range.Size();
  if (w.place.sharedWith) plan.sharedWith = space.OwnerText(*w.place.sharedWith);

  ChooseTargets(w, p, o);
  if (!plan.Ok()) return;

  FitSettings settings;
  settings.fit = o.fit;
  settings.colours = o.colours;
  settings.dither = o.dither;
  settings.floor = o.fit ? o.minQuality : 0;
  settings.cancel = o.cancel;
  w.fitter = std::make_unique<PictureFitter>(w.given, w.targets, settings);
  const std::uint64_t room = w.place.range.Size();
  if (room > 0) w.inPlace = w.fitter->BestWithin(room);
  // Dither noise costs runs: where it leaves fewer colours in the place than none does, the
  // reduction is not dithered, and the plan says what dithering would have cost.
  const bool anyPalette = std::any_of(w.targets.begin(), w.targets.end(),
                                      [](const KindTarget& t) { return IsPaletteKind(t.kind); });
  if (o.dither && o.fit && anyPalette && room > 0) {
    FitSettings plainSettings = settings;
    plainSettings.dither = false;
    w.plain = std::make_unique<PictureFitter>(w.given, w.targets, plainSettings);
    const std::optional<FitCandidate> plain = w.plain->BestWithin(room);
    if (plain && IsPaletteKind(w.targets[plain->target].kind) &&
        (!w.inPlace || w.inPlace->colours < plain->colours)) {
      plan.ditherNote =
          "not dithered: dithering would have left " +
          (w.inPlace ? Dec(static_cast<std::uint32_t>(w.inPlace->colours)) + " colours (quality " +
                           Dec(static_cast<std::uint32_t>(w.inPlace->quality.quality)) + ")"
                     : std::string("no colour count that fits")) +
          " where " + Dec(static_cast<std::uint32_t>(plain->colours)) + " colours (quality " +
          Dec(static_cast<std::uint32_t>(plain->quality.quality)) + ") fit without it";
      w.usePlain = true;
      w.inPlace = plain;
    }
  }
  if (o.fit) {
    w.stays = w.inPlace && w.inPlace->quality.quality >= o.minQuality;
  } else {
    w.stays = w.inPlace.has_value();
  }
  // A picture that stays needs nothing more; the others their best at full colours, to move.
  if (w.stays) {
    w.full = w.inPlace;
  } else {
    w.full = w.Fitter().Full();
  }
  if (!w.full) {
    if (plan.pictureColours > MaxPaletteColours && !o.fit && o.colours == 0) {
      reason.problem = ReplaceProblem::TooManyColours;
    } else {
      reason.problem = ReplaceProblem::Unreadable;
      reason.message = "The new picture for " + reason.picture + " cannot be encoded in " +
                       FormText(w.targets.front().kind) + ": it is too large for the encoder";
    }
    return;
  }
  if (w.stays) w.chosen = w.inPlace;
}

// The reason a picture that does not stay in its place and is not moved is refused.
void RefuseUnmoved(Prepared& w, const ReplaceOptions& o) {
  ReplacePlan& plan = w.plan;
  ReplaceReason& reason = plan.reason;
  const FitCandidate& full = *w.full;
  reason.encodedBytes = full.bytes;
  reason.reducedTo = full.reduction;
  reason.colours = full.colours;
  reason.roomBytes = w.place.range.Size();
  reason.sharedWith = plan.sharedWith;
  if (o.fit && full.quality.quality < o.minQuality) {
    reason.problem = ReplaceProblem::BelowFloor;
    reason.bestQuality = full.quality.quality;
    reason.bestPsnr = full.quality.psnr;
  } else if (o.fit && w.inPlace) {
    reason.problem = ReplaceProblem::LowQuality;
    reason.fitColours = w.inPlace->colours;
    reason.fitQuality = w.inPlace->quality.quality;
    reason.fitPsnr = w.inPlace->quality.psnr;
  } else {
    reason.problem = ReplaceProblem::NoRoom;
    if (o.fit) reason.fitTriedFrom = o.colours != 0 ? o.colours : MaxPaletteColours;
    // Without fit: the colours with which it would fit its place.
    const bool palette = std::any_of(w.targets.begin(), w.targets.end(),
                                     [](const KindTarget& t) { return IsPaletteKind(t.kind); });
    if (!o.fit && palette && w.place.range.Size() > 0) {
      FitSettings settings;
      settings.fit = true;
      settings.floor = o.minQuality;
      settings.cancel = o.cancel;
      PictureFitter advice(w.given, w.targets, settings);
      if (const std::optional<FitCandidate> c = advice.BestWithin(w.place.range.Size())) {
        if (IsPaletteKind(w.targets[c->target].kind) && c->reduction != 0) {
          reason.fitColours = c->colours;
        }
      }
    }
  }
  // A mono place given a picture it cannot hold says so first.
  if (w.oldIsMono && !w.blackAndWhite && !o.dither)
    reason.problem = ReplaceProblem::NotBlackAndWhite;
}

// Free space as a list of runs, for trying out where several moves go before any is made.
class FreeList {
 public:
  explicit FreeList(const std::vector<SpaceRange>& runs) : runs_(runs) {}
  std::optional<std::uint64_t> BestFit(std::uint64_t n, SpaceRange reach) const {
    std::optional<std::uint64_t> best;
    std::uint64_t bestRoom = UINT64_MAX;
    for (const SpaceRange& r : runs_) {
      const std::uint64_t at = (std::max(r.start, reach.start) + 3) & ~std::uint64_t{3};
      if (at >= reach.end) break;
      if (at >= r.end || r.end - at < n) continue;
      if (r.end - at < bestRoom) {
        best = at;
        bestRoom = r.end - at;
      }
    }
    return best;
  }
  std::uint64_t Largest(SpaceRange reach) const {
    std::uint64_t largest = 0;
    for (const SpaceRange& r : runs_) {
      const std::uint64_t at = (std::max(r.start, reach.start) + 3) & ~std::uint64_t{3};
      if (at >= reach.end) break;
      if (at < r.end) largest = std::max(largest, r.end - at);
    }
    return largest;
  }
  void Take(std::uint64_t at, std::uint64_t n) {
    std::vector<SpaceRange> out;
    for (const SpaceRange& r : runs_) {
      if (r.end <= at || r.start >= at + n) {
        out.push_back(r);
        continue;
      }
      if (r.start < at) out.push_back({r.start, at});
      if (at + n < r.end) out.push_back({at + n, r.end});
    }
    runs_ = std::move(out);
  }
  void Give(SpaceRange g) {
    if (g.end <= g.start) return;
    runs_.push_back(g);
    std::sort(runs_.begin(), runs_.end(),
              [](const SpaceRange& a, const SpaceRange& b) { return a.start < b.start; });
    std::vector<SpaceRange> merged;
    for (const SpaceRange& r : runs_) {
      if (!merged.empty() && r.start <= merged.back().end) {
        merged.back().end = std::max(merged.back().end, r.end);
      } else {
        merged.push_back(r);
      }
    }
    runs_ = std::move(merged);
  }

 private:
  std::vector<SpaceRange> runs_;
};

// Where movers go: each in the smallest free run that holds it, the largest first (the order
// in which they are written), a mover's old place free for the later ones. Movers without a
// pick stay out.
struct Placement {
  std::vector<std::optional<std::uint64_t>> at;
  std::vector<std::size_t> order;  // placed movers, in the order they take their space
  FreeList free;                   // what is left
};

Placement Allocate(const std::vector<Prepared*>& movers,
                   const std::vector<std::optional<FitCandidate>>& picks, FreeList free) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < movers.size(); ++k) {
    if (picks[k]) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return picks[a]->bytes > picks[b]->bytes; });
  Placement p{std::vector<std::optional<std::uint64_t>>(movers.size()), {}, std::move(free)};
  for (std::size_t k : order) {
    const auto a = p.free.BestFit(picks[k]->bytes, movers[k]->reach);
    if (!a) continue;
    p.free.Take(*a, picks[k]->bytes);
    p.free.Give(movers[k]->place.range);
    p.at[k] = a;
    p.order.push_back(k);
  }
  return p;
}

bool AllPlaced(const Placement& p, const std::vector<std::optional<FitCandidate>>& picks) {
  for (std::size_t k = 0; k < picks.size(); ++k) {
    if (picks[k] && !p.at[k]) return false;
  }
  return true;
}

// The movers' encodings and places: all at full colours where the space holds them. Otherwise
// the most movers that fit at the floor (the smallest first), at the highest quality all of
// them reach in the space, then each raised to full colours as far as space is left, and last
// whatever else still fits in what is left.
Placement PlaceMovers(const std::vector<Prepared*>& movers, const FreeList& free,
                      const ReplaceOptions& o, std::vector<std::optional<FitCandidate>>& picks) {
  picks.clear();
  for (Prepared* w : movers) picks.push_back(*w->full);
  Placement all = Allocate(movers, picks, free);
  if (AllPlaced(all, picks)) return all;

  // The smallest encoding each mover takes at a quality (full colours without fit).
  auto pickAt = [&](Prepared* w, int q) -> FitCandidate {
    if (!o.fit) return *w->full;
    std::optional<FitCandidate> c = w->Fitter().SmallestAtLeast(q);
    w->Fitter().Release();
    return c && c->quality.quality >= q ? *c : *w->full;
  };
  std::vector<FitCandidate> floor;
  for (Prepared* w : movers) floor.push_back(pickAt(w, o.minQuality));
  std::vector<std::size_t> bySize(movers.size());
  for (std::size_t k = 0; k < bySize.size(); ++k) bySize[k] = k;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](std::size_t a, std::size_t b) { return floor[a].bytes < floor[b].bytes; });
  std::vector<std::optional<FitCandidate>> chosen(movers.size());
  for (std::size_t k : bySize) {
    chosen[k] = floor[k];
    if (!AllPlaced(Allocate(movers, chosen, free), chosen)) chosen[k].reset();
  }
  if (o.fit) {
    // The highest quality all of them reach in the space.
    int good = o.minQuality, bad = 101;
    while (bad - good > 1) {
      const int mid = (good + bad) / 2;
      std::vector<std::optional<FitCandidate>> trial(movers.size());
      for (std::size_t k = 0; k < movers.size(); ++k) {
        if (chosen[k]) trial[k] = pickAt(movers[k], mid);
      }
      if (AllPlaced(Allocate(movers, trial, free), trial)) {
        good = mid;
        chosen = std::move(trial);
      } else {
        bad = mid;
      }
    }
    // Then each at full colours where the space still allows, the lowest first.
    std::vector<std::size_t> lowest;
    for (std::size_t k = 0; k < movers.size(); ++k) {
      if (chosen[k]) lowest.push_back(k);
    }
    std::stable_sort(lowest.begin(), lowest.end(), [&](std::size_t a, std::size_t b) {
      return chosen[a]->quality.mse > chosen[b]->quality.mse;
    });
    for (std::size_t k : lowest) {
      if (movers[k]->full->quality.mse >= chosen[k]->quality.mse) continue;
      std::vector<std::optional<FitCandidate>> trial = chosen;
      trial[k] = *movers[k]->full;
      if (AllPlaced(Allocate(movers, trial, free), trial)) chosen = std::move(trial);
    }
  }
  Placement placed = Allocate(movers, chosen, free);
  // What is left may still hold movers that did not fit beside the others at first.
  for (std::size_t k : bySize) {
    if (chosen[k]) continue;
    const auto a = placed.free.BestFit(floor[k].bytes, movers[k]->reach);
    if (!a) continue;
    chosen[k] = floor[k];
    placed.free.Take(*a, floor[k].bytes);
    placed.free.Give(movers[k]->place.range);
    placed.at[k] = a;
    placed.order.push_back(k);
  }
  picks = std::move(chosen);
  return placed;
}

// The chosen encoding made, and the plan's figures and writes.
void Complete(Prepared& w, const ReplaceOptions& o, const PackLayout& p, std::uint32_t base) {
  ReplacePlan& plan = w.plan;
  FitResult r = w.Fitter().Make(*w.chosen);
  w.Fitter().Release();
  const FitCandidate& c = r.candidate;
  plan.kind = w.targets[c.target].kind;
  plan.reducedTo = c.reduction;
  plan.quality = c.quality.quality;
  plan.psnr = c.quality.psnr;
  plan.exact = c.quality.Exact();
  plan.dithered = c.dithered || (o.dither && c.reduction != 0 && !w.usePlain);
  plan.belowFloor = o.colours != 0 && !o.fit && c.quality.quality < o.minQuality;
  plan.encodedBytes = c.bytes;
  plan.address = static_cast<std::uint32_t>(base + w.at);
  plan.moved = plan.address != plan.entry.start;
  const PictureKind old = plan.entry.Header().kind;
  if (o.kind == KindChoice::Keep && plan.kind != old) {
    plan.kindNote = "The old picture is " + std::string(KindText(old));
    if (w.notKept.empty()) {
      plan.kindNote += "; " + std::string(FormText(plan.kind)) + " holds the new one better";
    } else {
      plan.kindNote += " and cannot take the new one (" + w.notKept + "); it is written in " +
                       FormText(plan.kind);
    }
  } else if (c.dithered) {
    plan.kindNote = "The new picture is dithered to black and white for its mono bitmap";
  }
  // The bytes of its place it no longer uses are erased, as flash keeps what holds nothing:
  // the next change of this image, in this run or a later one, finds them free. Where it
  // stays, those after its new end; where it moves, its whole old place.
  const std::uint64_t newEnd = w.at + c.bytes;
  const std::uint64_t from = plan.moved ? w.place.range.start : newEnd;
  const std::uint64_t to =
      std::min(w.place.range.end, w.place.range.start + std::max<std::uint64_t>(w.oldBytes, 1));
  if (to > from && (plan.moved || newEnd <= w.place.range.end)) {
    plan.writes.push_back(ImageWrite{static_cast<std::uint32_t>(base + from),
                                     std::vector<std::uint8_t>(to - from, 0xFF)});
  }
  plan.writes.push_back(ImageWrite{plan.address, r.encoded.bytes});
  if (plan.moved) {
    const std::uint32_t offset = plan.address - p.descriptor.dataBase;
    plan.writes.push_back(
        ImageWrite{p.OffsetEntry(plan.entry.index),
                   {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                    static_cast<std::uint8_t>(offset >> 16)}});
  }
  plan.encoded = std::move(r.encoded);
  plan.pixels = std::move(r.pixels);
}

// The picture as it would have been written, for a look, when it cannot be placed.
void Sketch(Prepared& w) {
  if (!w.full) return;
  FitResult r = w.Fitter().Make(w.inPlace ? *w.inPlace : *w.full);
  w.Fitter().Release();
  w.plan.encodedBytes = r.candidate.bytes;
  w.plan.reducedTo = r.candidate.reduction;
  w.plan.quality = r.candidate.quality.quality;
  w.plan.psnr = r.candidate.quality.psnr;
  w.plan.exact = r.candidate.quality.Exact();
  w.plan.kind = w.targets[r.candidate.target].kind;
  w.plan.encoded = std::move(r.encoded);
  w.plan.pixels = std::move(r.pixels);
}

// Every request worked out, then placed together: what PlanMany and Plan share.
struct Worked {
  std::vector<Prepared> work;
  std::vector<std::size_t> order;
};

Worked PlanWork(const ImageLayout& layout, const SpaceModel& space, std::uint32_t base,
                const std::vector<ReplaceRequest>& requests, const ReplaceOptions& o,
                const std::function<void(const PlanProgress&)>& progress) {
  Worked result;
  std::vector<Prepared>& work = result.work;
  work.resize(requests.size());
  PlanProgress report{0, requests.size()};
  ForEachParallel(
      requests.size(), o.jobs,
      [&](std::size_t k) {
        try {
          Prepare(work[k], layout, space, requests[k], o, base);
        } catch (const ReplaceCancelled&) {
          throw;
        } catch (const QuillError& e) {
          work[k].plan.reason.problem = ReplaceProblem::Unreadable;
          work[k].plan.reason.message = e.what();
        } catch (const std::bad_alloc&) {
          work[k].plan.reason.problem = ReplaceProblem::Unreadable;
          work[k].plan.reason.message = "There is not enough memory to work out this picture";
        }
        // What the searches kept goes: the chosen pictures are made again at the end.
        if (work[k].fitter) work[k].fitter->Release();
        if (work[k].plain) work[k].plain->Release();
      },
      [&](std::size_t done) {
        report.done = done;
        if (progress) progress(report);
      });

  // In place first, in the order asked.
  std::vector<std::size_t>& order = result.order;
  SpaceModel after = space;
  for (std::size_t k = 0; k < work.size(); ++k) {
    Prepared& w = work[k];
    if (!w.plan.Ok() || !w.stays) continue;
    w.at = w.place.range.start;
    after.Rewrite(w.plan.pack, w.plan.entry.index, w.at, w.chosen->bytes);
    order.push_back(k);
  }

  // Then the moves, into free space and the places moves free.
  std::vector<Prepared*> movers;
  for (Prepared& w : work) {
    if (w.plan.Ok() && !w.stays) {
      if (o.free) {
        movers.push_back(&w);
      } else {
        RefuseUnmoved(w, o);
        if (auto a = after.BestFit(w.full->bytes, w.reach)) {
          w.plan.reason.freeAddress = static_cast<std::uint32_t>(base + *a);
        }
      }
    }
  }
  // A picture that reaches the floor at no colour count cannot move either.
  std::erase_if(movers, [&](Prepared* w) {
    if (o.fit && w->full->quality.quality < o.minQuality) {
      RefuseUnmoved(*w, o);
      return true;
    }
    return false;
  });
  std::vector<std::optional<FitCandidate>> picks;
  const Placement placement = PlaceMovers(movers, FreeList(after.Free()), o, picks);
  for (std::size_t k : placement.order) {
    Prepared& w = *movers[k];
    w.chosen = picks[k];
    w.at = *placement.at[k];
    after.Rewrite(w.plan.pack, w.plan.entry.index, w.at, w.chosen->bytes);
    order.push_back(static_cast<std::size_t>(&w - work.data()));
  }
  for (std::size_t k = 0; k < movers.size(); ++k) {
    if (placement.at[k]) continue;
    Prepared& w = *movers[k];
    RefuseUnmoved(w, o);
    w.plan.reason.noFreeRun = true;
    const std::optional<FitCandidate> floorPick =
        o.fit ? w.Fitter().SmallestAtLeast(o.minQuality) : w.full;
    w.plan.reason.neededBytes = (floorPick ? *floorPick : *w.full).bytes;
    w.plan.reason.largestFree = FreeList(after.Free()).Largest(w.reach);
  }

  // The chosen pictures made, and their writes.
  ForEachParallel(order.size(), o.jobs,
                  [&](std::size_t m) {
                    Prepared& w = work[order[m]];
                    Complete(w, o, layout.Pack(w.plan.pack), base);
                  },
                  {});
  return result;
}

}  // namespace

ReplacePlans ImageEditor::PlanMany(const std::vector<ReplaceRequest>& requests,
                                   const ReplaceOptions& o,
                                   const std::function<void(const PlanProgress&)>& progress) const {
  if (o.colours != 0 && (o.colours < MinReducedColours || o.colours > MaxPaletteColours)) {
    throw QuillError("A colour count of " + Dec(static_cast<std::uint32_t>(o.colours)) +
                     " is outside 2 to 256");
  }
  Worked worked = PlanWork(layout_, Space(), base_, requests, o, progress);
  ReplacePlans out;
  out.order = std::move(worked.order);
  for (Prepared& w : worked.work) out.plans.push_back(std::move(w.plan));
  return out;
}

ReplacePlan ImageEditor::Plan(std::uint32_t pack, std::uint32_t index, const PngPicture& picture,
                              const ReplaceOptions& o) const {
  if (o.colours != 0 && (o.colours < MinReducedColours || o.colours > MaxPaletteColours)) {
    throw QuillError("A colour count of " + Dec(static_cast<std::uint32_t>(o.colours)) +
                     " is outside 2 to 256");
  }
  const PackLayout& p = layout_.Pack(pack);
  if (index >= p.list.pictures.size()) {
    throw QuillError("Pack " + Dec(pack) + " \"" + OneLine(p.name) + "\" lists pictures 0 to " +
                     Dec(static_cast<std::uint32_t>(p.list.pictures.size() - 1)) +
                     "; there is no picture " + Dec(index));
  }
  ReplaceOptions one = o;
  one.jobs = 1;
  const ReplaceRequest request{pack, index, &picture};
  if (!o.at) {
    Worked worked = PlanWork(layout_, Space(), base_, {request}, one, {});
    Prepared& w = worked.work.front();
    switch (w.plan.reason.problem) {
      case ReplaceProblem::None:
        break;
      case ReplaceProblem::Unreadable:
        throw QuillError(w.plan.reason.message);
      case ReplaceProblem::TooManyPixels:
        throw ReplaceRefusal(w.plan.reason);
      default:
        Sketch(w);
        break;
    }
    return std::move(w.plan);
  }
  // A move to an address of the user's choice, or its own address: in place.
  const SpaceModel space = Space();
  Prepared w;
  Prepare(w, layout_, space, request, one, base_);
  if (w.plan.reason.problem == ReplaceProblem::Unreadable) throw QuillError(w.plan.reason.message);
  if (w.plan.reason.problem == ReplaceProblem::TooManyPixels) throw ReplaceRefusal(w.plan.reason);
  if (!w.plan.Ok()) return std::move(w.plan);
  const std::uint64_t ownStart = w.place.range.start;
  if (!w.stays) {
    if (static_cast<std::uint64_t>(*o.at) - base_ == ownStart ||
        (o.fit && w.full->quality.quality < o.minQuality)) {
      RefuseUnmoved(w, one);
      return std::move(w.plan);
    }
    CheckAddress(space, *o.at, w.full->bytes, p, w.plan.entry);
    w.chosen = w.full;
    w.at = static_cast<std::uint64_t>(*o.at) - base_;
  } else {
    w.at = ownStart;
  }
  Complete(w, one, p, base_);
  return std::move(w.plan);
}

}  // namespace quill
