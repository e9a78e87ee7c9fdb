/*
 * Encodes drawn pixels in several firmware picture forms, writes them as packs and builds a small
 * demonstration image with a menu and matching texts. Drawing functions give an Rgba or a list of
 * bits; an encoder makes each one a byte vector; WritePack lays out a pack and returns the address
 * for the next. All writes to the image go through ImageWriter, which turns addresses into offsets
 * and grows the buffer. WritePackTable has to come after the packs, as it lists their addresses
 * and pads the end. The ids in BuildSampleLanguagePack must match those in WriteMenu.
 */
#include "SampleImage.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "export/Encoder.h"
#include "firmware/FirmwareImage.h"
#include "menu/MenuTree.h"
#include "picture/PngPicture.h"

namespace quill::sample {

// Translates an address to an index and makes room for n bytes there, filling new space with
// zeros. An address below base_ wraps to a very large offset, so the test against the upper limit
// usually catches it as well.
std::size_t ImageWriter::Offset(std::uint32_t address, std::size_t n) {
  std::uint32_t off = address - base_;
  if (off > FirmwareImage::MaxLoadBytes || off + n > FirmwareImage::MaxLoadBytes) {
    throw std::out_of_range("sample image write outside the image");
  }
  if (bytes_.size() < off + n) bytes_.resize(off + n, 0);
  return off;
}

void ImageWriter::U8(std::uint32_t a, std::uint8_t v) {
  bytes_[Offset(a, 1)] = v;
}
void ImageWriter::U16(std::uint32_t a, std::uint16_t v) {
  // One call covers the whole value, so nothing is stored if a part would lie outside. The low
  // byte goes first, as in U24 and U32.
  std::size_t o = Offset(a, 2);
  bytes_[o] = v & 0xFF;
  bytes_[o + 1] = v >> 8;
}
// The top byte of v is dropped without notice, so callers must check the range first, as WritePack
// does.
void ImageWriter::U24(std::uint32_t a, std::uint32_t v) {
  std::size_t o = Offset(a, 3);
  for (int k = 0; k < 3; ++k) bytes_[o + k] = (v >> (8 * k)) & 0xFF;
}
void ImageWriter::U32(std::uint32_t a, std::uint32_t v) {
  std::size_t o = Offset(a, 4);
  for (int k = 0; k < 4; ++k) bytes_[o + k] = (v >> (8 * k)) & 0xFF;
}
void ImageWriter::Bytes(std::uint32_t a, const std::uint8_t* data, std::size_t n) {
  // An empty write returns early: its address is not checked and the image does not grow.
  if (n == 0) return;
  std::copy(data, data + n, bytes_.begin() + static_cast<std::ptrdiff_t>(Offset(a, n)));
}
// A closing zero is written too, so the text takes size + 1 bytes: "BOOTprg" at 0x80 fills exactly
// the 8 bytes up to 0x88.
void ImageWriter::String(std::uint32_t a, const std::string& text) {
  Bytes(a, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  U8(a + static_cast<std::uint32_t>(text.size()), 0);
}

void Rgba::Set(int x, int y, std::uint32_t rgb, std::uint8_t a) {
  // An Rgba may start with only its size set; the first Set allocates the pixels, all transparent.
  // x and y are not checked and must lie inside the picture.
  if (pixels.size() != static_cast<std::size_t>(width) * height * 4) {
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  }
  std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  // Red is in the low byte of rgb, the order Colour packs, and comes first in pixels.
  p[0] = rgb & 0xFF;
  p[1] = (rgb >> 8) & 0xFF;
  p[2] = (rgb >> 16) & 0xFF;
  p[3] = a;
}

namespace {

// The number of bits needed to write x: 5 gives 3, and 0 gives 0, which is why callers raise the
// result to at least 1.
int Bits(std::uint32_t x) {
  int n = 0;
  for (; x != 0; x >>= 1) ++n;
  return n;
}

// Channels are clamped, so drawing code may overshoot. Colour(255, 200, 40) is 0x28C8FF, with red
// lowest.
std::uint32_t Colour(int r, int g, int b) {
  auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return c(r) | (c(g) << 8) | (c(b) << 16);
}

PngPicture ToPicture(const Rgba& in) {
  Bitmap bitmap;
  bitmap.Resize(in.width, in.height);
  PngPicture pic;
  pic.AssignFromBitmap(bitmap);
  // Alpha is added before the loop, which writes through AlphaRow.
  pic.AddAlpha();
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const std::uint8_t* p = in.pixels.data() + (static_cast<std::size_t>(y) * in.width + x) * 4;
      pic.SetPixelColour(x, y, Colour(p[0], p[1], p[2]));
      pic.AlphaRow(y)[x] = p[3];
    }
  }
  return pic;
}

// Palette and alpha lists in order of first appearance, alpha 0 first, and the PixelValues.
struct Indexed {
  std::vector<std::uint32_t> colours;
  // Index 0 belongs to alpha 0 even if no pixel is transparent, so a fully opaque picture still
  // lists two values, 0 and 255.
  std::vector<std::uint8_t> alphas{0};
  std::vector<std::uint32_t> paletteIndex, alphaIndex;
};

Indexed IndexPicture(const Rgba& in) {
  Indexed r;
  std::map<std::uint32_t, std::uint32_t> cIndex;
  std::map<std::uint8_t, std::uint32_t> aIndex{{0, 0}};
  for (int i = 0; i < in.width * in.height; ++i) {
    const std::uint8_t* p = in.pixels.data() + static_cast<std::size_t>(i) * 4;
    std::uint32_t c = Colour(p[0], p[1], p[2]);
    // emplace offers the next free index and keeps the old one if the colour is known. Pixels red,
    // blue, red give the colours red, blue and the indices 0, 1, 0. Alpha works the same way, with
    // 0 already entered.
    auto [it, added] = cIndex.emplace(c, static_cast<std::uint32_t>(r.colours.size()));
    if (added) r.colours.push_back(c);
    auto [at, aAdded] = aIndex.emplace(p[3], static_cast<std::uint32_t>(r.alphas.size()));
    if (aAdded) r.alphas.push_back(p[3]);
    r.paletteIndex.push_back(it->second);
    r.alphaIndex.push_back(at->second);
  }
  // The encoders store the number of colours less one in a single byte, so 256 is the most they
  // can express.
  if (r.colours.size() > 256) throw std::logic_error("sample picture with over 256 colours");
  return r;
}

std::vector<std::uint8_t> PackBits(const Indexed& ix, int p, int t) {
  // The bits are rounded up to whole bytes, and two zero bytes follow: three pixels of 3 bits take
  // 2 + 2 bytes.
  std::vector<std::uint8_t> out((ix.paletteIndex.size() * (p + t) + 7) / 8 + 2, 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < ix.paletteIndex.size(); ++i) {
    // Palette index above, alpha index below, written from the highest bit down with no gap
    // between pixels. With p = 2 and t = 1, the pixel (2, 1) is 101 and the next, (1, 0), is 010,
    // so the first byte begins 101010. With t = 0 the alpha indices are not used.
    std::uint32_t v = (ix.paletteIndex[i] << t) | (t > 0 ? ix.alphaIndex[i] : 0);
    for (int b = p + t - 1; b >= 0; --b, ++k) {
      if ((v >> b) & 1) out[k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
    }
  }
  return out;
}

// Replaces the contents of o with 11 bytes, so it must come before anything is appended. Width and
// height appear twice, each with the low byte first, and fit up to 65,535.
void PutHeader(std::vector<std::uint8_t>& o, std::uint8_t kind, int w, int h) {
  o = {kind,
       static_cast<std::uint8_t>(w & 0xFF),
       static_cast<std::uint8_t>(w >> 8),
       static_cast<std::uint8_t>(h & 0xFF),
       static_cast<std::uint8_t>(h >> 8),
       0,
       0,
       static_cast<std::uint8_t>(w & 0xFF),
       static_cast<std::uint8_t>(w >> 8),
       static_cast<std::uint8_t>(h & 0xFF),
       static_cast<std::uint8_t>(h >> 8)};
}

void PutPalette(std::vector<std::uint8_t>& o, const std::vector<std::uint32_t>& colours) {
  for (std::uint32_t c : colours) {
    // Blue goes first here, the reverse of the order in pixels: 0x28C8FF is stored as 28, C8, FF.
    o.push_back(static_cast<std::uint8_t>(c >> 16));
    o.push_back(static_cast<std::uint8_t>(c >> 8));
    o.push_back(static_cast<std::uint8_t>(c));
  }
}

}  // namespace

std::vector<std::uint8_t> MonoPicture(int w, int h, const std::vector<bool>& black, bool iconPack) {
  // Width and height get one byte each, so neither may exceed 255. In an icon pack the header is
  // one byte longer, and iconPack must agree with the pack the picture goes into.
  std::vector<std::uint8_t> o{0, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h), 0, 0,
                              0};
  if (iconPack) o.push_back(0);
  std::vector<std::uint8_t> bits((w * h + 7) / 8, 0);
  for (int n = 0; n < w * h; ++n) {
    // Here the first pixel takes the lowest bit, unlike in PackBits: pixel 10 is bit 2 of byte 1.
    // Rows are not padded, so a digit of 5 x 7 needs 35 bits, or 5 bytes.
    if (black[static_cast<std::size_t>(n)]) bits[n / 8] |= static_cast<std::uint8_t>(1 << (n % 8));
  }
  o.insert(o.end(), bits.begin(), bits.end());
  return o;
}

