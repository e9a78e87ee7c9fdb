/*
 * Draws artwork from one seed and lays it out as packs in a firmware image. BuildLargeWorkload
 * asks Picture for each slot; Picture draws a number to choose a kind, the function for that kind
 * paints on a Canvas in floating point, ToRgba cuts the result to a colour and alpha budget, and
 * an encoder turns it into bytes. WritePack places each pack after the one before. One Random goes
 * by reference through all of it, so a draw added, removed or moved changes what is drawn after
 * it. The pack table comes last: it needs the address of every pack, and it pads the image.
 */
#include "LargeWorkload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "SampleImage.h"
#include "firmware/FirmwareImage.h"

namespace quill::sample {

namespace {

// The same numbers on every platform: mt19937's output is fixed by the standard, the
// standard distributions are not, so none is used.
class Random {
 public:
  explicit Random(std::uint32_t seed) : rng_(seed) {}
  // Both ends are included: Int(0, 7) takes the remainder by 8, so it can index an array of eight.
  // hi must not be below lo, as hi = lo - 1 would make the divisor zero.
  int Int(int lo, int hi) {
    return lo + static_cast<int>(rng_() % static_cast<std::uint32_t>(hi - lo + 1));
  }
  // The top 24 bits of a draw convert to float without rounding, and the division by 2 to the 24th
  // puts them from 0 to just under 1. Once scaled and added to lo, the sum may still round to hi
  // itself.
  float Real(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(rng_() >> 8) / 16777216.0f;
  }
  // Real(0, 1) stays below 1, so p = 1 always holds and p = 0 never does. One number is drawn
  // whatever p is.
  bool Chance(float p) { return Real(0, 1) < p; }

 private:
  std::mt19937 rng_;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// The clamp lets callers pass a raw ratio of distances or heights: past either end, the end colour
// simply goes on. Mix(White, Black, 0.3) gives 0.7 in each channel, and a t of 1.5 gives plain
// Black.
Rgb Mix(Rgb a, Rgb b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A colour of the kind device themes use: a hue, fairly saturated, not too dark.
Rgb ThemeColour(Random& rnd, float minValue = 0.35f) {
  // Hue, saturation and value become red, green and blue. The whole part of h picks one of six
  // sectors and f is the way through it; v is the strongest channel, p the weakest, q falls and t
  // rises. For h = 1.5, s = 0.5, v = 0.8, sector 1 returns q = 0.6, v = 0.8, p = 0.4. minValue
  // therefore bounds the strongest channel, not the whole colour.
  const float h = rnd.Real(0, 6), s = rnd.Real(0.3f, 0.95f), v = rnd.Real(minValue, 1.0f);
  const int i = static_cast<int>(h) % 6;
  const float f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f),
              t = v * (1 - s * (1 - f));
  switch (i) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

const Rgb White{1, 1, 1};
const Rgb Black{0, 0, 0};

// Signed distances in pixels, negative inside.
float Circle(float x, float y, float cx, float cy, float r) {
  return std::hypot(x - cx, y - cy) - r;
}
// qx and qy measure from the inner box that is left when the radius is taken off each side.
// Outside it the hypot term rounds the corners; inside it the larger of the two, being negative,
// tells how deep the point lies. For a box of 20 by 10 with radius 2, the centre has qx = -8 and
// qy = -3, so the result is -3 - 2 = -5, the distance to the nearest edge.
float RoundRect(float x, float y, float x0, float y0, float x1, float y1, float radius) {
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float qx = std::abs(x - cx) - ((x1 - x0) / 2 - radius);
  const float qy = std::abs(y - cy) - ((y1 - y0) / 2 - radius);
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
         radius;
}
// The distance to the segment from a to b, less r, which makes a stroke with round ends. t is the
// nearest point along the segment, held to 0..1. With a = (0, 0), b = (10, 0) and the point (13,
// 4), t = 1.3 becomes 1 and the distance is 5 - r. len is the squared length; when both ends meet
// it is 0, and the stroke becomes a disc.
float Capsule(float x, float y, float ax, float ay, float bx, float by, float r) {
  const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const float len = dx * dx + dy * dy;
  const float t = len > 0 ? std::clamp((px * dx + py * dy) / len, 0.0f, 1.0f) : 0.0f;
  return std::hypot(px - dx * t, py - dy * t) - r;
}

// A picture being drawn: premultiplied colour and coverage per pixel, 0 to 1.
class Canvas {
 public:
  // Starts fully transparent. The size is widened before the multiplication, so that the product
  // is not computed in int.
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 4, 0.0f) {}
  int W() const { return w_; }
  int H() const { return h_; }

  // Paints every pixel, opaque, with paint(x, y).
  template <class Paint>
  void Fill(Paint paint) {
    // Paint functions are sampled at pixel centres, hence the 0.5. Going through Over with an
    // alpha of 1 replaces whatever the pixel held.
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) Over(x, y, paint(x + 0.5f, y + 0.5f), 1.0f);
  }

