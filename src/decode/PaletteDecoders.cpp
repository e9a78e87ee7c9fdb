// The two palette kinds: packed PixelValues, either run-length coded or as they stand.
#include <algorithm>
#include <array>
#include <cstring>

#include "decode/DecoderFrame.h"
#include "decode/ShowPicture.h"
#include "session/Session.h"
#include "session/Text.h"

namespace quill {

namespace {

std::string H2(std::uint32_t v) {
  return Hex(v, 2);
}

// Expands the run-length stream at x into the pixel bit buffer until more than last bytes
// exist (or the buffer is full); returns the count of bytes produced.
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

struct PaletteHeader {
  std::uint32_t w, h, n, p, t, blockSize;
  std::uint32_t bPosition;  // where B stands, and the palette when T = 0
};

// The shared part of both decoders, from the report's third line on.
void DecodePalettePixels(Session& s, std::uint32_t a, const PaletteHeader& hd, bool rle,
                         bool decodable) {
  const FirmwareImage& img = s.image;
  const std::uint32_t bpp = hd.p + hd.t;
  s.memo6.push_back("Bit per palette : 0x" + H2(hd.p));
  s.memo6.push_back("Bit per transparrent : 0x" + H2(hd.t));
  s.memo6.push_back("Total bit per pixel : 0x" + H2(hd.p + hd.t));
  s.memo6.push_back("");
  const std::uint8_t bByte = img.ReadU8(hd.bPosition);
  s.memo6.push_back("Bright table sz :" + H2(bByte));

  std::array<std::uint8_t, 256> bright{};
  const std::uint32_t paletteStart = hd.t > 0 ? hd.bPosition + 1 : hd.bPosition;
  const std::uint32_t paletteBytes = 3 * (hd.n + 1);
  if (hd.t > 0) {
    img.ReadBytes(paletteStart + paletteBytes, bright.data(), bByte + 1u);
  } else {
    bright[0] = 255;
  }
  s.memo6.push_back("Palette sz:" + H2(hd.n));
  for (std::uint32_t k = 0; k <= hd.n; ++k) s.palette[k] = img.ReadU24BE(paletteStart + 3 * k);
  const std::uint32_t data = paletteStart + paletteBytes + (hd.t > 0 ? bByte + 1u : 0u);

  const std::uint64_t bits = static_cast<std::uint64_t>(hd.w) * hd.h * bpp;
  const std::uint64_t l = bits / 8;
  std::uint8_t* buffer = s.pixelBitBuffer.get();
  std::size_t produced = 0;
  bool blockSizeOk = true;
  if (rle) {
    const std::uint32_t x = *RleDataAddress(s, a);
    s.SetClipboardText(Hex(x, 8));
    blockSizeOk = hd.blockSize == 1 || hd.blockSize == 2;
    if (decodable && hd.blockSize != 0) {
      produced = ExpandRleStream(img, x, hd.blockSize, l + 1, buffer, PixelBitBufferSize);
    }
  } else if (decodable) {
    produced = static_cast<std::size_t>(std::min<std::uint64_t>(l + 2, PixelBitBufferSize));
    img.ReadBytes(data, buffer, produced);
  }

  // A value whose bits all lie in produced bytes is decoded; the rest stay transparent black.
  const std::uint64_t availableBits = static_cast<std::uint64_t>(produced) * 8;
  const std::uint32_t tMask = hd.t >= 8 ? 0xFFu : ((1u << hd.t) - 1u);
  std::uint32_t maxT = 0, maxP = 0, equal = 0;
  std::array<bool, 256> seen{};
  bool paletteOverflow = false;
  bool missingData = false;
  if (decodable) {
    PngPicture& pic = s.currentPicture;
    std::uint64_t k = 0;
    for (std::uint32_t y = 0; y < hd.h; ++y) {
      std::uint8_t* rgb = pic.RgbRow(static_cast<int>(y));
      std::uint8_t* alpha = pic.AlphaRow(static_cast<int>(y));
      for (std::uint32_t x = 0; x < hd.w; ++x, k += bpp) {
        if (k + bpp > availableBits) {
          missingData = true;
          rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = 0;
          alpha[x] = 0;
          continue;
        }
        std::uint32_t value = 0;
        if (bpp != 0) {
          value = static_cast<std::uint32_t>((LoadBigEndian64(buffer + (k >> 3)) << (k & 7)) >>
                                             (64 - bpp));
        }
        const std::uint32_t pi = hd.t >= 32 ? 0 : value >> hd.t;
        const std::uint32_t ti = value & tMask;
        std::uint32_t colour = 0;
        if (pi < 256) {
          colour = s.palette[pi];
        } else {
          paletteOverflow = true;
        }
        rgb[3 * x] = colour & 0xFF;
        rgb[3 * x + 1] = (colour >> 8) & 0xFF;
        rgb[3 * x + 2] = (colour >> 16) & 0xFF;
        alpha[x] = bright[ti];
        if (ti > maxT) maxT = ti;
        if (pi > maxP) maxP = pi;
        if (pi == ti && !seen[ti]) {
          seen[ti] = true;
          ++equal;
        }
      }
    }
  }
  ReportStatistics(s, maxT & 0xFFFF, maxP, equal);
  if (hd.w == 0 || hd.h == 0) ReportLimit(s, "width or height is 0");
  if (hd.t > 8) ReportLimit(s, "more than 8 transparency bits; the index takes the low 8");
  if (!blockSizeOk) ReportLimit(s, "RLE block size " + Dec(hd.blockSize) + " is not 1 or 2");
  if (missingData) {
    ReportLimit(s, "pixel data larger than the " + Dec(PixelBitBufferSize) +
                       "-byte buffer; the pixels beyond it are left transparent");
  }
  if (paletteOverflow) ReportLimit(s, "palette index of 256 or more; drawn black");
  CloseDecoderFrame(s);
}

}  // namespace

void DecodeRlePalette(Session& s, std::uint32_t a) {
  const FirmwareImage& img = s.image;
  PaletteHeader hd{};
  hd.w = img.ReadU16(a + 1);
  hd.h = img.ReadU16(a + 3);
  hd.n = img.ReadU8(a + 12);
  const bool decodable = OpenDecoderFrame(s, hd.w, hd.h);
  const std::uint8_t b11 = img.ReadU8(a + 11);
  hd.p = b11 & 0x0F;
  hd.t = img.ReadU8(a) >> 4;
  hd.blockSize = b11 >> 4;
  hd.bPosition = a + 13;
  s.memo6.push_back("Type : RLE");
  s.memo6.push_back("RLE block sz : 0x" + H2(hd.blockSize));
  DecodePalettePixels(s, a, hd, true, decodable);
}

void DecodePackedPalette(Session& s, std::uint32_t a) {
  const FirmwareImage& img = s.image;
  PaletteHeader hd{};
  hd.w = img.ReadU16(a + 1);
  hd.h = img.ReadU16(a + 3);
  hd.n = img.ReadU8(a + 11);
  const bool decodable = OpenDecoderFrame(s, hd.w, hd.h);
  const std::uint8_t k = img.ReadU8(a);
  hd.p = k & 0x0F;
  hd.t = k >> 4;
  hd.bPosition = a + 12;
  const std::uint64_t bytes = (static_cast<std::uint64_t>(hd.w) * hd.h * (hd.p + hd.t) + 7) / 8;
  s.memo6.push_back("Type : Packed");
  s.memo6.push_back(
      "Pixel data sz : 0x" +
      Hex(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)), 2));
  DecodePalettePixels(s, a, hd, false, decodable);
}

}  // namespace quill
