// The two palette kinds: packed PixelValues, either run-length coded or as they stand.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/Text.h"
#include "decode/DecodeSteps.h"

namespace quill::decode {

namespace {

std::string H2(std::uint32_t v) {
  return Hex(v, 2);
}

// Expands the run-length stream at x into out until more than last bytes exist (or the
// buffer is full); returns the count of bytes produced.
std::size_t ExpandRleStream(const FirmwareImage& img, std::uint32_t x, std::uint32_t blockSize,
                            std::uint64_t last, std::uint8_t* out, std::size_t capacity) {
  std::size_t i = 0;
  std::uint8_t block[15];
  while (i <= last && i < capacity) {
    const std::uint8_t c = img.ReadU8(x++);
    if (c < 0x80) {
      const std::size_t n = static_cast<std::size_t>(c + 1) * blockSize;
      const std::size_t take = std::min(n, capacity - i);
      img.ReadBytes(x, out + i, take);
      x += static_cast<std::uint32_t>(n);
      i += take;
    } else {
      img.ReadBytes(x, block, blockSize);
      x += blockSize;
      std::size_t n = static_cast<std::size_t>(257 - c) * blockSize;
      n = std::min(n, capacity - i);
      if (blockSize == 1) {
        std::memset(out + i, block[0], n);
      } else {
        for (std::size_t k = 0; k < n; ++k) out[i + k] = block[k % blockSize];
      }
      i += n;
    }
  }
  return i;
}

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// How the packed values of a picture map to its pixels.
struct PixelFormat {
  std::uint32_t bpp;    // bits per value, P + T
  std::uint32_t t;      // T: the low bits that index the BrightTable
  std::uint32_t tMask;  // the index takes at most the low 8 of them
  const std::uint8_t* bright;
  const std::uint32_t* palette;

  std::uint32_t PaletteIndex(std::uint32_t value) const { return t >= 32 ? 0 : value >> t; }
  std::uint32_t AlphaIndex(std::uint32_t value) const { return value & tMask; }
  // Colour value in bits 0-23 and alpha in bits 24-31; an index of 256 or more is black.
  std::uint32_t Pixel(std::uint32_t value) const {
    const std::uint32_t pi = PaletteIndex(value);
    const std::uint32_t colour = pi < 256 ? palette[pi] & 0xFFFFFFu : 0;
    return colour | (static_cast<std::uint32_t>(bright[AlphaIndex(value)]) << 24);
  }
};

// The report's figures over the decoded values: the largest alpha and palette indices, and
// how many distinct alpha indices equal their palette index.
struct PixelStatistics {
  std::uint32_t maxT = 0, maxP = 0, equal = 0;
  bool paletteOverflow = false;
  std::array<bool, 256> seen{};

