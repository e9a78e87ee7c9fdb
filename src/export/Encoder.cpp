#include "export/Encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/Error.h"
#include "base/Text.h"
#include "picture/PngPicture.h"

namespace quill {

namespace {

// Colour value to ColourList index, in a fixed open-addressing table: the same answer as a
// search of the list, without its cost.
class ColourIndex {
 public:
  ColourIndex() { keys_.fill(Empty); }
  // Returns the index of v, adding it when new; -1 when a 257th colour would be added.
  int Find(std::uint32_t v, std::uint32_t* list, int& count) {
    std::uint32_t slot = (v * 2654435761u) >> 22;
    for (;;) {
      if (keys_[slot] == v) return values_[slot];
      if (keys_[slot] == Empty) {
        if (count == 256) return -1;
        keys_[slot] = v;
        values_[slot] = static_cast<std::int16_t>(count);
        list[count] = v;
        return count++;
      }
      slot = (slot + 1) & (Slots - 1);
    }
  }
  int Lookup(std::uint32_t v) const {
    std::uint32_t slot = (v * 2654435761u) >> 22;
    while (keys_[slot] != v) slot = (slot + 1) & (Slots - 1);
    return values_[slot];
  }

 private:
  static constexpr std::uint32_t Slots = 1024;
  static constexpr std::uint32_t Empty = 0xFFFFFFFFu;  // never a colour value
  std::array<std::uint32_t, Slots> keys_;
  std::array<std::int16_t, Slots> values_{};
};

int Bits(std::uint32_t x) {
  int n = 0;
  while (x != 0) {
    ++n;
    x >>= 1;
  }
  return n;
}

struct Emitter {
  std::vector<std::uint8_t>& out;
  bool overflow = false;
  void Put(std::uint8_t b) {
    if (out.size() < EncodedPictureSize) {
      out.push_back(b);
    } else {
      overflow = true;
    }
  }
};

}  // namespace

EncodedPicture EncodeRlePicture(const PngPicture& pic) {
  const int w = pic.Width(), h = pic.Height();
  if (w <= 0 || h <= 0) throw QuillError("The picture is empty (0 x 0); nothing to encode");
  if (w > 65535 || h > 65535) {
    throw QuillError("The picture is " + Dec(w) + " x " + Dec(h) +
                     " pixels; width and height must be at most 65535");
  }
  // A picture without alpha counts as opaque.
  std::vector<std::uint8_t> opaque;
  if (!pic.HasAlpha()) opaque.assign(static_cast<std::size_t>(w), 255);
  auto alphaRow = [&](int y) { return pic.HasAlpha() ? pic.AlphaRow(y) : opaque.data(); };
  auto index = std::make_unique<ColourIndex>();
  std::uint32_t colours[256];
  int nc = 0;
  std::array<int, 256> alphaIndex;
  alphaIndex.fill(-1);
  std::uint8_t alphas[256];
  int na = 1;
  alphas[0] = 0;
  alphaIndex[0] = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    const std::uint8_t* a = alphaRow(y);
    for (int x = 0; x < w; ++x) {
      std::uint32_t v = rgb[3 * x] | (rgb[3 * x + 1] << 8) | (rgb[3 * x + 2] << 16);
      if (index->Find(v, colours, nc) < 0) {
        throw QuillError("The picture has more than 256 colours; the palette form holds 256");
      }
      if (alphaIndex[a[x]] < 0) {
        alphaIndex[a[x]] = na;
        alphas[na++] = a[x];
      }
    }
  }
  const int p = Bits(static_cast<std::uint32_t>(nc));
  // A picture whose every pixel is transparent still carries one transparency bit, so that
  // its one-entry alpha table is where the decoder looks for it.
  const int t = na == 1 ? 1 : Bits(static_cast<std::uint32_t>(na - 1));
  const int bpp = p + t;
  const std::uint64_t k = static_cast<std::uint64_t>(w) * h * bpp;
  if (k / 8 + 128 > BitBufferSize) {
    throw QuillError("The picture is too large to encode: its " +
                     Dec(static_cast<std::uint32_t>(std::min<std::uint64_t>(k / 8, 0xFFFFFFFFu))) +
                     " bytes of pixel data exceed the encoder's buffer");
  }

