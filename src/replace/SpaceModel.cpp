/*
 * Works out which bytes of a loaded file are in use and which may take new picture data.
 * FindSpaceSources scans the file once for long runs of 0xFF and measures the place each picture
 * has there; a SpaceModel then joins those runs with ranges the caller has freed, takes off
 * everything still claimed, and keeps the rest as its free list. Queries are binary searches or
 * walks over these sorted lists, so Rewrite, which moves one picture's claim, has to rebuild them
 * before the next query. Ranges are half-open file offsets, with base already subtracted from
 * picture addresses.
 */
#include "replace/SpaceModel.h"

#include <algorithm>
#include <cstring>

#include "base/Text.h"

namespace quill {

namespace {

// Sorts and merges ranges that overlap or touch.
void Merge(std::vector<SpaceRange>& ranges) {
  // Once sorted by start, a range can only meet the last merged one, so a single pass is enough.
  // {0,8}, {8,12}, {20,24} becomes {0,12}, {20,24}.
  std::sort(ranges.begin(), ranges.end(),
            [](const SpaceRange& a, const SpaceRange& b) { return a.start < b.start; });
  std::vector<SpaceRange> merged;
  for (const SpaceRange& r : ranges) {
    // Empty ranges are dropped, so the result is sorted, not empty anywhere, and has a gap between
    // neighbours. The binary searches in SpaceModel depend on this.
    if (r.end <= r.start) continue;
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  ranges = std::move(merged);
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::uint64_t AlignUp(std::uint64_t v) {
  return (v + 3) & ~std::uint64_t{3};
}

// Every picture's bytes (as far as its decoding reads, at least one byte), every pack's last
// picture and every structure, sorted by start.
std::vector<Claim> ClaimsOf(const ImageLayout& layout, std::uint32_t base) {
  std::vector<Claim> claims;
  for (const auto& p : layout.packs) {
    if (!p) continue;
    for (const PictureEntry& e : p->list.pictures) {
      const std::uint64_t s = e.start - base;
      // With an extent of 0 the range would be empty: Merge would drop it, and the picture's start
      // could be handed out as free.
      claims.push_back({{s, s + std::max<std::uint64_t>(p->extents[e.index], 1)},
                        {SpaceOwner::Kind::Picture, p->index, e.index, 0}});
    }
    const std::uint64_t last = p->lastStart - base;
    claims.push_back({{last, last + std::max<std::uint64_t>(p->lastExtent, 1)},
                      {SpaceOwner::Kind::LastPicture, p->index, p->list.count - 1, 0}});
  }
  for (std::size_t k = 0; k < layout.structures.size(); ++k) {
    const StructureBytes& s = layout.structures[k];
    // Structures already hold file offsets, so base is not subtracted. The position k is the key
    // by which OwnerText finds the structure again.
    claims.push_back({{s.start, s.end}, {SpaceOwner::Kind::Structure, 0, 0, k}});
  }
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    return a.range.start != b.range.start ? a.range.start < b.range.start
                                          : a.range.end < b.range.end;
  });
  return claims;
}

// For each claim in sorted order, the one reaching furthest among it and those before it:
// what a start lies inside is found from it in one search.
std::vector<std::uint32_t> FurthestSoFar(const std::vector<Claim>& claims) {
  std::vector<std::uint32_t> furthest(claims.size());
  for (std::uint32_t k = 0; k < claims.size(); ++k) {
    // Ends of 100, 20 and 130 give 0, 0, 2: the second claim lies within the reach of the first.
    // Entries are indices, so they hold only for this exact order of claims.
    furthest[k] =
        k > 0 && claims[furthest[k - 1]].range.end >= claims[k].range.end ? furthest[k - 1] : k;
  }
  return furthest;
}

// Another claim that begins at start or holds it, and the lowest start above it.
struct Neighbours {
  const Claim* shares = nullptr;
  std::uint64_t next = UINT64_MAX;
};

// Needs claims sorted by start and furthest built from that same order. The returned pointer leads
// into claims and goes stale when they are re-sorted.
Neighbours NeighboursOf(const std::vector<Claim>& claims,
                        const std::vector<std::uint32_t>& furthest, std::uint64_t start,
                        const SpaceOwner& own) {
  Neighbours n;
  const auto byStart = [](const Claim& c, std::uint64_t v) { return c.range.start < v; };
  auto at = std::lower_bound(claims.begin(), claims.end(), start, byStart);
  if (at != claims.begin()) {
    // These claims all begin below start. If the one reaching furthest does not pass start, none
    // of them does, so one test settles it.
    const Claim& reach = claims[furthest[static_cast<std::size_t>(at - claims.begin()) - 1]];
    if (reach.range.end > start) n.shares = &reach;
  }
  // Runs through all claims with this start even after one is found, so that at ends on the first
  // higher start, which next needs.
  for (; at != claims.end() && at->range.start == start; ++at) {
    if (!(at->owner == own) && n.shares == nullptr) n.shares = &*at;
  }
  if (at != claims.end()) n.next = at->range.start;
  return n;
}

}  // namespace

SpaceSources FindSpaceSources(std::span<const std::uint8_t> file, std::uint64_t loaded,
                              const ImageLayout& layout, std::uint32_t base) {
  SpaceSources s;
  // Keeps the scans below from reading past the end of the file.
  loaded = std::min<std::uint64_t>(loaded, file.size());
  const std::uint8_t* bytes = file.data();
  std::uint64_t i = 0;
  while (i < loaded) {
    const void* hit = std::memchr(bytes + i, 0xFF, loaded - i);
    if (hit == nullptr) break;
    const std::uint64_t start = static_cast<const std::uint8_t*>(hit) - bytes;
    std::uint64_t end = start;
    while (end < loaded && bytes[end] == 0xFF) ++end;
    if (end - start >= MinErasedRun) s.erased.push_back({start, end});
    i = end;
  }

  const std::vector<Claim> claims = ClaimsOf(layout, base);
  const std::vector<std::uint32_t> furthest = FurthestSoFar(claims);
  // Packs that are absent keep an empty list. Places are added in list order but looked up by
  // picture index, so the two orders must agree.
  s.places.resize(layout.packs.size());
  for (const auto& p : layout.packs) {
    if (!p) continue;
    auto& places = s.places[p->index];
    for (const PictureEntry& e : p->list.pictures) {
      const std::uint64_t start = e.start - base, gapEnd = e.end - base;
      const SpaceOwner own{SpaceOwner::Kind::Picture, p->index, e.index, 0};
      const Neighbours n = NeighboursOf(claims, furthest, start, own);
      SpaceRange place{start, start};
      if (n.shares == nullptr) {
        // Its own bytes, its listing gap where that holds, and the erased bytes after them
        // (the end that a smaller picture left, erased, or the erased space it was moved to).
        const std::uint64_t ownEnd = start + p->extents[e.index];
        std::uint64_t end = std::max(ownEnd, gapEnd > start ? gapEnd : ownEnd);
        while (end < loaded && bytes[end] == 0xFF && end < n.next) ++end;
        // Cut at the next claim and at the loaded end. Start 100, extent 40, gap end 160, erased
        // up to 200 and next claim at 180 give {100,180}. The outer max leaves an empty place, not
        // a reversed one, when start lies beyond the loaded bytes.
        place.end = std::max(start, std::min({end, n.next, loaded}));
      }
      places.push_back(place);
    }
  }
  return s;
}

// Keeps pointers to the layout and the sources, so both must outlive the model; the candidates are
// copied and change with Rewrite.
SpaceModel::SpaceModel(const ImageLayout& now, const SpaceSources& sources,
                       const std::vector<SpaceRange>& freed, std::uint64_t loaded,
                       std::uint32_t base)
    : now_(&now), sources_(&sources), base_(base), loaded_(loaded) {
  claims_ = ClaimsOf(now, base);
  furthest_ = FurthestSoFar(claims_);
  candidates_ = sources.erased;
  candidates_.insert(candidates_.end(), freed.begin(), freed.end());
  Merge(candidates_);
  RebuildFree();
}

// furthest_ holds positions in claims_, so the two are always renewed together.
void SpaceModel::SortClaims() {
  std::sort(claims_.begin(), claims_.end(), [](const Claim& a, const Claim& b) {
    return a.range.start != b.range.start ? a.range.start < b.range.start
                                          : a.range.end < b.range.end;
  });
  furthest_ = FurthestSoFar(claims_);
}

void SpaceModel::RebuildFree() {
  // The candidates with every claim taken off, within the loaded bytes.
  std::vector<SpaceRange> taken;
  taken.reserve(claims_.size());
  for (const Claim& c : claims_) taken.push_back(c.range);
  Merge(taken);
  free_.clear();
  auto t = taken.begin();
  for (SpaceRange r : candidates_) {
    r.end = std::min(r.end, loaded_);
    while (t != taken.end() && t->end <= r.start) ++t;
    // A claim may reach into the next candidate, so t stays while u walks ahead. Candidates
    // {0,100}, {110,200} with {20,30}, {90,120} taken leave {0,20}, {30,90}, {120,200}.
    auto u = t;
    std::uint64_t from = r.start;
    for (; u != taken.end() && u->start < r.end; ++u) {
      if (u->start > from) free_.push_back({from, u->start});
      from = std::max(from, u->end);
    }
    if (from < r.end) free_.push_back({from, r.end});
  }
}

// Claims are sorted by place, not owner, hence the linear search.
const Claim* SpaceModel::ClaimOf(const SpaceOwner& o) const {
  for (const Claim& c : claims_) {
    if (c.owner == o) return &c;
  }
  return nullptr;
}

PicturePlace SpaceModel::PlaceOf(std::uint32_t pack, std::uint32_t index) const {
  PicturePlace place;
  const SpaceOwner own{SpaceOwner::Kind::Picture, pack, index, 0};
  const Claim* mine = ClaimOf(own);
  if (mine == nullptr) return place;
  const std::uint64_t start = mine->range.start;
  place.range = {start, start};
  const Neighbours n = NeighboursOf(claims_, furthest_, start, own);
  // A picture that shares its start gets an empty range and the other owner, as its bytes can't be
  // changed for it alone.
  if (n.shares != nullptr) {
    place.sharedWith = n.shares->owner;
    return place;
  }
  // Its own bytes; where it still starts where the file had it, its place there; and the free
  // space that follows either.
  std::uint64_t limit = mine->range.end;
  if (pack < sources_->places.size() && index < sources_->places[pack].size()) {
    const SpaceRange& was = sources_->places[pack][index];
    // After a move the old place no longer belongs to this start, so it counts only while the
    // starts agree.
    if (was.start == start) limit = std::max(limit, was.end);
  }
  auto f = std::upper_bound(free_.begin(), free_.end(), limit,
                            [](std::uint64_t v, const SpaceRange& r) { return v < r.start; });
  // Only the last free range starting at or before limit can hold it or begin right at it.
  if (f != free_.begin() && std::prev(f)->end > limit) limit = std::prev(f)->end;
  place.range.end = std::max(start, std::min({limit, n.next, loaded_}));
  return place;
}

const Claim* SpaceModel::ClaimOn(SpaceRange r) const {
  if (r.end <= r.start) return nullptr;
  // One that holds the first byte, else the first that begins inside the range.
  const Neighbours n = NeighboursOf(claims_, furthest_, r.start,
                                    SpaceOwner{SpaceOwner::Kind::Structure, 0, 0, SIZE_MAX});
  if (n.shares != nullptr) return n.shares;
  if (n.next < r.end) {
    const auto byStart = [](const Claim& c, std::uint64_t v) { return c.range.start < v; };
    return &*std::lower_bound(claims_.begin(), claims_.end(), n.next, byStart);
  }
  return nullptr;
}

bool SpaceModel::IsFree(SpaceRange r) const {
  if (r.end <= r.start) return true;
  auto f = std::upper_bound(free_.begin(), free_.end(), r.start,
                            [](std::uint64_t v, const SpaceRange& x) { return v < x.start; });
  // Free ranges never touch each other, so a range is free only if a single entry holds all of it.
  return f != free_.begin() && std::prev(f)->end >= r.end;
}

// Claims are tested before bytes, and the owner's own claim is ignored. Its bytes must still be
// among the candidates to pass the second test.
SpaceModel::Obstacle SpaceModel::FirstObstacle(SpaceRange r, const SpaceOwner& owner) const {
  Obstacle o;
  if (r.end <= r.start) return o;
  for (const Claim& c : claims_) {
    if (c.range.start >= r.end) break;
    if (c.range.end > r.start && !(c.owner == owner)) {
      o.claim = &c;
      return o;
    }
  }
  // Every byte erased or freed (candidates hold both, claims not taken off).
  std::uint64_t at = r.start;
  for (const SpaceRange& c : candidates_) {
    if (c.end <= at) continue;
    if (c.start > at) break;
    // Everything from r.start up to at is covered so far. For {10,30} with candidates {5,20},
    // {25,40}, at stops at 20, which is reported.
    at = std::min(c.end, r.end);
    if (at == r.end) return o;
  }
  o.byte = at;
  return o;
}

// Looks at candidates, not free_, so a byte that is still claimed can give true.
bool SpaceModel::ErasedOrFreed(std::uint64_t offset) const {
  auto c = std::upper_bound(candidates_.begin(), candidates_.end(), offset,
                            [](std::uint64_t v, const SpaceRange& x) { return v < x.start; });
  return c != candidates_.begin() && std::prev(c)->end > offset;
}

std::optional<std::uint64_t> SpaceModel::BestFit(std::uint64_t n, SpaceRange reach) const {
  std::optional<std::uint64_t> best;
  std::uint64_t bestRoom = UINT64_MAX;
  for (const SpaceRange& r : free_) {
    const std::uint64_t at = AlignUp(std::max(r.start, reach.start));
    if (at >= reach.end) break;
    // The first test also keeps the unsigned subtraction from wrapping when alignment steps past a
    // tiny range.
    if (at >= r.end || r.end - at < n) continue;
    const std::uint64_t room = r.end - at;
    if (room < bestRoom) {
      best = at;
      bestRoom = room;
    }
  }
  return best;
}

// Measures room as BestFit does, so any size from 1 up to this result can be placed with the same
// reach.
std::uint64_t SpaceModel::LargestFree(SpaceRange reach) const {
  std::uint64_t largest = 0;
  for (const SpaceRange& r : free_) {
    const std::uint64_t at = AlignUp(std::max(r.start, reach.start));
    if (at >= reach.end) break;
    if (at < r.end) largest = std::max(largest, r.end - at);
  }
  return largest;
}

// Clips to reach at both ends and ignores alignment, so the total can exceed what can really be
// placed.
std::uint64_t SpaceModel::FreeBytes(SpaceRange reach) const {
  std::uint64_t total = 0;
  for (const SpaceRange& r : free_) {
    const std::uint64_t from = std::max(r.start, reach.start);
    const std::uint64_t to = std::min(r.end, reach.end);
    if (to > from) total += to - from;
  }
  return total;
}

// Updates the model only; no file bytes are written here. Claims of kind LastPicture stay where
// they were.
void SpaceModel::Rewrite(std::uint32_t pack, std::uint32_t index, std::uint64_t offset,
                         std::uint64_t n) {
  const SpaceOwner own{SpaceOwner::Kind::Picture, pack, index, 0};
  for (Claim& c : claims_) {
    if (c.owner != own) continue;
    // Must come before the new range is set, or the old location would be lost.
    candidates_.push_back(c.range);
    c.range = {offset, offset + std::max<std::uint64_t>(n, 1)};
    break;
  }
  if (pack < sources_->places.size() && index < sources_->places[pack].size()) {
    // A second move adds the same place again, which Merge absorbs. Parts that other claims cover
    // are taken off in RebuildFree.
    candidates_.push_back(sources_->places[pack][index]);
  }
  Merge(candidates_);
  SortClaims();
  RebuildFree();
}

// Names come from the layout given at construction, also after Rewrite. A pack or index that it
// doesn't hold falls through to the general wording at the end.
std::string SpaceModel::OwnerText(const SpaceOwner& o) const {
  const auto pack = [&](std::uint32_t j) -> const PackLayout* {
    return j < now_->packs.size() && now_->packs[j] ? &*now_->packs[j] : nullptr;
  };
  switch (o.kind) {
    case SpaceOwner::Kind::Picture:
      if (const PackLayout* p = pack(o.pack); p != nullptr && o.index < p->list.pictures.size()) {
        return PictureText(*p, p->list.pictures[o.index]);
      }
      break;
    case SpaceOwner::Kind::LastPicture:
      if (const PackLayout* p = pack(o.pack)) return "the last picture of " + PackText(*p);
      break;
    case SpaceOwner::Kind::Structure:
      if (o.structure < now_->structures.size()) return now_->structures[o.structure].what;
      break;
  }
  return "another picture";
}

}  // namespace quill
