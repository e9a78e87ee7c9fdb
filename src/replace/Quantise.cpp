#include "replace/Quantise.h"

#include <libimagequant.h>

#if defined(__GLIBC__)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Error.h"
#include "base/Text.h"
#include "picture/PngPicture.h"
#include "replace/Quality.h"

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

namespace {

void Check(liq_error e, const char* step) {
  if (e != LIQ_OK) QuantiserFailed(step, e);
}

// The quantiser's trade of time for care (1 to 10): its default, which its own command-line
// tool uses too. Faster settings cost up to a decibel on small pictures of many soft edges.
constexpr int Speed = 4;
constexpr int QuickSpeed = 10;

// Debian's quantiser library runs its loops in OpenMP teams, whose idle threads spin between
// them: for pictures of a screen's size that doubled the processor time of a --fit search and
// slowed it down on a busy machine. The calling thread's team is kept to one thread (a setting
// of each thread, so it is made before every run). Builds of the library without OpenMP, as
// for Windows and the browser, have no such function and run on one thread anyway.
void OneQuantiserThread() {
#if defined(__GLIBC__)
  using SetThreads = void (*)(int);
  static const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set != nullptr) set(1);
#endif
}

}  // namespace

struct Quantiser::Liq {
  std::vector<std::uint8_t> rgba;
  liq_attr* attr = nullptr;
  liq_attr* quick = nullptr;
  liq_image* image = nullptr;
  ~Liq() {
    if (image != nullptr) liq_image_destroy(image);
    if (quick != nullptr) liq_attr_destroy(quick);
    if (attr != nullptr) liq_attr_destroy(attr);
  }
};

namespace {

struct LiqResult {
  liq_result* result = nullptr;
  ~LiqResult() {
    if (result != nullptr) liq_result_destroy(result);
  }
};

}  // namespace

Quantiser::Quantiser(const PngPicture& picture, bool dither) : picture_(picture), dither_(dither) {
  KeyCounter counter(MaxPaletteColours);
  ForEachPixel(picture, [&](const std::uint8_t* rgb, std::uint8_t a) {
    return counter.Add(Rgb(rgb) | (static_cast<std::uint32_t>(a) << 24));
  });
  rgbaCount_ = counter.Count();
}

Quantiser::~Quantiser() = default;

PngPicture Quantiser::Reduce(int k) {
  return Run(k, false);
}

PngPicture Quantiser::Probe(int k) {
  return Run(k, true);
}

PngPicture Quantiser::Run(int k, bool quick) {
  if (k < MinReducedColours || k > MaxPaletteColours) {
    throw QuillError("A colour count of " + std::to_string(k) + " is outside 2 to 256");
  }
  if (rgbaCount_ <= k) return picture_;
  const int w = picture_.Width(), h = picture_.Height();
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (!liq_) {
    auto liq = std::make_unique<Liq>();
    liq->rgba.resize(n * 4);
    std::uint8_t* out = liq->rgba.data();
    ForEachPixel(picture_, [&](const std::uint8_t* rgb, std::uint8_t a) {
      out[0] = rgb[0];
      out[1] = rgb[1];
      out[2] = rgb[2];
      out[3] = a;
      out += 4;
      return true;
    });
    liq->attr = liq_attr_create();
    if (liq->attr == nullptr) QuantiserFailed("settings", 0);
    Check(liq_set_speed(liq->attr, Speed), "settings");
    liq->quick = liq_attr_create();
    if (liq->quick == nullptr) QuantiserFailed("settings", 0);
    Check(liq_set_speed(liq->quick, QuickSpeed), "settings");
    liq->image = liq_image_create_rgba(liq->attr, liq->rgba.data(), w, h, 0);
    if (liq->image == nullptr) QuantiserFailed("picture", 0);
    // Pixels of alpha 0 stay fully transparent: the quantiser would otherwise merge them with
    // faint ones when few colours are left.
    bool clear = false;
    for (std::size_t i = 3; i < liq->rgba.size() && !clear; i += 4) clear = liq->rgba[i] == 0;
    if (clear) Check(liq_image_add_fixed_color(liq->image, liq_color{0, 0, 0, 0}), "settings");
    liq_ = std::move(liq);
  }
  liq_attr* attr = quick ? liq_->quick : liq_->attr;
  Check(liq_set_max_colors(attr, k), "colours");
  LiqResult r;
  OneQuantiserThread();
  Check(liq_image_quantize(liq_->image, attr, &r.result), "palette");
  Check(liq_set_dithering_level(r.result, dither_ ? 1.0f : 0.0f), "remap");
  std::vector<std::uint8_t> index(n);
  Check(liq_write_remapped_image(r.result, liq_->image, index.data(), n), "remap");
  const liq_palette* palette = liq_get_palette(r.result);
  PngPicture reduced;
  reduced.Reset(w, h);
  const std::uint8_t* entry = index.data();
  for (int y = 0; y < h; ++y) {
    std::uint8_t* rgb = reduced.RgbRow(y);
    std::uint8_t* a = reduced.AlphaRow(y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t i = *entry++;
      const liq_color c = i < palette->count ? palette->entries[i] : liq_color{0, 0, 0, 0};
      rgb[3 * x] = c.r;
      rgb[3 * x + 1] = c.g;
      rgb[3 * x + 2] = c.b;
      a[x] = c.a;
    }
  }
  return reduced;
}

int Quantiser::Quality(int k) {
  auto it = quality_.find(k);
  if (it != quality_.end()) return it->second;
  const int q = MeasureQuality(picture_, Reduce(k)).quality;
  quality_[k] = q;
  return q;
}

PngPicture QuantisePicture(const PngPicture& picture, int k, bool dither) {
  Quantiser q(picture, dither);
  return q.Reduce(k);
}

}  // namespace quill