  void Add(const PixelFormat& f, std::uint32_t value) {
    const std::uint32_t pi = f.PaletteIndex(value), ti = f.AlphaIndex(value);
    if (ti > maxT) maxT = ti;
    if (pi > maxP) maxP = pi;
    if (pi >= 256) paletteOverflow = true;
    if (pi == ti && !seen[ti]) {
      seen[ti] = true;
      ++equal;
    }
  }
};

// The value of bpp bits at bit k of the buffer, most significant bit first.
inline std::uint32_t ValueAt(const std::uint8_t* buffer, std::uint64_t k, std::uint32_t bpp) {
  return static_cast<std::uint32_t>((LoadBigEndian64(buffer + (k >> 3)) << (k & 7)) >> (64 - bpp));
}

// Stores a pixel as Pixel gives it: colour bytes and alpha. With room, the colour goes as one
// 4-byte store whose fourth byte the next pixel overwrites.
inline void Put(std::uint8_t* rgb, std::uint8_t* alpha, std::uint32_t x, std::uint32_t px,
                bool room) {
  if (std::endian::native == std::endian::little && room) {
    std::memcpy(rgb + 3 * x, &px, 4);
  } else {
    rgb[3 * x] = static_cast<std::uint8_t>(px);
    rgb[3 * x + 1] = static_cast<std::uint8_t>(px >> 8);
    rgb[3 * x + 2] = static_cast<std::uint8_t>(px >> 16);
  }
  alpha[x] = static_cast<std::uint8_t>(px >> 24);
}

// Decodes the first available pixels, row by row, with pixel(value) (which may note the
// value); the pixels past them are transparent black.
template <class PixelOf>
void DecodeRows(std::uint32_t bpp, const std::uint8_t* buffer, std::uint64_t available,
                PngPicture& pic, PixelOf pixelOf) {
  const std::uint32_t w = static_cast<std::uint32_t>(pic.Width());
  const std::uint32_t h = static_cast<std::uint32_t>(pic.Height());
  std::uint64_t k = 0, left = available;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* rgb = pic.RgbRow(static_cast<int>(y));
    std::uint8_t* alpha = pic.AlphaRow(static_cast<int>(y));
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, w));
    left -= n;
    if (bpp == 0) {
      const std::uint32_t px = pixelOf(0);
      for (std::uint32_t x = 0; x < n; ++x) Put(rgb, alpha, x, px, false);
    } else if (n > 0) {
      std::uint32_t x = 0;
      for (; x + 1 < n; ++x, k += bpp) Put(rgb, alpha, x, pixelOf(ValueAt(buffer, k, bpp)), true);
      Put(rgb, alpha, x, pixelOf(ValueAt(buffer, k, bpp)), false);
      k += bpp;
    }
    if (n < w) {
      std::memset(rgb + 3 * static_cast<std::size_t>(n), 0, 3 * static_cast<std::size_t>(w - n));
      std::memset(alpha + n, 0, w - n);
    }
  }
}

// Up to this many bits a value, a picture with at least as many pixels as there are values
// is decoded through a table of every value's pixel, built once for the picture.
constexpr std::uint32_t MaxTableBits = 12;

void DecodeThroughTable(const PixelFormat& f, const std::uint8_t* buffer, std::uint64_t available,
                        PngPicture& pic, PixelStatistics& stats) {
  const std::uint32_t values = 1u << f.bpp;
  std::array<std::uint32_t, 1u << MaxTableBits> table;
  std::array<std::uint8_t, 1u << MaxTableBits> used{};
  for (std::uint32_t v = 0; v < values; ++v) table[v] = f.Pixel(v);
  std::uint32_t* const t = table.data();
  std::uint8_t* const u = used.data();
  DecodeRows(f.bpp, buffer, available, pic, [t, u](std::uint32_t v) {
    u[v] = 1;
    return t[v];
  });
  for (std::uint32_t v = 0; v < values; ++v) {
    if (used[v]) stats.Add(f, v);
  }
}

void DecodeDirectly(const PixelFormat& f, const std::uint8_t* buffer, std::uint64_t available,
                    PngPicture& pic, PixelStatistics& stats) {
  DecodeRows(f.bpp, buffer, available, pic, [&](std::uint32_t v) {
    stats.Add(f, v);
    return f.Pixel(v);
  });
}