std::vector<std::uint8_t> TrueColourPicture(const Rgba& in) {
  std::vector<std::uint8_t> o;
  PutHeader(o, 0x0F, in.width, in.height);
  // Three bytes a pixel, blue first, and no alpha: a picture of 48 x 40 takes 11 + 5,760 bytes.
  // Transparency in the input is lost.
  for (int i = 0; i < in.width * in.height; ++i) {
    const std::uint8_t* p = in.pixels.data() + static_cast<std::size_t>(i) * 4;
    o.push_back(p[2]);
    o.push_back(p[1]);
    o.push_back(p[0]);
  }
  return o;
}

std::vector<std::uint8_t> RlePicture(const Rgba& in) {
  return EncodeRlePicture(ToPicture(in)).bytes;
}

std::vector<std::uint8_t> PackedPicture(const Rgba& in, bool withAlpha) {
  Indexed ix = IndexPicture(in);
  // A picture of one colour would need 0 bits, so at least 1 is used. The picture must have a
  // pixel, as the count less one is taken.
  const int p = std::max(1, Bits(static_cast<std::uint32_t>(ix.colours.size() - 1)));
  const int t = withAlpha ? std::max(1, Bits(static_cast<std::uint32_t>(ix.alphas.size() - 1))) : 0;
  std::vector<std::uint8_t> o;
  // The kind byte holds both widths, alpha in the upper half. Diamond(32) has four colours and two
  // alphas, so p = 2, t = 1 and the byte is 0x12. p is at most 8, which keeps this apart from the
  // kinds 0x0E and 0x0F used elsewhere here.
  PutHeader(o, static_cast<std::uint8_t>(t * 16 + p), in.width, in.height);
  o.push_back(static_cast<std::uint8_t>(ix.colours.size() - 1));
  if (t > 0) o.push_back(static_cast<std::uint8_t>(ix.alphas.size() - 1));
  // The order is fixed: the counts, the palette, the alpha values, then the packed indices.
  // Without alpha, both its count and its list are left out.
  PutPalette(o, ix.colours);
  if (t > 0) o.insert(o.end(), ix.alphas.begin(), ix.alphas.end());
  std::vector<std::uint8_t> packed = PackBits(ix, p, t);
  o.insert(o.end(), packed.begin(), packed.end());
  return o;
}