  // Paints the shape given by its signed distance over the box x0..x1, y0..y1 (clipped),
  // anti-aliased over one pixel (soft: over that many pixels), or with a hard edge.
  template <class Sdf, class Paint>
  void Shape(float x0, float y0, float x1, float y1, Sdf sdf, Paint paint, float opacity,
             float soft = 1.0f, bool hard = false) {
    // The box is widened by soft because the fade reaches half that width outside the edge, then
    // clipped to the canvas; ix1 and iy1 are exclusive. The box must enclose the shape, since
    // pixels beyond the widened box are not tested. Some callers use this on purpose to cut a
    // shape short.
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0 - soft)));
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0 - soft)));
    const int ix1 = std::min(w_, static_cast<int>(std::ceil(x1 + soft)));
    const int iy1 = std::min(h_, static_cast<int>(std::ceil(y1 + soft)));
    for (int y = iy0; y < iy1; ++y) {
      for (int x = ix0; x < ix1; ++x) {
        const float fx = x + 0.5f, fy = y + 0.5f;
        const float d = sdf(fx, fy);
        // The edge itself gets half coverage, and the fade runs from soft / 2 inside to soft / 2
        // outside: with soft = 4, a pixel 1 outside gets 0.5 - 0.25 = 0.25. The hard form gives 0
        // or 1 only, so at full opacity no new partial alpha arises.
        float cover = hard ? (d <= 0 ? 1.0f : 0.0f) : std::clamp(0.5f - d / soft, 0.0f, 1.0f);
        if (cover <= 0) continue;
        Over(x, y, paint(fx, fy), cover * opacity);
      }
    }
  }

  // The picture with at most maxColours colours and alphaLevels levels of alpha (0 and 255
  // among them): colours are snapped to fewer bits per channel, from the 5-6-5 of a 16-bit
  // display down, until few enough remain, as the artwork of such devices is.
  Rgba ToRgba(int maxColours, int alphaLevels) const {
    const std::size_t n = static_cast<std::size_t>(w_) * h_;
    std::vector<std::array<std::uint8_t, 4>> full(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float* p = &px_[i * 4];
      int a = static_cast<int>(std::lround(p[3] * 255));
      if (alphaLevels < 256) {
        // Alpha goes to the nearest of alphaLevels evenly spaced steps and back to 0..255. With 4
        // levels, 100 becomes step 1 and then 85; with 2 levels, 127 becomes 0 and 128 becomes
        // 255. At least 2 levels are needed, as the divisor is alphaLevels - 1.
        const int q = (a * (alphaLevels - 1) + 127) / 255;
        a = (q * 255 + (alphaLevels - 1) / 2) / (alphaLevels - 1);
      }
      full[i][3] = static_cast<std::uint8_t>(a);
      for (int c = 0; c < 3; ++c) {
        // Canvas colours are multiplied by coverage, so they are divided by it here. A pixel whose
        // alpha was just rounded to 0 turns black: all transparent pixels then share one colour
        // instead of using up the budget with shades nobody sees.
        const float v = p[3] > 0 && a > 0 ? p[c] / p[3] : 0.0f;
        full[i][c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
      }
    }
    static const int Depths[][3] = {{8, 8, 8}, {5, 6, 5}, {5, 5, 5}, {4, 5, 4},
                                    {4, 4, 4}, {3, 4, 3}, {3, 3, 3}, {3, 3, 2},
                                    {2, 3, 2}, {2, 2, 2}, {1, 2, 1}, {1, 1, 1}};
    // level and snap round to a channel of fewer bits and back, keeping 0 and 255 exact. At 5
    // bits, 200 becomes level 24 and returns as 197.
    auto level = [](int v, int bits) { return (v * ((1 << bits) - 1) + 127) / 255; };
    auto snap = [](int q, int bits) {
      const int top = (1 << bits) - 1;
      return (q * 255 + top / 2) / top;
    };
    Rgba out{w_, h_, {}};
    out.pixels.resize(n * 4);
    // Below 8 bits a channel, the levels of a colour fit in 16 bits: counted by stamping.
    std::vector<std::uint32_t> stamp(1 << 16, 0);
    // A colour counts as seen when its stamp equals the current generation, so the table of 65,536
    // entries needs no clearing between depths. The number is raised before each count, because 0
    // marks an entry never stamped.
    std::uint32_t generation = 0;
    for (const auto& d : Depths) {
      bool few = d[0] == 8 ? maxColours >= (1 << 24) : d[0] == 1;
      if (!few && d[0] != 8) {
        ++generation;
        int count = 0;
        // Counting stops at the first colour over the budget; the exact total does not matter
        // then.
        for (std::size_t i = 0; i < n && count <= maxColours; ++i) {
          const std::uint32_t key = static_cast<std::uint32_t>(
              level(full[i][0], d[0]) | (level(full[i][1], d[1]) << d[0]) |
              (level(full[i][2], d[2]) << (d[0] + d[1])));
          if (stamp[key] != generation) {
            stamp[key] = generation;
            ++count;
          }
        }
        few = count <= maxColours;
      }
      if (!few) continue;
      // Pixels are rounded from the full 8-bit values, not from a depth tried before, so rounding
      // errors do not add up. The break below keeps the first depth accepted, which is the finest.
      for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
          out.pixels[i * 4 + c] = static_cast<std::uint8_t>(
              d[c] == 8 ? full[i][c] : snap(level(full[i][c], d[c]), d[c]));
        }
        out.pixels[i * 4 + 3] = full[i][3];
      }
      break;
    }
    return out;
  }

 private:
  // Source-over blending: c is a plain colour, while the stored one is multiplied by coverage.
  // White at 0.5 on an empty pixel stores 0.5 in all four places, and a second coat stores 0.75;
  // dividing by coverage in ToRgba gives pure white both times.
  void Over(int x, int y, Rgb c, float a) {
    float* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
    p[0] = c.r * a + p[0] * (1 - a);
    p[1] = c.g * a + p[1] * (1 - a);
    p[2] = c.b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
  }

  int w_, h_;
  std::vector<float> px_;
};

