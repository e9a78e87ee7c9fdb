#include "compare/ImageDiff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "base/Parallel.h"
#include "decode/CarriedPalette.h"
#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "replace/ImageLayout.h"

namespace quill {

namespace {

bool IsPalette(PictureKind k) {
  return k == PictureKind::RlePalette || k == PictureKind::PackedPalette;
}

// A 64-bit hash of the carried palette: two palettes with one hash are taken for the same.
std::uint64_t HashPalette(const Palette& p) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (std::uint32_t v : p) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

// How often the walk keeps the carried palette whole: a picture's palette is found from the
// last such copy by carrying the few pictures between.
constexpr std::size_t CheckpointEvery = 16;

}  // namespace

// One image's side: its layout, and for each listed picture the hash of the palette the
// decoder carries into it when every pack is listed in turn, with copies along the way to
// decode any picture from.
struct DiffSide {
  const FirmwareImage* image = nullptr;
  std::span<const std::uint8_t> file;
  ImageLayout layout;
  std::vector<std::vector<std::uint64_t>> paletteBefore;  // by pack and index
  std::vector<std::vector<std::uint32_t>> ordinal;        // by pack and index: place in the walk
  std::vector<std::uint64_t> walk;                        // each picture's offset, in walk order
  std::vector<Palette> checkpoints;  // the palette before walk[CheckpointEvery * k]

  std::uint8_t Read(std::uint64_t k) const {
    return k >= (1ull << 32) ? 0
                             : image->ReadU8(image->BaseAddress() + static_cast<std::uint32_t>(k));
  }

  explicit DiffSide(const FirmwareImage& i, std::span<const std::uint8_t> f)
      : image(&i), file(f), layout(ReadImageLayout(i)) {
    auto palette = std::make_unique<Palette>();
    palette->fill(0);
    const auto read = [this](std::uint64_t k) { return Read(k); };
    paletteBefore.resize(layout.packs.size());
    ordinal.resize(layout.packs.size());
    for (std::size_t j = 0; j < layout.packs.size(); ++j) {
      const auto& p = layout.packs[j];
      if (!p) continue;
      paletteBefore[j].reserve(p->list.pictures.size());
      for (const PictureEntry& e : p->list.pictures) {
        if (walk.size() % CheckpointEvery == 0) checkpoints.push_back(*palette);
        ordinal[j].push_back(static_cast<std::uint32_t>(walk.size()));
        walk.push_back(e.start - image->BaseAddress());
        paletteBefore[j].push_back(IsPalette(e.Header().kind) ? HashPalette(*palette) : 0);
        CarryPalette(*palette, walk.back(), read);
      }
    }
  }

  // Decodes a listed picture with the palette the walk carries into it.
  void Decode(const PictureSide& s, Palette& palette, PixelBitBuffer& bits, PngPicture& out) const {
    const std::uint32_t at = ordinal[s.pack][s.index];
    palette = checkpoints[at / CheckpointEvery];
    const auto read = [this](std::uint64_t k) { return Read(k); };
    for (std::size_t k = at / CheckpointEvery * CheckpointEvery; k < at; ++k) {
      CarryPalette(palette, walk[k], read);
    }
    DecodeOptions options;
    options.iconPack = IsIconPackName(layout.packs[s.pack]->name);
    DecodePicture(*image, s.address, options, palette, bits, out);
  }

  const PackLayout* Pack(std::uint32_t j) const {
    return j < layout.packs.size() && layout.packs[j] ? &*layout.packs[j] : nullptr;
  }
  PictureSide SideOf(const PackLayout& p, const PictureEntry& e) const {
    const PictureHeader h = e.Header();
    return {p.index,
            e.index,
            e.start,
            p.extents[e.index],
            static_cast<int>(h.width),
            static_cast<int>(h.height),
            h.kind};
  }
  // The bytes of a picture as far as its decoding reads.
  std::span<const std::uint8_t> Bytes(const PictureSide& s) const {
    const std::uint64_t off = s.address - image->BaseAddress();
    if (off >= file.size()) return {};
    return file.subspan(off, std::min<std::uint64_t>(s.bytes, file.size() - off));
  }
};

namespace {

using Side = DiffSide;

// The occurrence of each picture's ID in its pack: (ID, n) for the n-th picture with it.
std::map<std::pair<std::uint16_t, std::uint32_t>, std::uint32_t> ById(const PackLayout& p) {
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::uint32_t> byId;
  std::map<std::uint16_t, std::uint32_t> seen;
  for (const PictureEntry& e : p.list.pictures) byId[{e.id, seen[e.id]++}] = e.index;
  return byId;
}

// Offsets claimed by a picture in either image, merged.
struct Claims {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  void Add(std::uint64_t start, std::uint64_t n) {
    if (n > 0) ranges.emplace_back(start, start + n);
  }
  void Merge() {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& r : ranges) {
      if (!merged.empty() && r.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    ranges = std::move(merged);
  }
};

void AddPictureClaims(Claims& claims, const Side& side) {
  const std::uint32_t base = side.image->BaseAddress();
  for (const auto& p : side.layout.packs) {
    if (!p) continue;
    for (const PictureEntry& e : p->list.pictures) {
      claims.Add(e.start - base, std::max<std::uint64_t>(p->extents[e.index], 1));
    }
    claims.Add(p->lastStart - base, std::max<std::uint64_t>(p->lastExtent, 1));
  }
}

// The structure that holds an offset, or "other bytes".
class Regions {
 public:
  explicit Regions(const ImageLayout& layout) : structures_(layout.structures) {
    for (const StructureBytes& s : structures_) longest_ = std::max(longest_, s.end - s.start);
  }
  std::string Name(std::uint64_t offset) const {
    // Sorted by start: those that begin at or below offset, back to where none reaches it.
    auto it =
        std::upper_bound(structures_.begin(), structures_.end(), offset,
                         [](std::uint64_t o, const StructureBytes& s) { return o < s.start; });
    while (it != structures_.begin()) {
      --it;
      if (offset < it->end) return it->what;
      if (offset - it->start >= longest_) break;
    }
    return "other bytes";
  }