// The shared part of both decoders, from the report's third line on.
void DecodePalettePixels(Job& job, bool rle, bool decodable) {
  const FirmwareImage& img = job.image;
  const PictureHeader& hd = job.result.header;
  auto& report = job.result.report;
  const std::uint32_t a = job.address;
  const std::uint32_t bpp = hd.BitsPerPixel();
  report.push_back("Bit per palette : 0x" + H2(hd.paletteBits));
  report.push_back("Bit per transparrent : 0x" + H2(hd.transparencyBits));
  report.push_back("Total bit per pixel : 0x" + H2(bpp));
  report.push_back("");
  report.push_back("Bright table sz :" + H2(hd.brightByte));

  std::array<std::uint8_t, 256> bright{};
  if (hd.HasBrightTable()) {
    img.ReadBytes(a + hd.brightTableOffset, bright.data(), hd.brightByte + 1u);
  } else {
    bright[0] = 255;
  }
  report.push_back("Palette sz:" + H2(hd.lastPaletteIndex));
  for (std::uint32_t k = 0; k <= hd.lastPaletteIndex; ++k) {
    job.palette[k] = img.ReadU24BE(a + hd.paletteOffset + 3 * k);
  }

  const std::uint64_t totalBits = static_cast<std::uint64_t>(hd.width) * hd.height * bpp;
  const std::uint64_t l = totalBits / 8;
  std::uint8_t* buffer = job.bits.Data();
  constexpr std::size_t Capacity = PixelBitBuffer::Size;
  std::size_t produced = 0;
  bool blockSizeOk = true;
  if (rle) {
    const std::uint32_t x = a + hd.pixelDataOffset;
    job.result.rleDataAddress = x;
    blockSizeOk = hd.rleBlockSize == 1 || hd.rleBlockSize == 2;
    if (decodable && hd.rleBlockSize != 0) {
      produced = ExpandRleStream(img, x, hd.rleBlockSize, l + 1, buffer, Capacity);
    }
  } else if (decodable) {
    produced = static_cast<std::size_t>(std::min<std::uint64_t>(l + 2, Capacity));
    img.ReadBytes(a + hd.pixelDataOffset, buffer, produced);
  }

  // A value whose bits all lie in produced bytes is decoded; the rest stay transparent black.
  const std::uint64_t availableBits = static_cast<std::uint64_t>(produced) * 8;
  const std::uint32_t t = hd.transparencyBits;
  const std::uint32_t tMask = t >= 8 ? 0xFFu : ((1u << t) - 1u);
  PixelStatistics stats;
  bool missingData = false;
  if (decodable) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(hd.width) * hd.height;
    const std::uint64_t available = bpp == 0 ? pixels : std::min(pixels, availableBits / bpp);
    missingData = available < pixels;
    const PixelFormat format{bpp, t, tMask, bright.data(), job.palette.data()};
    if (bpp <= MaxTableBits && (std::uint64_t{1} << bpp) <= pixels) {
      DecodeThroughTable(format, buffer, available, job.picture, stats);
    } else {
      DecodeDirectly(format, buffer, available, job.picture, stats);
    }
  }
  const std::uint32_t maxT = stats.maxT, maxP = stats.maxP, equal = stats.equal;
  const bool paletteOverflow = stats.paletteOverflow;
  ReportStatistics(job, maxT & 0xFFFF, maxP, equal);
  if (hd.width == 0 || hd.height == 0) ReportLimit(job, LimitEmpty, "width or height is 0");
  if (t > 8) {
    ReportLimit(job, LimitTransparencyBits,
                "more than 8 transparency bits; the index takes the low 8");
  }
  if (!blockSizeOk) {
    ReportLimit(job, LimitBlockSize, "RLE block size " + Dec(hd.rleBlockSize) + " is not 1 or 2");
  }
  if (missingData) {
    ReportLimit(job, LimitPixelDataBeyondBuffer,
                "pixel data larger than the " + Dec(PixelBitBuffer::Size) +
                    "-byte buffer; the pixels beyond it are left transparent");
  }
  if (paletteOverflow)
    ReportLimit(job, LimitPaletteIndex, "palette index of 256 or more; drawn black");
}

}  // namespace

void DecodeRlePalette(Job& job) {
  const bool decodable = OpenFrame(job, true);
  job.result.report.push_back("Type : RLE");
  job.result.report.push_back("RLE block sz : 0x" + H2(job.result.header.rleBlockSize));
  DecodePalettePixels(job, true, decodable);
}

void DecodePackedPalette(Job& job) {
  const PictureHeader& hd = job.result.header;
  const bool decodable = OpenFrame(job, true);
  const std::uint64_t bytes =
      (static_cast<std::uint64_t>(hd.width) * hd.height * hd.BitsPerPixel() + 7) / 8;
  job.result.report.push_back("Type : Packed");
  job.result.report.push_back(
      "Pixel data sz : 0x" +
      Hex(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)), 2));
  DecodePalettePixels(job, false, decodable);
}

}  // namespace quill::decode