// Paints are functions of a pixel centre, as Fill and Shape call them. The colour is captured by
// value, so the paint does not depend on the caller's variable.
auto Solid(Rgb c) {
  return [c](float, float) { return c; };
}
// The lower bound of 1 on the height avoids dividing by zero for a flat box. Rows above y0 or
// below y1 take the end colours, through the clamp in Mix.
auto Vertical(Rgb a, Rgb b, float y0, float y1) {
  return [=](float, float y) { return Mix(a, b, (y - y0) / std::max(1.0f, y1 - y0)); };
}

// Colour budgets: the run-length form packs palette and alpha indices together, so the
// budgets are those firmware artwork uses (a few colours, or up to 127 or 255 with alpha).
int ColourBudget(Random& rnd, int lo, int hi) {
  return rnd.Int(lo, hi);
}

// ---- The kinds of artwork ----

// A whole screen: a gradient background, soft light shapes, a status bar, panels. Opaque.
Rgba Screen(Random& rnd) {
  // Repeated entries are weights: 240 x 320 comes up three times in eight, 176 x 220 twice.
  static const int Sizes[][2] = {{240, 320}, {240, 320}, {240, 320}, {240, 294},
                                 {176, 220}, {176, 220}, {132, 176}, {240, 266}};
  const auto& s = Sizes[rnd.Int(0, 7)];
  Canvas c(s[0], s[1]);
  const float w = static_cast<float>(s[0]), h = static_cast<float>(s[1]);
  const Rgb top = ThemeColour(rnd, 0.2f), bottom = ThemeColour(rnd, 0.1f);
  switch (rnd.Int(0, 2)) {
    case 0:
      c.Fill(Vertical(top, bottom, 0, h));
      break;
    case 1: {
      // A radial gradient: the centre has the colour top, and from a distance r outwards it stays
      // bottom. The default case below runs along the diagonal instead, from 0 at the top left
      // corner to 1 at the bottom right.
      const float cx = rnd.Real(0, w), cy = rnd.Real(0, h), r = rnd.Real(0.6f, 1.2f) * h;
      c.Fill([=](float x, float y) { return Mix(top, bottom, std::hypot(x - cx, y - cy) / r); });
      break;
    }
    default:
      c.Fill([=](float x, float y) { return Mix(top, bottom, (x / w + y / h) / 2); });
  }
  for (int k = rnd.Int(2, 6); k > 0; --k) {
    const float cx = rnd.Real(0, w), cy = rnd.Real(0, h), r = rnd.Real(10, w / 2);
    const Rgb light = Mix(ThemeColour(rnd), White, rnd.Real(0, 0.6f));
    c.Shape(
        cx - r, cy - r, cx + r, cy + r, [=](float x, float y) { return Circle(x, y, cx, cy, r); },
        Solid(light), rnd.Real(0.15f, 0.6f), rnd.Chance(0.5f) ? 1.0f : rnd.Real(4, 16));
  }
  if (rnd.Chance(0.5f)) {  // a panel
    // The ranges cannot turn round, even on the shortest screen: with h = 176, y0 is at most 88,
    // so y1 is drawn from 118 at most up to 168.
    const float x0 = rnd.Real(4, w / 4), y0 = rnd.Real(h / 4, h / 2);
    const float x1 = w - x0, y1 = rnd.Real(y0 + 30, h - 8);
    const Rgb face = ThemeColour(rnd);
    c.Shape(
        x0, y0, x1, y1, [=](float x, float y) { return RoundRect(x, y, x0, y0, x1, y1, 8); },
        Vertical(Mix(face, White, 0.4f), face, y0, y1), rnd.Real(0.5f, 0.9f));
  }
  const float bar = rnd.Real(14, 24);  // status bar
  // The box runs 4 pixels past the left, top and right sides, so the bottom is the only edge that
  // shows.
  c.Shape(
      0, 0, w, bar, [=](float x, float y) { return RoundRect(x, y, -4, -4, w + 4, bar, 0); },
      Vertical(Black, Mix(top, Black, 0.6f), 0, bar), 0.85f);
  // About one screen in seven gets a small budget. Fill has made every pixel opaque, so two alpha
  // levels lose nothing.
  const int budget = rnd.Chance(0.15f) ? ColourBudget(rnd, 8, 60) : ColourBudget(rnd, 64, 127);
  return c.ToRgba(budget, 2);
}