std::vector<std::uint8_t> OpaqueRlePicture(const Rgba& in) {
  Indexed ix = IndexPicture(in);
  const int p = std::max(1, Bits(static_cast<std::uint32_t>(ix.colours.size() - 1)));
  std::vector<std::uint8_t> o;
  PutHeader(o, 0x0E, in.width, in.height);
  o.push_back(static_cast<std::uint8_t>(0x10 + p));
  o.push_back(static_cast<std::uint8_t>(ix.colours.size() - 1));
  PutPalette(o, ix.colours);
  std::vector<std::uint8_t> packed = PackBits(ix, p, 0);
  // The packed bytes are stored as they are, in groups of up to 128, each led by its length less
  // one; no repeats are sought. 300 bytes would become groups led by 127, 127 and 43. A button of
  // 40 x 16 in two colours packs to 82 bytes, one group led by 81.
  for (std::size_t i = 0; i < packed.size(); i += 128) {
    std::size_t n = std::min<std::size_t>(128, packed.size() - i);
    o.push_back(static_cast<std::uint8_t>(n - 1));
    o.insert(o.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
             packed.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return o;
}

// r should be a multiple of 4. The layout is a short head with the name, a descriptor at the next
// multiple of 4, a table of ids, a table of offsets, then the pictures. The result is the first
// address free for another pack.
std::uint32_t WritePack(ImageWriter& w, std::uint32_t r, const Pack& pack) {
  w.String(r, "QPK");
  w.U32(r + 4, 1);
  w.U32(r + 8, 0);
  w.String(r + 12, pack.name);
  // Rounds up past the name and its closing zero. For "ICON_16BIT_V2", 12 + 13 + 1 = 26, so m is r
  // + 28.
  std::uint32_t m = (r + 12 + static_cast<std::uint32_t>(pack.name.size()) + 1 + 3) & ~3u;
  for (std::uint32_t a = r; a < m; a += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
      v |= static_cast<std::uint32_t>(w.Data()[a - w.Base() + k]) << (8 * k);
    // The descriptor begins with the word 72, so no aligned word before it may have that value. 72
    // is also the letter H: the name "GRAPH" puts its H at r + 16 with zeros after it, which reads
    // as 72 and is refused.
    if (v == 72) throw std::logic_error("pack name holds the descriptor marker");
  }
  // One entry more than there are pictures: the last offset marks where the final picture ends, so
  // sizes can be found by subtraction.
  const std::uint32_t n = static_cast<std::uint32_t>(pack.pictures.size()) + 1;
  w.U32(m, 72);
  w.U32(m + 4, n);
  const std::uint32_t tables = m + 24;
  // Each entry takes 5 bytes, 2 for the id and 3 for the offset, in two separate tables. Five
  // pictures make 6 entries, or 30 bytes, rounded up to 32.
  const std::uint32_t data = (tables + 5 * n + 3) & ~3u;
  // Stored relative to the start of the pack, not as an address.
  w.U32(m + 20, data - r);
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    w.U16(tables + 2 * i, static_cast<std::uint16_t>(pack.firstId + i));
    // Tested before the write, since U24 would cut a larger offset short and point to the wrong
    // picture.
    if (offset > 0xFFFFFFu) throw std::length_error("pack data beyond its 24-bit offsets");
    w.U24(tables + 2 * n + 3 * i, offset);
    if (i + 1 < n) {
      const auto& pic = pack.pictures[i];
      w.Bytes(data + offset, pic);
      // Pictures start at multiples of 4, so the difference of two offsets may include up to 3
      // bytes of padding.
      offset += (static_cast<std::uint32_t>(pic.size()) + 3) & ~3u;
    }
  }
  // Room for the groups a run-length decode reads past the last picture.
  w.U32(data + offset, 0);
  return (data + offset + 64) & ~3u;
}

namespace {

// ---- Pictures drawn by the program ----

Rgba Gradient(int w, int h) {
  // Red grows to the right and green downwards, both from 0 to 255; the lower bound of 1 avoids
  // dividing by zero for a single column or row. At 48 x 40 this gives 1,920 colours, too many for
  // a palette, so it is encoded in true colour.
  Rgba r{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      r.Set(x, y, Colour(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 160), 255);
  return r;
}

Rgba Sunset(int w, int h) {
  Rgba r{w, h, {}};
  const double cx = w / 2.0, cy = h * 0.62, radius = h * 0.28;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Eight bands from dark blue to orange, the last (222, 128, 50). With the two colours of the
      // sun that makes at most ten, and the alphas are 0, 160 and 255.
      int band = y * 8 / h;
      std::uint32_t c = Colour(40 + band * 26, 30 + band * 14, 120 - band * 10);
      std::uint8_t a = 255;
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (d < radius)
        c = Colour(255, 200, 40);
      else if (d < radius + 2)
        c = Colour(255, 150, 40), a = 160;
      // Comes last so that it overrides the alpha chosen above; the colour stays that of the band
      // and adds nothing to the palette.
      if ((x < 4 || x >= w - 4) && (y < 4 || y >= h - 4)) a = 0;  // clipped corners
      r.Set(x, y, c, a);
    }
  }
  return r;
}

Rgba Diamond(int size) {
  Rgba r{size, size, {}};
  const int c = size / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Distance counted in steps along rows and columns, which makes the outline a diamond. The
      // border is the outermost 3 steps, and the inside has diagonal stripes 2 pixels wide.
      int d = std::abs(x - c) + std::abs(y - c);
      if (d > c)
        r.Set(x, y, 0, 0);
      else if (d > c - 3)
        r.Set(x, y, Colour(20, 60, 200), 255);
      else
        r.Set(x, y, (x + y) % 4 < 2 ? Colour(90, 170, 255) : Colour(200, 230, 255), 255);
    }
  }
  return r;
}

