// The two palette kinds: packed PixelValues, either run-length coded or as they stand.
#include <algorithm>
#include <array>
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
  std::uint32_t maxT = 0, maxP = 0, equal = 0;
  std::array<bool, 256> seen{};
  bool paletteOverflow = false;
  bool missingData = false;
  if (decodable) {
    PngPicture& pic = job.picture;
    const Palette& palette = job.palette;
    std::uint64_t k = 0;
    for (std::uint32_t y = 0; y < hd.height; ++y) {
      std::uint8_t* rgb = pic.RgbRow(static_cast<int>(y));
      std::uint8_t* alpha = pic.AlphaRow(static_cast<int>(y));
      for (std::uint32_t x = 0; x < hd.width; ++x, k += bpp) {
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
        const std::uint32_t pi = t >= 32 ? 0 : value >> t;
        const std::uint32_t ti = value & tMask;
        std::uint32_t colour = 0;
        if (pi < 256) {
          colour = palette[pi];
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
  const bool decodable = OpenFrame(job);
  job.result.report.push_back("Type : RLE");
  job.result.report.push_back("RLE block sz : 0x" + H2(job.result.header.rleBlockSize));
  DecodePalettePixels(job, true, decodable);
}

void DecodePackedPalette(Job& job) {
  const PictureHeader& hd = job.result.header;
  const bool decodable = OpenFrame(job);
  const std::uint64_t bytes =
      (static_cast<std::uint64_t>(hd.width) * hd.height * hd.BitsPerPixel() + 7) / 8;
  job.result.report.push_back("Type : Packed");
  job.result.report.push_back(
      "Pixel data sz : 0x" +
      Hex(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)), 2));
  DecodePalettePixels(job, false, decodable);
}

}  // namespace quill::decode