// A dialog or menu panel: shadow, body with a gradient, border, title band. Soft alpha.
Rgba Dialog(Random& rnd) {
  const int w = rnd.Int(100, 240), h = rnd.Int(36, 150);
  Canvas c(w, h);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float rad = rnd.Real(3, 10);
  // The shadow has the size of the body but lies 3 pixels right and 4 down. The body stops at fw -
  // 3 and fh - 4 to leave it room.
  c.Shape(
      2, 3, fw, fh, [=](float x, float y) { return RoundRect(x, y, 3, 4, fw, fh, rad); },
      Solid(Black), 0.35f, 3.0f);
  const Rgb face = ThemeColour(rnd, 0.5f);
  const float x1 = fw - 3, y1 = fh - 4;
  auto body = [=](float x, float y) { return RoundRect(x, y, 0, 0, x1, y1, rad); };
  c.Shape(0, 0, x1, y1, body, Vertical(Mix(face, White, 0.5f), face, 0, y1), 1.0f);
  const float band = std::min(20.0f, fh / 3);
  // Taking the larger of two distances intersects the shapes: the band keeps the body's rounded
  // top corners and ends at y = band.
  c.Shape(
      0, 0, x1, band, [=](float x, float y) { return std::max(body(x, y), y - band); },
      Vertical(Mix(face, Black, 0.3f), Mix(face, Black, 0.5f), 0, band), 1.0f);
  // The absolute value turns the filled body into an outline. It is centred half a pixel inside
  // the edge and 1.2 pixels wide, from 1.1 inside to 0.1 outside.
  c.Shape(
      0, 0, x1, y1, [=](float x, float y) { return std::abs(body(x, y) + 0.5f) - 0.6f; },
      Solid(Mix(face, Black, 0.6f)), 1.0f);
  for (int k = rnd.Int(1, 4); k > 0; --k) {  // lines of "text"
    const float y = band + 8 + 10 * static_cast<float>(k);
    // Lines that would touch the bottom are left out. At h = 36, band is 12 and y1 is 32, so even
    // the first line, at 30, falls past 28 and the dialog has no text.
    if (y > y1 - 4) continue;
    const float len = rnd.Real(20, x1 - 16);
    c.Shape(
        8, y - 2, 8 + len, y + 2,
        [=](float px, float py) { return Capsule(px, py, 10, y, 8 + len, y, 1.5f); },
        Solid(Mix(face, Black, 0.8f)), 1.0f);
  }
  return c.ToRgba(ColourBudget(rnd, 16, 64), rnd.Int(4, 16));
}

