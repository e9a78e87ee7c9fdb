/*
 * Divides an image file into labelled regions that follow each other without gaps from offset 0 to
 * the end of the file. MapImage takes the claims of the space model, sweeps over their sorted
 * boundaries and gives each stretch the label of its highest-ranked claim; AppendGap fills the
 * stretches nobody claims. Joining runs of pictures comes next, and the picture counts and totals
 * are taken last because they describe the joined regions. Ranges are file offsets with an
 * exclusive end; the flash base address is kept beside them in the map.
 */
#include "compare/FlashMap.h"

#include <algorithm>
#include <map>

#include "firmware/FirmwareImage.h"
#include "replace/ImageLayout.h"
#include "replace/SpaceModel.h"

namespace quill {

const char* MapKindName(MapKind k) {
  switch (k) {
    case MapKind::Pictures:
      return "pictures";
    case MapKind::PackTable:
      return "pack table";
    case MapKind::PackTables:
      return "pack tables";
    case MapKind::MenuData:
      return "menu data";
    case MapKind::Erased:
      return "erased";
    case MapKind::Other:
      return "other";
    case MapKind::Unloaded:
      return "not loaded";
  }
  return "other";
}

namespace {

// What a claim is on the map, and how it ranks where claims overlap: a picture's bytes stay
// the picture's inside a pack's tables that span them.
struct Label {
  MapKind kind = MapKind::Other;
  std::uint32_t pack = 0;
  std::string what;
  int rank = 0;
  bool operator==(const Label& o) const {
    return kind == o.kind && pack == o.pack && what == o.what;
  }
};

// Pictures rank highest at 4, then the pack table, menu data and pack tables at 1. Just the
// picture labels carry a pack index; the 0 in the others does not mean the first pack.
Label LabelOf(const Claim& c, const ImageLayout& layout) {
  if (c.owner.kind != SpaceOwner::Kind::Structure) {
    const auto& p = layout.packs[c.owner.pack];
    return {MapKind::Pictures, c.owner.pack, p ? p->name : "", 4};
  }
  const StructureBytes& s = layout.structures[c.owner.structure];
  switch (s.kind) {
    case StructureKind::PackTable:
      return {MapKind::PackTable, 0, s.what, 3};
    case StructureKind::MenuData:
      return {MapKind::MenuData, 0, "", 2};
    case StructureKind::PackTables:
      break;
  }
  return {MapKind::PackTables, 0, s.what, 1};
}

// Calls must come in ascending order, since only the last region is looked at. A stretch that
// touches it with the same label extends it: 0 to 16 and then 16 to 32 become one region of 0 to
// 32. Empty stretches are dropped.
void Append(FlashMap& map, std::uint64_t start, std::uint64_t end, const Label& label) {
  if (start >= end) return;
  if (!map.regions.empty()) {
    MapRegion& last = map.regions.back();
    if (last.end == start && last.kind == label.kind && last.pack == label.pack &&
        last.what == label.what) {
      last.end = end;
      return;
    }
  }
  map.regions.push_back({start, end, label.kind, label.pack, 0, label.what});
}

// The bytes no claim takes: free space where the model has it, the rest other bytes.
void AppendGap(FlashMap& map, std::uint64_t start, std::uint64_t end,
               const std::vector<SpaceRange>& free, std::size_t& f) {
  // The index f belongs to the caller and only moves forward, so the free ranges must be sorted
  // and the gaps passed in ascending order. A gap of 100 to 200 with free space at 120 to 150
  // becomes other 100 to 120, erased 120 to 150 and other 150 to 200.
  while (start < end) {
    while (f < free.size() && free[f].end <= start) ++f;
    if (f < free.size() && free[f].start <= start) {
      const std::uint64_t stop = std::min(end, free[f].end);
      Append(map, start, stop, {MapKind::Erased, 0, "", 0});
      start = stop;
      continue;
    }
    const std::uint64_t stop = f < free.size() ? std::min(end, free[f].start) : end;
    Append(map, start, stop, {MapKind::Other, 0, "", 0});
    start = stop;
  }
}

}  // namespace

FlashMap MapImage(const FirmwareImage& image, std::span<const std::uint8_t> file) {
  FlashMap map;
  map.base = image.BaseAddress();
  map.size = file.size();
  map.loaded = std::min<std::uint64_t>(file.size(), FirmwareImage::MaxLoadBytes);
  const ImageLayout layout = ReadImageLayout(image);
  const SpaceSources sources = FindSpaceSources(file, map.loaded, layout, map.base);
  const SpaceModel space(layout, sources, {}, map.loaded, map.base);
  const std::vector<Claim>& claims = space.Claims();

  // Each stretch between two claim boundaries gets the label of the highest-ranked claim on it.
  std::vector<std::pair<std::uint64_t, int>> events;  // offset, claim + 1 (start) or -(claim + 1)
  std::vector<Label> labels;
  labels.reserve(claims.size());
  for (std::size_t k = 0; k < claims.size(); ++k) {
    const SpaceRange r{std::min(claims[k].range.start, map.loaded),
                       std::min(claims[k].range.end, map.loaded)};
    // Added even for a claim that is skipped just below, so that labels and claims share the same
    // index.
    labels.push_back(LabelOf(claims[k], layout));
    if (r.start >= r.end) continue;
    // The claim number is raised by one because 0 has no sign: claim 0 starts as 1 and ends as -1.
    // At one offset the ends sort before the starts.
    events.emplace_back(r.start, static_cast<int>(k) + 1);
    events.emplace_back(r.end, -(static_cast<int>(k) + 1));
  }
  std::sort(events.begin(), events.end());
  std::multimap<int, std::size_t> active;  // by rank
  std::map<std::size_t, std::multimap<int, std::size_t>::iterator> where;
  std::uint64_t at = 0;
  std::size_t f = 0;
  for (std::size_t e = 0; e < events.size();) {
    const std::uint64_t x = events[e].first;
    if (x > at) {
      if (active.empty()) {
        AppendGap(map, at, x, space.Free(), f);
      } else {
        // The last entry has the highest rank. Among equal ranks the multimap keeps insertion
        // order, so the claim that began latest gives the label.
        Append(map, at, x, labels[active.rbegin()->second]);
      }
      // The stretch up to x is written before the events at x are applied, while active still
      // describes the bytes before it.
      at = x;
    }
    for (; e < events.size() && events[e].first == x; ++e) {
      const int c = events[e].second;
      if (c > 0) {
        const std::size_t k = static_cast<std::size_t>(c - 1);
        where[k] = active.emplace(labels[k].rank, k);
      } else {
        const std::size_t k = static_cast<std::size_t>(-c - 1);
        // Erased through the stored iterator, because erasing by rank would also end the other
        // active claims of that rank. Empty claims were skipped, so a claim's start has been seen
        // before its end.
        active.erase(where[k]);
        where.erase(k);
      }
    }
  }
  AppendGap(map, at, map.loaded, space.Free(), f);
  if (map.loaded < map.size) {
    Append(map, map.loaded, map.size, {MapKind::Unloaded, 0, "", 0});
  }

  // Alignment bytes (up to 3) between two runs of one pack's pictures join them: the map shows
  // a pack's pictures as one run, not split at every padding byte.
  std::vector<MapRegion> joined;
  for (MapRegion& r : map.regions) {
    const std::size_t n = joined.size();
    // Pictures at 0 to 100, other bytes at 100 to 102 and the same pack's pictures at 102 to 200
    // become one region of 0 to 200. The padding then counts as picture bytes in the totals.
    if (r.kind == MapKind::Pictures && n >= 2 && joined[n - 1].kind == MapKind::Other &&
        joined[n - 1].Size() < 4 && joined[n - 2].kind == MapKind::Pictures &&
        joined[n - 2].pack == r.pack) {
      joined[n - 2].end = r.end;
      joined.pop_back();
      continue;
    }
    joined.push_back(std::move(r));
  }
  map.regions = std::move(joined);

  // How many pictures begin in each region of pictures.
  for (const Claim& c : claims) {
    if (c.owner.kind == SpaceOwner::Kind::Structure || c.range.start >= map.loaded) continue;
    // Finds the first region that starts after the picture's offset; the one before it holds the
    // picture's first byte.
    auto it = std::upper_bound(map.regions.begin(), map.regions.end(), c.range.start,
                               [](std::uint64_t o, const MapRegion& r) { return o < r.start; });
    if (it == map.regions.begin()) continue;
    --it;
    // The pack is compared because overlapping claims leave one label: a picture that begins
    // inside another pack's region is not counted there.
    if (it->kind == MapKind::Pictures && it->pack == c.owner.pack) ++it->pictures;
  }
  for (const MapRegion& r : map.regions) map.totals[static_cast<std::size_t>(r.kind)] += r.Size();
  for (const SpaceRange& r : space.Free()) {
    map.largestErased.push_back({r.start, r.end, MapKind::Erased, 0, 0, ""});
  }
  // A stable sort keeps runs of equal size in the order the space model lists them, so the cut to
  // ten gives the same result each time.
  std::stable_sort(map.largestErased.begin(), map.largestErased.end(),
                   [](const MapRegion& a, const MapRegion& b) { return a.Size() > b.Size(); });
  if (map.largestErased.size() > 10) map.largestErased.resize(10);
  return map;
}

}  // namespace quill
