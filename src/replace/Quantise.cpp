#include "replace/Quantise.h"

#include <libimagequant.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Error.h"
#include "base/Text.h"
#include "picture/PngPicture.h"

namespace quill {

namespace {

// Distinct 32-bit keys up to a limit, in a fixed open-addressing table.
class KeyCounter {
 public:
  explicit KeyCounter(int limit) : limit_(limit) { keys_.fill(Empty); }
  // Adds a key; false once more than limit distinct keys have been seen.
  bool Add(std::uint32_t key) {
    if (key == Empty) {
      // The one key the table cannot hold (opaque white): counted apart.
      if (!sawEmptyKey_) {
        sawEmptyKey_ = true;
        ++count_;
      }
      return count_ <= limit_;
    }
    std::uint32_t slot = (key * 2654435761u) >> (32 - SlotBits);
    for (;;) {
      if (keys_[slot] == key) return true;
      if (keys_[slot] == Empty) {
        if (count_ > limit_) return false;
        keys_[slot] = key;
        ++count_;
        return count_ <= limit_;
      }
      slot = (slot + 1) & (Slots - 1);
    }
  }
  int Count() const { return count_; }

 private:
  // Twice the largest limit (257), rounded up to a power of two, keeps probes short.
  static constexpr int SlotBits = 10;
  static constexpr std::uint32_t Slots = 1u << SlotBits;
  static constexpr std::uint32_t Empty = 0xFFFFFFFFu;
  std::array<std::uint32_t, Slots> keys_;
  int limit_;
  int count_ = 0;
  bool sawEmptyKey_ = false;
};

std::uint32_t Rgb(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}

template <typename Visit>
bool ForEachPixel(const PngPicture& pic, Visit visit) {
  for (int y = 0; y < pic.Height(); ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    const std::uint8_t* a = pic.HasAlpha() ? pic.AlphaRow(y) : nullptr;
    for (int x = 0; x < pic.Width(); ++x) {
      if (!visit(rgb + 3 * x, a != nullptr ? a[x] : std::uint8_t{255})) return false;
    }
  }
  return true;
}

[[noreturn]] void QuantiserFailed(const char* step, int code) {
  throw QuillError(std::string("The colour quantiser failed (") + step + ", code " +
                   std::to_string(code) + ")");
}

}  // namespace

int CountColours(const PngPicture& picture, int limit) {
  KeyCounter counter(limit);
  ForEachPixel(picture,
               [&](const std::uint8_t* rgb, std::uint8_t) { return counter.Add(Rgb(rgb)); });
  return counter.Count();
}

// The pictures's colour-and-alpha entries (at most 256) with their pixel counts, and the entry
// of every pixel.
struct Quantiser::Entries {
  std::vector<liq_histogram_entry> colours;
  std::vector<std::uint8_t> ofPixel;
};

namespace {

struct Liq {
  liq_attr* attr = nullptr;
  liq_image* image = nullptr;
  liq_histogram* histogram = nullptr;
  liq_result* result = nullptr;
  ~Liq() {
    if (result != nullptr) liq_result_destroy(result);
    if (histogram != nullptr) liq_histogram_destroy(histogram);
    if (image != nullptr) liq_image_destroy(image);
    if (attr != nullptr) liq_attr_destroy(attr);
  }
};

void Check(liq_error e, const char* step) {
  if (e != LIQ_OK) QuantiserFailed(step, e);
}

// The quantiser's palette of at most k entries for histogram entries, and the index each entry
// maps to. speed: the quantiser's trade of time for care (1 to 10).
std::vector<std::uint8_t> QuantiseEntries(const std::vector<liq_histogram_entry>& entries, int k,
                                          int speed, liq_palette& palette) {
  Liq liq;
  liq.attr = liq_attr_create();
  if (liq.attr == nullptr) QuantiserFailed("settings", 0);
  Check(liq_set_speed(liq.attr, speed), "settings");
  Check(liq_set_max_colors(liq.attr, k), "colours");
  liq.histogram = liq_histogram_create(liq.attr);
  if (liq.histogram == nullptr) QuantiserFailed("histogram", 0);
  Check(liq_histogram_add_colors(liq.histogram, liq.attr, entries.data(),
                                 static_cast<int>(entries.size()), 0),
        "histogram");
  Check(liq_histogram_quantize(liq.histogram, liq.attr, &liq.result), "palette");
  Check(liq_set_dithering_level(liq.result, 0.0f), "remap");
  // The entries as a one-row picture, remapped: each entry's index in the new palette.
  std::vector<liq_color> row(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) row[i] = entries[i].color;
  liq.image = liq_image_create_rgba(liq.attr, row.data(), static_cast<int>(row.size()), 1, 0);
  if (liq.image == nullptr) QuantiserFailed("picture", 0);
  std::vector<std::uint8_t> index(entries.size());
  Check(liq_write_remapped_image(liq.result, liq.image, index.data(), index.size()), "remap");
  palette = *liq_get_palette(liq.result);
  return index;
}

// The speed for choosing at most 256 entries over a whole picture (the quantiser's default),
// and for the fewer entries below that, over at most 256 weighted colours: there the careful
// settings change little and cost most of the time.
constexpr int WholePictureSpeed = 4;
constexpr int EntrySpeed = 8;

}  // namespace

Quantiser::Quantiser(const PngPicture& picture) : picture_(picture) {
  KeyCounter counter(MaxPaletteColours);
  ForEachPixel(picture, [&](const std::uint8_t* rgb, std::uint8_t a) {
    return counter.Add(Rgb(rgb) | (static_cast<std::uint32_t>(a) << 24));
  });
  rgbaCount_ = counter.Count();
}

Quantiser::~Quantiser() = default;

void Quantiser::FirstStage() {
  auto e = std::make_unique<Entries>();
  const int w = picture_.Width(), h = picture_.Height();
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  e->ofPixel.resize(n);
  if (rgbaCount_ <= MaxPaletteColours) {
    // The picture's own pairs, in order of first appearance.
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    std::size_t p = 0;
    ForEachPixel(picture_, [&](const std::uint8_t* rgb, std::uint8_t a) {
      const std::uint32_t key = Rgb(rgb) | (static_cast<std::uint32_t>(a) << 24);
      auto [it, added] = index.emplace(key, static_cast<std::uint8_t>(e->colours.size()));
      if (added) e->colours.push_back(liq_histogram_entry{liq_color{rgb[0], rgb[1], rgb[2], a}, 0});
      e->colours[it->second].count++;
      e->ofPixel[p++] = it->second;
      return true;
    });
    entries_ = std::move(e);
    return;
  }
  std::vector<std::uint8_t> rgba(n * 4);
  std::uint8_t* out = rgba.data();
  ForEachPixel(picture_, [&](const std::uint8_t* rgb, std::uint8_t a) {
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    out[3] = a;
    out += 4;
    return true;
  });
  Liq liq;
  liq.attr = liq_attr_create();
  if (liq.attr == nullptr) QuantiserFailed("settings", 0);
  Check(liq_set_speed(liq.attr, WholePictureSpeed), "settings");
  liq.image = liq_image_create_rgba(liq.attr, rgba.data(), w, h, 0);
  if (liq.image == nullptr) QuantiserFailed("picture", 0);
  liq.histogram = liq_histogram_create(liq.attr);
  if (liq.histogram == nullptr) QuantiserFailed("histogram", 0);
  Check(liq_histogram_add_image(liq.histogram, liq.attr, liq.image), "histogram");
  Check(liq_histogram_quantize(liq.histogram, liq.attr, &liq.result), "palette");
  Check(liq_set_dithering_level(liq.result, 0.0f), "remap");
  Check(liq_write_remapped_image(liq.result, liq.image, e->ofPixel.data(), n), "remap");
  const liq_palette* palette = liq_get_palette(liq.result);
  // Only the entries some pixel uses, renumbered in order of first use.
  std::array<int, 256> renumber;
  renumber.fill(-1);
  for (std::uint8_t& i : e->ofPixel) {
    if (renumber[i] < 0) {
      renumber[i] = static_cast<int>(e->colours.size());
      const liq_color c = i < palette->count ? palette->entries[i] : liq_color{0, 0, 0, 0};
      e->colours.push_back(liq_histogram_entry{c, 0});
    }
    i = static_cast<std::uint8_t>(renumber[i]);
    e->colours[i].count++;
  }
  entries_ = std::move(e);
}

int Quantiser::EntryCount() {
  if (rgbaCount_ <= MaxPaletteColours) return rgbaCount_;
  if (!entries_) FirstStage();
  return static_cast<int>(entries_->colours.size());
}

PngPicture Quantiser::Reduce(int k) {
  if (k < MinReducedColours || k > MaxPaletteColours) {
    throw QuillError("A colour count of " + std::to_string(k) + " is outside 2 to 256");
  }
  if (rgbaCount_ <= k) return picture_;
  if (!entries_) FirstStage();
  const Entries& e = *entries_;
  std::vector<liq_color> colourOf(e.colours.size());
  if (static_cast<int>(e.colours.size()) <= k) {
    for (std::size_t i = 0; i < e.colours.size(); ++i) colourOf[i] = e.colours[i].color;
  } else {
    liq_palette palette;
    const std::vector<std::uint8_t> index = QuantiseEntries(e.colours, k, EntrySpeed, palette);
    for (std::size_t i = 0; i < e.colours.size(); ++i) {
      colourOf[i] = index[i] < palette.count ? palette.entries[index[i]] : liq_color{0, 0, 0, 0};
    }
  }
  const int w = picture_.Width(), h = picture_.Height();
  PngPicture reduced;
  reduced.Reset(w, h);
  const std::uint8_t* entry = e.ofPixel.data();
  for (int y = 0; y < h; ++y) {
    std::uint8_t* rgb = reduced.RgbRow(y);
    std::uint8_t* a = reduced.AlphaRow(y);
    for (int x = 0; x < w; ++x) {
      const liq_color c = colourOf[*entry++];
      rgb[3 * x] = c.r;
      rgb[3 * x + 1] = c.g;
      rgb[3 * x + 2] = c.b;
      a[x] = c.a;
    }
  }
  return reduced;
}

PngPicture QuantisePicture(const PngPicture& picture, int k) {
  Quantiser q(picture);
  return q.Reduce(k);
}

}  // namespace quill