// An icon: a shape with a gradient, a highlight, a symbol of strokes, perhaps a shadow.
Rgba Icon(Random& rnd, int maxColours, bool hard) {
  const int size = rnd.Int(16, 64);
  Canvas c(size, size);
  const float s = static_cast<float>(size), m = s / 2, r = s * rnd.Real(0.36f, 0.46f);
  const int shape = rnd.Int(0, 3);
  // One distance function serves the shadow, the face and the highlight, so they agree whichever
  // shape was drawn: disc, rounded square, diamond, or a ring from 0.55 r to 1.05 r.
  auto outline = [=](float x, float y) {
    switch (shape) {
      case 0:
        return Circle(x, y, m, m, r);
      case 1:
        return RoundRect(x, y, m - r, m - r, m + r, m + r, r / 3);
      case 2:
        return (std::abs(x - m) + std::abs(y - m)) / 1.4142f - r * 0.8f;
      default:
        return std::abs(Circle(x, y, m, m, r * 0.8f)) - r * 0.25f;
    }
  };
  // A hard icon has no shadow, as its alpha is cut to two levels. The test of hard comes first, so
  // a hard icon draws no number here.
  if (!hard && rnd.Chance(0.5f)) {
    c.Shape(
        0, 0, s, s, [=](float x, float y) { return outline(x - 1.5f, y - 2); }, Solid(Black), 0.3f,
        2.0f);
  }
  const Rgb a = ThemeColour(rnd, 0.4f), b = Mix(ThemeColour(rnd), Black, 0.3f);
  // Chance comes first, so this number is drawn for hard icons too. They must take this branch,
  // since the other one paints with soft edges.
  if (rnd.Chance(0.5f) || hard) {
    c.Shape(0, 0, s, s, outline, Vertical(Mix(a, White, 0.3f), b, m - r, m + r), 1.0f, 1.0f, hard);
  } else {
    c.Shape(
        0, 0, s, s, outline,
        [=](float x, float y) {
          return Mix(a, b, std::hypot(x - m * 0.7f, y - m * 0.7f) / (2 * r));
        },
        1.0f);
  }
  if (!hard) {  // highlight
    // The highlight is the outline shrunk by 2 pixels, intersected with a disc centred near the
    // top; the box ends at m to keep it in the upper half.
    c.Shape(
        0, 0, s, m,
        [=](float x, float y) {
          return std::max(outline(x, y) + 2, Circle(x, y, m, m - r * 0.9f, r * 0.9f));
        },
        Solid(White), 0.3f);
  }
  const Rgb ink = rnd.Chance(0.6f) ? White : Mix(b, Black, 0.6f);
  for (int k = rnd.Int(1, 3); k > 0; --k) {
    // Stroke ends stay within 0.6 r of the middle in both directions. The half-width t is 1 pixel
    // up to a size of 20 and grows with the icon above that.
    const float ax = m + rnd.Real(-r, r) * 0.6f, ay = m + rnd.Real(-r, r) * 0.6f;
    const float bx = m + rnd.Real(-r, r) * 0.6f, by = m + rnd.Real(-r, r) * 0.6f;
    const float t = std::max(1.0f, s / 20);
    c.Shape(
        std::min(ax, bx) - t, std::min(ay, by) - t, std::max(ax, bx) + t, std::max(ay, by) + t,
        [=](float x, float y) { return Capsule(x, y, ax, ay, bx, by, t); }, Solid(ink), 1.0f, 1.0f,
        hard);
  }
  return c.ToRgba(maxColours, hard ? 2 : rnd.Int(2, 16));
}

// A button or softkey: a rounded face with a gradient and border, a label of strokes.
Rgba Button(Random& rnd, int maxColours, bool hard) {
  const int w = rnd.Int(40, 120), h = rnd.Int(16, 32);
  Canvas c(w, h);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h), rad = rnd.Real(2, fh / 2);
  const Rgb face = ThemeColour(rnd, 0.5f);
  auto body = [=](float x, float y) { return RoundRect(x, y, 0, 0, fw, fh, rad); };
  c.Shape(0, 0, fw, fh, body, Vertical(Mix(face, White, 0.5f), face, 0, fh), 1.0f, 1.0f, hard);
  c.Shape(
      0, 0, fw, fh, [=](float x, float y) { return std::abs(body(x, y) + 0.5f) - 0.6f; },
      Solid(Mix(face, Black, 0.5f)), 1.0f, 1.0f, hard);
  // The label is one centred stroke, from a quarter to 0.7 of the width, standing in for text.
  const float len = rnd.Real(fw / 4, fw * 0.7f), y = fh / 2;
  c.Shape(
      (fw - len) / 2 - 2, y - 3, (fw + len) / 2 + 2, y + 3,
      [=](float px, float py) { return Capsule(px, py, (fw - len) / 2, y, (fw + len) / 2, y, 2); },
      Solid(Mix(face, Black, 0.8f)), 1.0f, 1.0f, hard);
  return c.ToRgba(maxColours, hard ? 2 : rnd.Int(2, 8));
}

