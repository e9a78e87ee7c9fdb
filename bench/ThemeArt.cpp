// Makes a theme out of an export --all folder, as a theme maker would: COUNT of its PNGs,
// chosen the same way on every run, are replaced by artwork of the same size from the corpus
// (bench/corpus): icons with alpha and emoji for icons and small pictures, photos for
// screens and 24-bit pictures, black-and-white drawings for mono bitmaps. theme.sh imports the
// folder again.
//
// usage: quillrake_theme_art IMAGE DIR CORPUS COUNT
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Files.h"
#include "base/Platform.h"
#include "base/Text.h"
#include "export/ExportFolder.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"
#include "replace/ImageLayout.h"

namespace fs = std::filesystem;
using namespace quill;

namespace {

// Premultiplied RGBA, 0 to 1.
struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;
};

struct Art {
  int w = 0, h = 0;
  std::vector<Pixel> px;
  Pixel At(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return px[static_cast<std::size_t>(y) * w + x];
  }
};

Art Load(const fs::path& path) {
  PngPicture p;
  p.LoadPngFile(Utf8FromPath(path));
  p.AddAlpha();
  Art a;
  a.w = p.Width();
  a.h = p.Height();
  a.px.resize(static_cast<std::size_t>(a.w) * a.h);
  for (int y = 0; y < a.h; ++y) {
    for (int x = 0; x < a.w; ++x) {
      const std::uint8_t* c = p.RgbRow(y) + 3 * x;
      const float al = p.AlphaRow(y)[x] / 255.0f;
      a.px[static_cast<std::size_t>(y) * a.w + x] = {c[0] / 255.0f * al, c[1] / 255.0f * al,
                                                     c[2] / 255.0f * al, al};
    }
  }
  return a;
}

// The part x0, y0, cw, ch of the art scaled to w x h: each pixel the mean of 4 x 4 bilinear
// samples, which is near enough to an area mean for the scales used here.
Art Scale(const Art& src, float x0, float y0, float cw, float ch, int w, int h) {
  Art out;
  out.w = w;
  out.h = h;
  out.px.resize(static_cast<std::size_t>(w) * h);
  auto sample = [&](float fx, float fy) {
    fx -= 0.5f;
    fy -= 0.5f;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const float tx = fx - ix, ty = fy - iy;
    Pixel s;
    const Pixel q[4] = {src.At(ix, iy), src.At(ix + 1, iy), src.At(ix, iy + 1),
                        src.At(ix + 1, iy + 1)};
    const float wt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    for (int k = 0; k < 4; ++k) {
      s.r += q[k].r * wt[k];
      s.g += q[k].g * wt[k];
      s.b += q[k].b * wt[k];
      s.a += q[k].a * wt[k];
    }
    return s;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Pixel acc;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const Pixel s =
              sample(x0 + (x + (sx + 0.5f) / 4) * cw / w, y0 + (y + (sy + 0.5f) / 4) * ch / h);
          acc.r += s.r / 16;
          acc.g += s.g / 16;
          acc.b += s.b / 16;
          acc.a += s.a / 16;
        }
      }
      out.px[static_cast<std::size_t>(y) * w + x] = acc;
    }
  }
  return out;
}

// The whole art scaled to w x h (icons: their shape may stretch a little).
Art Fit(const Art& src, int w, int h) {
  return Scale(src, 0, 0, static_cast<float>(src.w), static_cast<float>(src.h), w, h);
}

// A part of the art with the aspect of w x h, placed by u and v (0 to 1), scaled to w x h.
Art Crop(const Art& src, int w, int h, float u, float v) {
  float cw = static_cast<float>(src.w), ch = cw * h / w;
  if (ch > src.h) {
    ch = static_cast<float>(src.h);
    cw = ch * w / h;
  }
  // Not the whole photo: a theme's wallpaper is a part of one.
  const float zoom = 0.6f + 0.4f * v;
  cw *= zoom;
  ch *= zoom;
  return Scale(src, (src.w - cw) * u, (src.h - ch) * (1 - v), cw, ch, w, h);
}

// The second art over the first, centred, at the given share of the first's size.
void Overlay(Art& base, const Art& icon, float share) {
  const int iw = std::max(1, static_cast<int>(base.w * share)),
            ih = std::max(1, static_cast<int>(base.h * share));
  const int side = std::min(iw, ih);
  const Art s = Fit(icon, side, side);
  const int ox = (base.w - side) / 2, oy = (base.h - side) / 2;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const Pixel t = s.px[static_cast<std::size_t>(y) * side + x];
      Pixel& b = base.px[static_cast<std::size_t>(y + oy) * base.w + x + ox];
      b = {t.r + b.r * (1 - t.a), t.g + b.g * (1 - t.a), t.b + b.b * (1 - t.a),
           t.a + b.a * (1 - t.a)};
    }
  }
}