Rgba Heart(int size) {
  Rgba r{size, size, {}};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Pixel centres map to about -1.2..1.2, with v turned over because rows count downwards. The
      // curve is zero on the outline and negative inside: the middle, u = v = 0, gives -1. The
      // thin strip up to 0.08 gets an alpha of 96 as a soft rim.
      double u = (x + 0.5) / size * 2.4 - 1.2, v = 1.1 - (y + 0.5) / size * 2.3;
      double f = std::pow(u * u + v * v - 1, 3) - u * u * v * v * v;
      if (f <= 0)
        r.Set(x, y, Colour(220, 30, 60), 255);
      else if (f < 0.08)
        r.Set(x, y, Colour(220, 30, 60), 96);
      else
        r.Set(x, y, 0, 0);
    }
  }
  return r;
}

Rgba Ball(int size, int levels) {
  Rgba r{size, size, {}};
  const double c = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double d = std::hypot(x + 0.5 - c, y + 0.5 - c) / c;
      if (d > 1) {
        r.Set(x, y, 0, 0);
        continue;
      }
      // The level changes with every pixel along a row, so the ball offers hardly any runs to a
      // run-length encoder. Blue falls by 1 per level, which keeps levels distinct even where red
      // is clamped: level 150 gives (255, 230, 50).
      int level = static_cast<int>((x + y * size) % levels);
      r.Set(x, y, Colour(40 + level * 2, 80 + level, 200 - level), 255);
    }
  }
  return r;
}