// A frame of a busy animation: a ring, a bright arc at a phase, dots.
Rgba AnimationFrame(Random& rnd, int frame) {
  // Size and colours are drawn anew for each frame; only the phase follows from the frame number.
  const int size = rnd.Int(24, 64);
  Canvas c(size, size);
  const float s = static_cast<float>(size), m = s / 2, r = s * 0.38f, t = std::max(1.5f, s / 14);
  const Rgb track = Mix(ThemeColour(rnd), White, 0.5f), lit = ThemeColour(rnd, 0.6f);
  c.Shape(
      0, 0, s, s, [=](float x, float y) { return std::abs(Circle(x, y, m, m, r)) - t; },
      Solid(track), 0.6f);
  // One twelfth of a turn per frame, in radians: frame 6 is at 3.1416, and frame 12 is back at 0.
  const float phase = static_cast<float>(frame % 12) * 0.5236f;
  c.Shape(
      0, 0, s, s,
      [=](float x, float y) {
        // The difference of two angles can pass half a turn, so remainder brings it back to the
        // shortest way round. In frame 6, a pixel at -3.0 gives -6.1416, which becomes 0.1416 and
        // lies in the arc; unwrapped it would be left out.
        const float angle = std::atan2(y - m, x - m) - phase;
        const float wrapped = std::remainder(angle, 6.2832f);
        // The ring is intersected with the angles within 0.9 radians of the phase. Multiplying by
        // r turns radians into pixels along the ring, so the ends of the arc get the same
        // one-pixel fade as its sides.
        return std::max(std::abs(Circle(x, y, m, m, r)) - t, (std::abs(wrapped) - 0.9f) * r);
      },
      Solid(lit), 1.0f);
  return c.ToRgba(ColourBudget(rnd, 2, 32), rnd.Int(2, 8));
}

// A progress bar or slider: a track and a partly filled gradient.
Rgba Bar(Random& rnd, int maxColours, bool hard) {
  const int w = rnd.Int(80, 240), h = rnd.Int(4, 12);
  Canvas c(w, h);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h), fill = rnd.Real(0.1f, 1) * fw;
  const Rgb a = ThemeColour(rnd), b = ThemeColour(rnd);
  c.Shape(
      0, 0, fw, fh, [=](float x, float y) { return RoundRect(x, y, 0, 0, fw, fh, fh / 2); },
      Solid(Mix(a, White, 0.7f)), 1.0f, 1.0f, hard);
  // The gradient is measured over the full width fw, not over fill, so a bar filled halfway shows
  // only the first half of it.
  c.Shape(
      0, 0, fill, fh, [=](float x, float y) { return RoundRect(x, y, 0, 0, fill, fh, fh / 2); },
      [=](float x, float) { return Mix(a, b, x / fw); }, 1.0f, 1.0f, hard);
  return c.ToRgba(maxColours, hard ? 2 : rnd.Int(2, 8));
}

// A small status icon with hard edges: signal bars, a battery, a box.
Rgba StatusIcon(Random& rnd) {
  const int w = rnd.Int(8, 18), h = rnd.Int(8, 14);
  Canvas c(w, h);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const int bars = rnd.Int(1, 4), colours = rnd.Int(1, 3);
  for (int k = 0; k < bars; ++k) {
    // Bars rise from left to right with a pixel between them, and the last has the full height.
    // For w = 16, h = 12 and 4 bars, the second spans x from 4 to 7 and starts at y = 6.
    const float x0 = fw * k / bars, x1 = fw * (k + 1) / bars - 1, y0 = fh * (1 - (k + 1.0f) / bars);
    const Rgb colour = k % colours == 0 ? White : ThemeColour(rnd, 0.6f);
    c.Shape(
        x0, y0, x1, fh, [=](float x, float y) { return RoundRect(x, y, x0, y0, x1, fh, 0.5f); },
        Solid(colour), 1.0f, 1.0f, true);
  }
  return c.ToRgba(8, 2);
}

// A glyph of a bitmap font: a few strokes on a small grid, black on white.
std::vector<bool> Glyph(Random& rnd, int& w, int& h) {
  w = rnd.Int(5, 16);
  h = rnd.Int(7, 20);
  Canvas c(w, h);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float t = std::max(0.6f, fw / 10);
  for (int k = rnd.Int(2, 4); k > 0; --k) {
    const float ax = rnd.Real(1, fw - 1), ay = rnd.Real(1, fh - 1);
    const float bx = rnd.Real(1, fw - 1), by = rnd.Real(1, fh - 1);
    c.Shape(
        0, 0, fw, fh, [=](float x, float y) { return Capsule(x, y, ax, ay, bx, by, t); },
        Solid(Black), 1.0f, 1.0f, true);
  }
  const Rgba pic = c.ToRgba(2, 2);
  std::vector<bool> black(static_cast<std::size_t>(w) * h);
  // Alpha tells ink from paper here, not colour: ToRgba makes transparent pixels black as well.
  // Bits go row by row, the order MonoPicture reads them in.
  for (std::size_t i = 0; i < black.size(); ++i) black[i] = pic.pixels[i * 4 + 3] != 0;
  return black;
}