  // Zero past the packed bits: the run-length step reads up to 127 bytes beyond them. One
  // buffer a thread, kept: a search over colour counts encodes a picture dozens of times, and
  // a fresh buffer of this size each time costs the system more than the encoding.
  thread_local std::vector<std::uint8_t> bitStore(BitBufferSize + 16, 0);
  std::uint8_t* bitBuffer = bitStore.data();
  std::fill(bitBuffer, bitBuffer + std::min<std::size_t>(bitStore.size(), k / 8 + 128 + 16), 0);
  std::uint64_t acc = 0;
  int accBits = 0;
  std::size_t byte = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    const std::uint8_t* a = alphaRow(y);
    for (int x = 0; x < w; ++x) {
      std::uint32_t v = rgb[3 * x] | (rgb[3 * x + 1] << 8) | (rgb[3 * x + 2] << 16);
      std::uint32_t value = (static_cast<std::uint32_t>(index->Lookup(v)) << t) |
                            static_cast<std::uint32_t>(alphaIndex[a[x]]);
      acc = (acc << bpp) | value;
      accBits += bpp;
      while (accBits >= 8) {
        accBits -= 8;
        bitBuffer[byte++] = static_cast<std::uint8_t>(acc >> accBits);
      }
    }
  }
  if (accBits > 0) bitBuffer[byte] = static_cast<std::uint8_t>(acc << (8 - accBits));

  EncodedPicture result;
  result.bytes.reserve(14 + 3 * static_cast<std::size_t>(nc) + static_cast<std::size_t>(na) +
                       k / 8);
  Emitter e{result.bytes};
  e.Put(static_cast<std::uint8_t>(t * 16 + 0x0E));
  auto put16 = [&](int v) {
    e.Put(static_cast<std::uint8_t>(v & 0xFF));
    e.Put(static_cast<std::uint8_t>(v >> 8));
  };
  put16(w);
  put16(h);
  put16(0);
  put16(w);
  put16(h);
  e.Put(static_cast<std::uint8_t>(0x10 + p));
  e.Put(static_cast<std::uint8_t>(nc - 1));
  e.Put(static_cast<std::uint8_t>(na - 1));
  for (int i = 0; i < nc; ++i) {
    e.Put(static_cast<std::uint8_t>(colours[i] >> 16));
    e.Put(static_cast<std::uint8_t>(colours[i] >> 8));
    e.Put(static_cast<std::uint8_t>(colours[i]));
  }
  for (int i = 0; i < na; ++i) e.Put(alphas[i]);
  const std::size_t rleOffset = result.bytes.size();

  const std::uint8_t* xb = bitBuffer;
  const std::uint64_t l = k / 8 + 1;
  std::uint64_t i = 0;
  while (i < l && !e.overflow) {
    if (xb[i + 1] == xb[i]) {
      std::uint64_t m = 2;
      while (m < 128 && xb[i + m] == xb[i]) ++m;
      e.Put(static_cast<std::uint8_t>(257 - m));
      e.Put(xb[i]);
      i += m;
    } else {
      std::uint64_t m = 2;
      std::uint64_t q = i + 2;
      while (m < 126 && xb[q] != xb[q + 1]) {
        ++m;
        ++q;
      }
      e.Put(static_cast<std::uint8_t>(m - 1));
      for (std::uint64_t j = 0; j < m; ++j) e.Put(xb[i + j]);
      i += m;
    }
  }
  if (e.overflow) {
    throw QuillError("The encoded picture is larger than the encoder's " +
                     Dec(static_cast<std::uint32_t>(EncodedPictureSize)) + "-byte buffer");
  }
  result.bits = k;
  result.rleOffset = rleOffset;
  result.colours = nc;
  result.alphas = na;
  result.packedBits.assign(bitBuffer, bitBuffer + k / 8 + 2);
  return result;
}

}  // namespace quill