PngPicture ToPicture(const Art& a, bool blackAndWhite) {
  PngPicture p;
  p.Reset(a.w, a.h);
  for (int y = 0; y < a.h; ++y) {
    for (int x = 0; x < a.w; ++x) {
      const Pixel s = a.px[static_cast<std::size_t>(y) * a.w + x];
      std::uint8_t* c = p.RgbRow(y) + 3 * x;
      if (blackAndWhite) {
        // Over white, darker than half: black.
        const float luma = 0.299f * s.r + 0.587f * s.g + 0.114f * s.b + (1 - s.a);
        const std::uint8_t v = luma < 0.5f ? 0 : 255;
        c[0] = c[1] = c[2] = v;
        p.AlphaRow(y)[x] = 255;
        continue;
      }
      const float al = s.a;
      auto channel = [al](float v) {
        return static_cast<std::uint8_t>(
            std::lround(std::clamp(al > 0 ? v / al : 0.0f, 0.0f, 1.0f) * 255));
      };
      c[0] = channel(s.r);
      c[1] = channel(s.g);
      c[2] = channel(s.b);
      p.AlphaRow(y)[x] = static_cast<std::uint8_t>(std::lround(std::clamp(al, 0.0f, 1.0f) * 255));
    }
  }
  return p;
}

std::vector<Art> LoadAll(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".png") paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Art> art;
  for (const fs::path& p : paths) art.push_back(Load(p));
  if (art.empty()) throw std::runtime_error("no PNG files in " + Utf8FromPath(folder));
  return art;
}

struct Target {
  std::uint32_t pack = 0;
  std::string file;
  int w = 0, h = 0;
  PictureKind kind = PictureKind::RlePalette;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s IMAGE DIR CORPUS COUNT\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<std::uint8_t> bytes = ReadFileLimited(argv[1], 1u << 28);
    auto image = std::make_unique<FirmwareImage>();
    image->LoadFromBuffer(bytes.data(), bytes.size());
    const ImageLayout layout = ReadImageLayout(*image);
    const fs::path dir = PathFromUtf8(argv[2]), corpus = PathFromUtf8(argv[3]);
    const std::size_t count = static_cast<std::size_t>(std::atoi(argv[4]));

    // Every picture that its PNG stands for (the last of its ID in its pack).
    std::vector<Target> targets;
    for (const auto& pack : layout.packs) {
      if (!pack || pack->name.empty()) continue;
      std::map<std::uint16_t, const PictureEntry*> last;
      for (const PictureEntry& e : pack->list.pictures) last[e.id] = &e;
      const std::string folder = PackFolderName(static_cast<int>(pack->index), pack->name);
      for (const auto& [id, e] : last) {
        const PictureHeader h = e->Header();
        const int w = static_cast<int>(h.width), ht = static_cast<int>(h.height);
        if (w <= 0 || ht <= 0) continue;
        targets.push_back({pack->index, folder + "/" + Hex(id, 4) + ".png", w, ht, h.kind});
      }
    }
    std::mt19937 rng(27);
    for (std::size_t k = targets.size(); k > 1; --k) std::swap(targets[k - 1], targets[rng() % k]);
    targets.resize(std::min(count, targets.size()));
    std::sort(targets.begin(), targets.end(),
              [](const Target& a, const Target& b) { return a.file < b.file; });

    const std::vector<Art> icons = LoadAll(corpus / "tango-32");
    const std::vector<Art> emoji = LoadAll(corpus / "emotes");
    const std::vector<Art> photos = LoadAll(corpus / "photos");
    const std::vector<Art> drawings = LoadAll(corpus / "drawings");
    std::map<std::string, int> made;
    for (const Target& t : targets) {
      const float u = static_cast<float>(rng() % 1000) / 999;
      const float v = static_cast<float>(rng() % 1000) / 999;
      const std::uint32_t pick = rng();
      Art art;
      bool bw = false;
      const bool small = std::max(t.w, t.h) <= 64;
      std::string what;
      if (t.kind == PictureKind::MonoBitmap) {
        bw = true;
        // Glyph-sized places: an icon drawn in black and white; the rest a drawing.
        if (pick % 3 == 0) {
          art = Fit(drawings[pick / 3 % drawings.size()], t.w, t.h);
          what = "drawing";
        } else {
          art = Fit(icons[pick / 3 % icons.size()], t.w, t.h);
          what = "b/w icon";
        }
      } else if (t.kind == PictureKind::TrueColour24 || !small) {
        art = Crop(photos[pick % photos.size()], t.w, t.h, u, v);
        what = "photo";
        if (t.kind != PictureKind::TrueColour24 && pick / 7 % 3 == 0) {
          Overlay(art, icons[pick / 21 % icons.size()], 0.4f);
          what = "photo with icon";
        }
      } else if (pick % 4 == 0) {
        art = Fit(emoji[pick / 4 % emoji.size()], t.w, t.h);
        what = "emoji";
      } else {
        art = Fit(icons[pick / 4 % icons.size()], t.w, t.h);
        what = "icon";
      }
      ToPicture(art, bw).SavePngFile(Utf8FromPath(dir / PathFromUtf8(t.file)));
      ++made[what];
    }
    std::printf("%zu pictures replaced by artwork:", targets.size());
    for (const auto& [what, n] : made) std::printf(" %d %s;", n, what.c_str());
    std::printf("\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
