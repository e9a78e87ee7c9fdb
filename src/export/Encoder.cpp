#include "export/Encoder.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "decode/ShowPicture.h"
#include "picture/PngPicture.h"
#include "session/Errors.h"
#include "session/Session.h"
#include "session/Text.h"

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
  std::uint8_t* out;
  std::size_t pos;
  bool overflow = false;
  void Put(std::uint8_t b) {
    if (pos < EncodedPictureSize) {
      out[pos++] = b;
    } else {
      overflow = true;
    }
  }
};

void WriteFileOrThrow(const std::string& path, const std::uint8_t* data, std::size_t n) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) throw QuillError("I/O error: cannot create file " + path + ": " + std::strerror(errno));
  bool ok = n == 0 || std::fwrite(data, 1, n, f.get()) == n;
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) throw QuillError("I/O error: cannot write file " + path + ": " + std::strerror(errno));
}

}  // namespace

EncodedSizes EncodeRlePicture(const PngPicture& pic, std::uint8_t* bitBuffer,
                              std::uint8_t* encoded) {
  const int w = pic.Width(), h = pic.Height();
  if (w <= 0 || h <= 0) throw QuillError("The picture is empty (0 x 0); nothing to encode");
  if (w > 65535 || h > 65535) {
    throw QuillError("The picture is " + Dec(w) + " x " + Dec(h) +
                     " pixels; width and height must be at most 65535");
  }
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
    const std::uint8_t* a = pic.AlphaRow(y);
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

  std::memset(bitBuffer, 0, BitBufferSize);
  std::uint64_t acc = 0;
  int accBits = 0;
  std::size_t byte = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    const std::uint8_t* a = pic.AlphaRow(y);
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

  Emitter e{encoded, 0};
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
  const std::size_t rleOffset = e.pos;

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
  return EncodedSizes{e.pos, k, rleOffset};
}

std::size_t EncodePicture(Session& s, const PngPicture& picture, const std::string& folder) {
  const EncodedSizes sizes = EncodeRlePicture(picture, s.bitBuffer.get(), s.encodedPicture.get());
  if (!s.image.Contains(EncoderTarget, sizes.bytes)) {
    throw QuillError("The encoded picture (" + Dec(static_cast<std::uint32_t>(sizes.bytes)) +
                     " bytes at " + Hex(EncoderTarget, 8) +
                     ") does not fit in the image, whose base is " + Hex(s.image.BaseAddress(), 8));
  }
  WriteFileOrThrow(folder + "tst1.obj", s.bitBuffer.get(),
                   static_cast<std::size_t>(sizes.bits / 8 + 2));
  const std::string tst = folder + "tst.obj";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(tst.c_str(), "wb"), std::fclose);
  if (!f) throw QuillError("I/O error: cannot create file " + tst + ": " + std::strerror(errno));
  const std::uint8_t* bytes = s.encodedPicture.get();
  for (std::size_t i = 0; i < sizes.bytes; ++i)
    s.image.WriteU8(EncoderTarget + static_cast<std::uint32_t>(i), bytes[i]);
  bool ok = std::fwrite(bytes, 1, sizes.bytes, f.get()) == sizes.bytes;
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) throw QuillError("I/O error: cannot write file " + tst + ": " + std::strerror(errno));
  s.grid.SetCell(8, s.grid.CurrentRow(), Dec(EncoderTarget));
  ShowPicture(s, EncoderTarget);
  return sizes.bytes;
}

void loadpic1Click(Session& s, const std::optional<std::string>& path, const std::string& folder) {
  if (!path) return;
  PngPicture picture;
  picture.LoadPngFile(*path);
  picture.AddAlpha();
  EncodePicture(s, picture, folder);
}

}  // namespace quill