// A small photo (a contact, a thumbnail): smooth light and colour, every shade its own.
Rgba Photo(Random& rnd) {
  const int size = rnd.Int(48, 96);
  Canvas c(size, size);
  const float s = static_cast<float>(size);
  const Rgb sky = ThemeColour(rnd, 0.5f), ground = ThemeColour(rnd, 0.2f);
  struct Blob {
    float x, y, r;
    Rgb colour;
  };
  std::array<Blob, 3> blobs;
  for (auto& b : blobs)
    b = {rnd.Real(0, s), rnd.Real(0, s), rnd.Real(s / 6, s / 2), ThemeColour(rnd)};
  c.Fill([=](float x, float y) {
    Rgb v = Mix(sky, ground, y / s);
    for (const auto& b : blobs) {
      // A blob covers fully at its centre and fades smoothly, to about 0.37 at its radius. Blobs
      // are mixed in order, so a later one lies over an earlier one.
      const float d = std::hypot(x - b.x, y - b.y) / b.r;
      v = Mix(v, b.colour, std::exp(-d * d));
    }
    return v;
  });
  // A budget of 2 to the 24th accepts 8 bits a channel at once, so nothing is counted or snapped.
  return c.ToRgba(1 << 24, 2);
}

// A photographic wallpaper in true colour: sky, sun glow, hills one behind the other, soft
// out-of-focus lights. Every shade its own, as a photo's; smooth, not noise.
Rgba PhotoWallpaper(Random& rnd) {
  static const int Sizes[][2] = {{240, 320}, {240, 294}, {176, 220}, {176, 220}};
  const auto& size = Sizes[rnd.Int(0, 3)];
  Canvas c(size[0], size[1]);
  const float w = static_cast<float>(size[0]), h = static_cast<float>(size[1]);
  const Rgb high = ThemeColour(rnd, 0.5f), low = Mix(ThemeColour(rnd, 0.6f), White, 0.4f);
  const float sunX = rnd.Real(0, w), sunY = rnd.Real(h * 0.1f, h * 0.5f), sunR = rnd.Real(20, 60);
  const Rgb sun = Mix(ThemeColour(rnd, 0.9f), White, 0.6f);
  c.Fill([=](float x, float y) {
    const Rgb sky = Mix(high, low, y / h);
    const float d = std::hypot(x - sunX, y - sunY) / sunR;
    return Mix(sky, sun, std::exp(-d * d * 0.5f));
  });
  for (int layer = rnd.Int(2, 4); layer > 0; --layer) {
    const float base = h * rnd.Real(0.45f, 0.85f), a = rnd.Real(4, 30), b = rnd.Real(2, 12);
    const float f = rnd.Real(0.01f, 0.05f), g = rnd.Real(0.05f, 0.15f), p = rnd.Real(0, 6);
    const Rgb top = Mix(ThemeColour(rnd, 0.3f), high, 0.3f), bottom = Mix(top, Black, 0.6f);
    // The function gives the height above a line of two added sine waves, negative below it,
    // rather than a true distance. It serves because only its sign and its size near the edge
    // matter. The box starts at base - a - b, the highest a crest can reach. Later layers cover
    // earlier ones.
    c.Shape(
        0, base - a - b, w, h,
        [=](float x, float y) { return base + a * std::sin(f * x + p) + b * std::sin(g * x) - y; },
        Vertical(top, bottom, base - a, h), 1.0f, 1.5f);
  }
  for (int k = rnd.Int(3, 12); k > 0; --k) {
    const float cx = rnd.Real(0, w), cy = rnd.Real(0, h), r = rnd.Real(3, 14);
    c.Shape(
        cx - r, cy - r, cx + r, cy + r, [=](float x, float y) { return Circle(x, y, cx, cy, r); },
        Solid(Mix(sun, White, 0.5f)), rnd.Real(0.1f, 0.35f), r / 2);
  }
  return c.ToRgba(1 << 24, 2);
}

// The names must number at least 23, the upper bound of packs. A name that begins with ICON also
// changes how the pack's mono pictures are encoded; the mix of kinds is the same for every pack.
const char* const PackNames[] = {
    "WALLPAPERS", "ICON_16BIT_V2", "ICON_MAINMENU", "ICON_STATUS", "DIALOGS",    "SOFTKEYS",
    "FONT_SMALL", "FONT_LARGE",    "ANIM_BOOT",     "ANIM_BUSY",   "THEME_SKY",  "THEME_LEAF",
    "CAMERA_UI",  "MEDIA_PLAYER",  "GAMES_UI",      "CALENDAR",    "MESSAGING",  "PHONEBOOK",
    "SETTINGS",   "LOCKSCREEN",    "OPERATOR_LOGO", "WIDGETS",     "SCREENSAVER"};