 private:
  const std::vector<StructureBytes>& structures_;
  std::uint64_t longest_ = 0;
};

// The runs of changed bytes outside the claims, each within one region; bytes that differ
// within 16 of each other share a run.
void FindOtherChanges(ImageDiff& diff, const Claims& claims, const ImageLayout& layout,
                      std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::uint64_t n = std::min(a.size(), b.size());
  const Regions regions(layout);
  std::size_t claim = 0;
  ByteDifference* current = nullptr;
  constexpr std::uint64_t Block = 4096;
  for (std::uint64_t block = 0; block < n; block += Block) {
    const std::uint64_t end = std::min(n, block + Block);
    if (std::memcmp(a.data() + block, b.data() + block, end - block) == 0) continue;
    for (std::uint64_t k = block; k < end; ++k) {
      if (a[k] == b[k]) continue;
      ++diff.differingBytes;
      while (claim < claims.ranges.size() && claims.ranges[claim].second <= k) ++claim;
      if (claim < claims.ranges.size() && claims.ranges[claim].first <= k) continue;
      ++diff.otherBytes;
      if (current != nullptr && k <= current->end + 16) {
        const std::string what = regions.Name(k);
        if (what == current->what) {
          current->end = k + 1;
          ++current->bytes;
          continue;
        }
      }
      diff.other.push_back({k, k + 1, 1, regions.Name(k)});
      current = &diff.other.back();
    }
  }
  if (a.size() != b.size()) {
    const std::uint64_t extra = std::max(a.size(), b.size()) - n;
    diff.differingBytes += extra;
    diff.otherBytes += extra;
    diff.other.push_back(
        {n, n + extra, extra,
         a.size() > b.size() ? "bytes only in the first image" : "bytes only in the second image"});
  }
}

}  // namespace

ImageDiff DiffImages(const FirmwareImage& a, std::span<const std::uint8_t> fileA,
                     const FirmwareImage& b, std::span<const std::uint8_t> fileB,
                     const DiffOptions& options) {
  ImageDiff diff;
  diff.base = a.BaseAddress();
  diff.sameBase = a.BaseAddress() == b.BaseAddress();
  diff.sizeA = fileA.size();
  diff.sizeB = fileB.size();
  const Side sa(a, fileA), sb(b, fileB);

  // Packs by index where the names agree, otherwise by name.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> packs;
  std::set<std::uint32_t> matchedB;
  const auto& pa = sa.layout.table.packs;
  const auto& pb = sb.layout.table.packs;
  diff.sameTable = pa.size() == pb.size();
  for (std::uint32_t j = 0; j < pa.size(); ++j) {
    std::optional<std::uint32_t> k;
    if (j < pb.size() && pb[j].name == pa[j].name) {
      k = j;
    } else {
      diff.sameTable = false;
      for (std::uint32_t m = 0; m < pb.size() && !k; ++m) {
        if (pb[m].name == pa[j].name && matchedB.count(m) == 0) k = m;
      }
    }
    if (!k) {
      diff.packsOnlyInA.push_back(pa[j].name);
      continue;
    }
    matchedB.insert(*k);
    packs.emplace_back(j, *k);
  }
  for (std::uint32_t m = 0; m < pb.size(); ++m) {
    if (matchedB.count(m) == 0) diff.packsOnlyInB.push_back(pb[m].name);
  }

  Claims claims;
  AddPictureClaims(claims, sa);
  AddPictureClaims(claims, sb);
  // Whose pixels may differ: its bytes or the palette carried into it changed, or it is new or
  // gone (by pack and ID).
  std::set<std::tuple<std::uint32_t, std::uint16_t, std::uint32_t>> mayLookDifferent;
  for (const auto& [ja, jb] : packs) {
    const PackLayout* la = sa.Pack(ja);
    const PackLayout* lb = sb.Pack(jb);
    if (la == nullptr || lb == nullptr) continue;
    const auto idsA = ById(*la), idsB = ById(*lb);
    auto add = [&](PictureDifference d) { diff.pictures.push_back(std::move(d)); };
    for (const auto& [key, ia] : idsA) {
      const PictureEntry& ea = la->list.pictures[ia];
      PictureDifference d;
      d.pack = la->name;
      d.id = key.first;
      d.occurrence = key.second;
      d.a = sa.SideOf(*la, ea);
      const auto found = idsB.find(key);
      if (found == idsB.end()) {
        d.change = PictureDifference::Change::Gone;
        add(std::move(d));
        continue;
      }
      const PictureEntry& eb = lb->list.pictures[found->second];
      d.b = sb.SideOf(*lb, eb);
      const auto bytesA = sa.Bytes(*d.a), bytesB = sb.Bytes(*d.b);
      // Not std::ranges::equal: the page's toolchain (Emscripten's libc++) has no ranges::equal.
      d.bytesChanged = !std::equal(bytesA.begin(), bytesA.end(), bytesB.begin(), bytesB.end());
      d.moved = d.a->address - a.BaseAddress() != d.b->address - b.BaseAddress();
      const bool paletteChanged =
          IsPalette(d.a->kind) && sa.paletteBefore[ja][ia] != sb.paletteBefore[jb][eb.index];
      if (!d.bytesChanged && !paletteChanged && !d.moved) continue;
      if (d.bytesChanged || paletteChanged) mayLookDifferent.insert({ja, d.id, d.occurrence});
      if (d.moved) {
        claims.Add(la->OffsetEntry(ia) - a.BaseAddress(), 3);
        claims.Add(lb->OffsetEntry(eb.index) - b.BaseAddress(), 3);
      }
      add(std::move(d));
    }
    for (const auto& [key, ib] : idsB) {
      if (idsA.count(key) != 0) continue;
      PictureDifference d;
      d.change = PictureDifference::Change::Added;
      d.pack = lb->name;
      d.id = key.first;
      d.occurrence = key.second;
      d.b = sb.SideOf(*lb, lb->list.pictures[ib]);
      add(std::move(d));
    }
  }
  // Pixels of the pictures whose bytes or carried palette changed (and of all, when kept),
  // decoded a pair at a time on every core.
  std::vector<char> same(diff.pictures.size(), 0);
  ForEachParallel(diff.pictures.size(), 0, [&](std::size_t k) {
    PictureDifference& d = diff.pictures[k];
    const bool pair = d.a && d.b;
    if (!pair) {
      const PictureSide& s = d.a ? *d.a : *d.b;
      d.pixels = static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
    }
    if (!options.keepPictures &&
        (!pair || mayLookDifferent.count({d.a->pack, d.id, d.occurrence}) == 0)) {
      return;
    }
    // Each thread's decoder state, and pictures whose storage the next pair reuses.
    thread_local std::unique_ptr<Palette> palette;
    thread_local std::unique_ptr<PixelBitBuffer> bits;
    thread_local PngPicture before, after;
    if (!palette) palette = std::make_unique<Palette>();
    if (!bits) bits = std::make_unique<PixelBitBuffer>();
    PngPicture& x = options.keepPictures ? d.before : before;
    PngPicture& y = options.keepPictures ? d.after : after;
    if (d.a) sa.Decode(*d.a, *palette, *bits, x);
    if (d.b) sb.Decode(*d.b, *palette, *bits, y);
    if (pair) {
      d.pixels = CountDifferentPixels(x, y);
      // The same to the eye, in the same place: no difference.
      same[k] = d.pixels == 0 && !d.bytesChanged && !d.moved;
    }
  });
  std::size_t kept = 0;
  for (std::size_t k = 0; k < diff.pictures.size(); ++k) {
    if (same[k] != 0) continue;
    if (kept != k) diff.pictures[kept] = std::move(diff.pictures[k]);
    ++kept;
  }
  diff.pictures.resize(kept);
  claims.Merge();
  FindOtherChanges(diff, claims, sa.layout, fileA, fileB);
  return diff;
}

DiffPictureDecoder::DiffPictureDecoder(const FirmwareImage& image,
                                       std::span<const std::uint8_t> file)
    : side_(std::make_unique<DiffSide>(image, file)) {}

DiffPictureDecoder::~DiffPictureDecoder() = default;
DiffPictureDecoder::DiffPictureDecoder(DiffPictureDecoder&&) noexcept = default;

PngPicture DiffPictureDecoder::Decode(const PictureSide& side) const {
  PngPicture out;
  const PackLayout* pack = side_->Pack(side.pack);
  if (pack == nullptr || side.index >= pack->list.pictures.size()) return out;
  auto palette = std::make_unique<Palette>();
  auto bits = std::make_unique<PixelBitBuffer>();
  side_->Decode(side, *palette, *bits, out);
  return out;
}

}  // namespace quill