Rgba Button(int w, int h, std::uint32_t face) {
  Rgba r{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      r.Set(x, y, (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? Colour(30, 30, 30) : face, 255);
  return r;
}

std::vector<bool> MonoShape(int w, int h, int shape) {
  std::vector<bool> b(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool on = false;
      switch (shape) {
        case 0:  // arrow
          // A shaft four rows high, then a head that narrows to a point. At 24 x 16 the head
          // starts at x = 16 with rows 1 to 15 and ends at x = 23 with row 8 alone.
          on = (y >= h / 2 - 2 && y <= h / 2 + 1 && x < w - h / 2) ||
               (x >= w - h / 2 && std::abs(y - h / 2) <= w - 1 - x);
          break;
        case 1:  // checker
          on = ((x / 2) + (y / 2)) % 2 == 0;
          break;
        case 2:  // frame
          on = x == 0 || y == 0 || x == w - 1 || y == h - 1 || x == y;
          break;
        default: {  // smiley
          double d = std::hypot(x - (w - 1) / 2.0, y - (h - 1) / 2.0);
          // A ring one pixel inside the width, two single-pixel eyes and a straight mouth. At 16 x
          // 16 the eyes are in row 5 and the mouth is in row 11.
          on = std::abs(d - w / 2.0 + 1) < 0.8 ||
               ((y == h / 3) && (x == w / 3 || x == 2 * w / 3)) ||
               (y == 2 * h / 3 + 1 && x > w / 4 && x < 3 * w / 4);
        }
      }
      b[static_cast<std::size_t>(y * w + x)] = on;
    }
  }
  return b;
}

std::vector<bool> Digit(int d) {
  static const char* const Glyphs[10][7] = {
      {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
      {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
      {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
      {"####.", "....#", "....#", ".###.", "....#", "....#", "####."},
      {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
      {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
      {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."},
      {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
      {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
      {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}};
  // d must be from 0 to 9. The result holds 35 values row by row, matching the 5 x 7 given to
  // MonoPicture.
  std::vector<bool> b;
  for (const char* row : Glyphs[d])
    for (int x = 0; x < 5; ++x) b.push_back(row[x] == '#');
  return b;
}

struct MenuItem {
  std::uint8_t flag, type;
  std::uint32_t nameId;
  std::vector<int> children;  // indices into the item table
  std::uint32_t inform = NoTextId, extra = NoTextId, unknown = NoTextId;
  std::uint16_t icon = 0xFFFF, selIcon = 0xFFFF, unk = 0;
};

void WriteMenu(ImageWriter& w) {
  // Items by index; 0..4 form the main list.
  std::vector<MenuItem> items = {
      {1, 1, 0x0100, {5, 6, 7}},                                                  // 0 Messages
      {1, 5, 0x0200, {9, 10}, 0x0201, NoTextId, NoTextId, 0x0A3B, 0x0A3C, 0x12},  // 1 Settings
      {1, 1, NoTextId, {12}},                                                     // 2 nameless
      {2, 6, 0x0300, {}, 0x0301, 0x0302, 0x0303, 0x0030, 0x0031},                 // 3 Games
      {0, 3, 0x0400, {}},                                                         // 4 Organizer
      {0, 6, 0x0110, {}, NoTextId, NoTextId, NoTextId, 0x0011, 0xFFFF},           // 5 Inbox
      {0, 6, 0x0111, {}, 0x0112, NoTextId},                                       // 6 Outbox
      {1, 2, 0x0120, {8}, 0x0121},                                                // 7 Templates
      {0, 6, 0x0122, {}},                                                         // 8 Greeting
      {1, 8, 0x0210, {11}, NoTextId, 0x0211, NoTextId, 0xFFFF, 0x0B01},           // 9 Sound
      {0, 6, 0x0220, {}, 0x0221, 0x0222},                                         // 10 Display
      {0, 6, 0x0212, {}},                                                         // 11 Volume
      {0, 6, 0x0500, {}},                                                         // 12 Extras
  };
  // Records are 48 bytes apart, so the 13 items end at offset 0x270, well before the child lists
  // 0x1000 further on.
  const std::uint32_t records = 0x440FD000u;
  const std::uint32_t lists = 0x440FE000u;
  auto recordAt = [&](int i) { return records + 48u * static_cast<std::uint32_t>(i); };
  std::uint32_t nextList = lists;
  std::vector<std::uint32_t> listOf(items.size(), 0);
  // Lists are placed first, because a record needs the address of its own list. Each is a run of
  // record addresses closed by a zero: item 0 has three children and takes 16 bytes, so the list
  // of item 1 starts at 0x440FE010. Items without children keep 0.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].children.empty()) continue;
    listOf[i] = nextList;
    for (std::size_t c = 0; c < items[i].children.size(); ++c)
      w.U32(nextList + 4 * static_cast<std::uint32_t>(c), recordAt(items[i].children[c]));
    w.U32(nextList + 4 * static_cast<std::uint32_t>(items[i].children.size()), 0);
    nextList += 4 * static_cast<std::uint32_t>(items[i].children.size() + 1);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& it = items[i];
    const std::uint32_t r = recordAt(static_cast<int>(i));
    w.U8(r, it.flag);
    w.U8(r + 1, it.type);
    w.U32(r + 8, 0x0040 + static_cast<std::uint32_t>(i));
    w.U32(r + 12, it.nameId);
    w.U32(r + 16, it.unknown);
    w.U32(r + 20, 0xA0B00000u + 0x100u * static_cast<std::uint32_t>(i));
    // The meaning of the words from +24 on depends on the type; the child list sits at +24, +28,
    // +36 or +44. Types 3 and 6 write no list, so children given to such an item would not be
    // linked from it.
    switch (it.type) {
      case 1:
        w.U32(r + 24, listOf[i]);
        break;
      case 2:
        w.U32(r + 24, it.inform);
        w.U32(r + 28, listOf[i]);
        break;
      case 5:
        w.U32(r + 24, it.inform);
        w.U16(r + 28, it.icon);
        w.U16(r + 30, it.unk);
        w.U16(r + 32, it.selIcon);
        w.U32(r + 36, listOf[i]);
        break;
      case 6:
        w.U32(r + 24, it.inform);
        w.U16(r + 28, it.icon);
        w.U16(r + 32, it.selIcon);
        w.U32(r + 36, it.extra);
        break;
      case 8:
        w.U16(r + 32, it.selIcon);
        w.U32(r + 36, it.extra);
        w.U32(r + 44, listOf[i]);
        break;
      default:
        break;
    }
  }
  // The first five items are the top level, in table order; the zero at +20 closes the list.
  for (int i = 0; i < 5; ++i) w.U32(MainMenuList + 4 * static_cast<std::uint32_t>(i), recordAt(i));
  w.U32(MainMenuList + 20, 0);
}

}  // namespace

void WritePackTable(ImageWriter& w, const std::vector<std::uint32_t>& descriptors) {
  // The table needs its descriptors in the order the packs were written. The last entry carries 6
  // where the others carry 1, and the count follows directly after it.
  const std::uint32_t table = SampleBase + 0x1000;
  const std::uint32_t count = static_cast<std::uint32_t>(descriptors.size());
  for (std::uint32_t j = 0; j < count; ++j) {
    w.U32(table + 12 * j, descriptors[j]);
    w.U32(table + 12 * j + 4, j + 1 == count ? 6 : 1);
    w.U32(table + 12 * j + 8, 0);
  }
  w.U32(table + 12 * count, count);
  // The image ends on a whole 64 KiB, as flash dumps do.
  std::vector<std::uint8_t>& data = w.Data();
  // A size of 0x100001 becomes 0x110000, while an exact multiple stays as it is. Packs written
  // after this would leave the end unpadded again.
  data.resize((data.size() + 0xFFFF) & ~static_cast<std::size_t>(0xFFFF), 0);
}

std::vector<std::uint8_t> BuildSampleImage(const SampleOptions& options) {
  // The erased fill below ends at ErasedEnd, so it cannot reach the main menu list.
  static_assert(ErasedEnd < MainMenuList);
  ImageWriter w(SampleBase, 0x100000);
  w.U32(SampleBase + 0x24, 0x4400ABCDu);
  w.String(SampleBase + 0x40, "Quillrake demonstration flash image");
  w.String(SampleBase + 0x80, "BOOTprg");
  w.String(SampleBase + 0x88, "QR-7 Demo Firmware 0.7");

  std::vector<Pack> packs;
  {
    Pack p{"WALLPAPERS", 0x0100, {}};
    p.pictures.push_back(TrueColourPicture(Gradient(48, 40)));
    p.pictures.push_back(RlePicture(Sunset(64, 48)));
    p.pictures.push_back(PackedPicture(Diamond(32), true));
    p.pictures.push_back(MonoPicture(24, 16, MonoShape(24, 16, 0), false));
    p.pictures.push_back(TrueColourPicture(Gradient(176, 220)));
    packs.push_back(p);
  }
  {
    // In this function, mono pictures get the longer header exactly in the packs whose names begin
    // with ICON.
    Pack p{"ICON_16BIT_V2", 0x0200, {}};
    p.pictures.push_back(RlePicture(Heart(16)));
    p.pictures.push_back(RlePicture(Ball(24, 100)));
    p.pictures.push_back(PackedPicture(Diamond(16), false));
    p.pictures.push_back(MonoPicture(16, 16, MonoShape(16, 16, 3), true));
    p.pictures.push_back(OpaqueRlePicture(Button(20, 12, Colour(250, 220, 120))));
    packs.push_back(p);
  }
  {
    Pack p{"ICON_MONO", 0x0300, {}};
    p.pictures.push_back(MonoPicture(8, 8, MonoShape(8, 8, 1), true));
    p.pictures.push_back(MonoPicture(12, 12, MonoShape(12, 12, 2), true));
    packs.push_back(p);
  }
  {
    Pack p{"FONT_DIGITS", 0x0400, {}};
    for (int d = 0; d < 10; ++d) p.pictures.push_back(MonoPicture(5, 7, Digit(d), false));
    packs.push_back(p);
  }
  {
    Pack p{"SOFTKEYS", 0x0500, {}};
    p.pictures.push_back(OpaqueRlePicture(Button(40, 16, Colour(200, 200, 210))));
    p.pictures.push_back(PackedPicture(Button(40, 16, Colour(120, 200, 120)), false));
    p.pictures.push_back(RlePicture(Heart(32)));
    packs.push_back(p);
  }
  std::uint32_t next = SampleBase + 0x2000;
  std::vector<std::uint32_t> descriptors;
  for (const Pack& p : packs) {
    descriptors.push_back(next);
    next = WritePack(w, next, p);
  }
  // The remaining space is computed as ErasedEnd - next in unsigned numbers, which would wrap to a
  // huge length if the packs had passed the end.
  if (next >= ErasedEnd) throw std::logic_error("sample packs reach the erased space's end");
  // Erased flash (0xFF) above the pictures, where a changed picture can move.
  w.Bytes(next, std::vector<std::uint8_t>(ErasedEnd - next, 0xFF));
  WriteMenu(w);

  // The optional packs start 1 MiB into the image, so asking for them moves neither the fixed
  // packs nor the menu.
  next = SampleBase + 0x100000;
  if (options.listPictures > 0) {
    // Ids start at 0x1000 and the export pack's at 0x2000, so up to 4,095 pictures here keep the
    // two apart.
    Pack p{"BENCH_LIST", 0x1000, {}};
    for (int i = 0; i < options.listPictures; ++i)
      p.pictures.push_back(MonoPicture(8, 8, MonoShape(8, 8, i % 4), false));
    descriptors.push_back(next);
    next = WritePack(w, next, p);
  }
  if (options.exportPictures > 0) {
    Pack p{"BENCH_EXPORT", 0x2000, {}};
    for (int i = 0; i < options.exportPictures; ++i) {
      // Takes turns between four encodings, so each run of four pictures exercises all of them at
      // about screen size.
      switch (i % 4) {
        case 0:
          p.pictures.push_back(TrueColourPicture(Gradient(176, 220)));
          break;
        case 1:
          p.pictures.push_back(RlePicture(Ball(176, 200)));
          break;
        case 2:
          p.pictures.push_back(PackedPicture(Sunset(176, 220), true));
          break;
        default:
          p.pictures.push_back(MonoPicture(176, 220, MonoShape(176, 220, i % 3), false));
      }
    }
    descriptors.push_back(next);
    next = WritePack(w, next, p);
  }

  WritePackTable(w, descriptors);
  std::vector<std::uint8_t>& data = w.Data();
  return data;
}

std::string BuildSampleLanguagePack() {
  // These ids are the ones WriteMenu gives its items. A new id there needs an entry here to have a
  // text.
  static const std::pair<int, const char*> Texts[] = {{0x0100, "Messages"},
                                                      {0x0110, "Inbox"},
                                                      {0x0111, "Outbox"},
                                                      {0x0112, "Not while sending"},
                                                      {0x0120, "Templates"},
                                                      {0x0121, "Ready-made texts"},
                                                      {0x0122, "Greeting"},
                                                      {0x0200, "Settings"},
                                                      {0x0201, "Phone settings"},
                                                      {0x0210, "Sound"},
                                                      {0x0211, "Ring tones"},
                                                      {0x0212, "Volume"},
                                                      {0x0220, "Display"},
                                                      {0x0221, "Brightness and theme"},
                                                      {0x0222, "Locked by operator"},
                                                      {0x0300, "Games"},
                                                      {0x0301, "Play a game"},
                                                      {0x0302, "No games installed"},
                                                      {0x0303, "Fun"},
                                                      {0x0400, "Organizer"},
                                                      {0x0500, "Extras"}};
  std::string out;
  char line[16];
  for (const auto& [id, text] : Texts) {
    // An id of four hex digits makes 8 characters and a closing zero, which fits the 16 bytes of
    // line. The text is appended separately, so its length is not limited by that buffer.
    std::snprintf(line, sizeof line, "0x%04X: ", id);
    out += line;
    out += text;
    out += "\r\n";
  }
  return out;
}

}  // namespace quill::sample