// One picture: about three quarters run-length palette (screens, dialogs, icons, buttons,
// animation frames, bars), the rest packed palette, mono glyphs and photos in true colour
// (small ones, and one wallpaper in sixteen).
std::vector<std::uint8_t> Picture(Random& rnd, int n, bool iconPack) {
  // Each threshold is the end of a band out of 1000, so they must stay in rising order: icons,
  // from 126 to 485, are 36 in a hundred. Moving one changes the shares of the kinds on both sides
  // of it.
  const int pick = rnd.Int(0, 999);
  if (pick < 55) {
    // Now and then a wallpaper is a photo, kept in true colour.
    if (rnd.Int(0, 15) == 0) return TrueColourPicture(PhotoWallpaper(rnd));
    return RlePicture(Screen(rnd));
  }
  if (pick < 126) return RlePicture(Dialog(rnd));
  if (pick < 486) return RlePicture(Icon(rnd, ColourBudget(rnd, 8, 255), false));
  if (pick < 566) return RlePicture(Button(rnd, ColourBudget(rnd, 4, 32), false));
  if (pick < 716) return RlePicture(AnimationFrame(rnd, n));
  if (pick < 746) return RlePicture(Bar(rnd, ColourBudget(rnd, 2, 16), false));
  if (pick < 796) return PackedPicture(Icon(rnd, ColourBudget(rnd, 2, 16), true), true);
  if (pick < 806) return PackedPicture(Button(rnd, ColourBudget(rnd, 2, 8), true), false);
  if (pick < 816) return PackedPicture(Bar(rnd, ColourBudget(rnd, 2, 8), true), true);
  if (pick < 846) return PackedPicture(StatusIcon(rnd), true);
  if (pick < 966) {
    int w = 0, h = 0;
    // Glyph sets w and h, so it has to run in a statement before they are passed to MonoPicture.
    const std::vector<bool> black = Glyph(rnd, w, h);
    return MonoPicture(w, h, black, iconPack);
  }
  return TrueColourPicture(Photo(rnd));
}

}  // namespace

std::vector<std::uint8_t> BuildLargeWorkload(const LargeWorkloadOptions& options) {
  const int packs = std::clamp(options.packs, 1, 23);
  ImageWriter w(SampleBase, 0x100000);
  w.U32(SampleBase + 0x24, SampleBase);
  w.String(SampleBase + 0x40, "Quillrake large workload");
  w.String(SampleBase + 0x80, "BOOTprg");
  w.String(SampleBase + 0x88, "QR-9 Workload Firmware 1.0");

  Random rnd(options.seed);
  // The pack table starts at 0x1000, which leaves it 4,096 bytes before the first pack; 23 packs
  // take 23 * 12 + 4 = 280.
  std::uint32_t next = SampleBase + 0x2000;
  std::vector<std::uint32_t> descriptors;
  for (int j = 0; j < packs; ++j) {
    // The anchor pack is always there: with a single pack, it is that pack.
    Pack pack{
        packs == 1 ? "ICON_16BIT_V2" : PackNames[j], static_cast<std::uint16_t>(j * 0x400), {}};
    // Packs take blocks of 0x400 ids, which holds the default 300 pictures and the closing entry
    // WritePack adds. The last block starts at 22 * 0x400 = 0x5800, well within 16 bits.
    const bool iconPack = pack.name.rfind("ICON", 0) == 0;
    for (int i = 0; i < options.picturesPerPack; ++i) {
      pack.pictures.push_back(Picture(rnd, i, iconPack));
    }
    descriptors.push_back(next);
    next = WritePack(w, next, pack);
    // next stays a multiple of 4, as WritePack returns it, only if erasedAfterPack is one too.
    if (options.erasedAfterPack != 0) {
      const std::vector<std::uint8_t> erased(options.erasedAfterPack, 0xFF);
      w.Bytes(next, erased);
      next += options.erasedAfterPack;
    }
  }
  WritePackTable(w, descriptors);
  std::vector<std::uint8_t>& data = w.Data();
  // The writer checks each write, but WritePackTable then pads to a whole 64 KiB by resizing the
  // vector directly. This test covers the padded size.
  if (data.size() > FirmwareImage::MaxLoadBytes) {
    throw std::length_error("large workload beyond the image's size");
  }
  return data;
}

}  // namespace quill::sample
