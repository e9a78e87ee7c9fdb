// The storage kinds beside the run-length palette form: 24-bit colour, mono bitmap and packed
// palette, each written so that its decoder gives back exactly the pixels it was given.
#include <unordered_map>

#include "base/Error.h"
#include "base/Text.h"
#include "decode/DecodePicture.h"
#include "export/Encoder.h"
#include "picture/PngPicture.h"

namespace quill {

namespace {

// Red ends up in the low byte and blue in bits 16 to 23, so the value serves as a map key, and
// black is 0 and white 0xFFFFFF.
std::uint32_t Rgb(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}

std::uint8_t AlphaAt(const PngPicture& pic, int x, int y) {
  return pic.HasAlpha() ? pic.AlphaRow(y)[x] : std::uint8_t{255};
}

// Sides of zero or less are refused here, so the encoders below can rely on at least one pixel.
void CheckSize(const PngPicture& pic, int maxSide) {
  const int w = pic.Width(), h = pic.Height();
  if (w <= 0 || h <= 0) throw QuillError("The picture is empty (0 x 0); nothing to encode");
  if (w > maxSide || h > maxSide) {
    throw QuillError("The picture is " + Dec(w) + " x " + Dec(h) +
                     " pixels; width and height must be at most " + Dec(maxSide));
  }
}

// Low byte first. Bits above 16 are cut off without notice, so sides must have passed CheckSize
// with 65535 or less.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Kind byte, width, height, then the six bytes the decoders skip as the run-length form has them.
void PutHeader(std::vector<std::uint8_t>& out, std::uint8_t kindByte, int w, int h) {
  // The header comes to 11 bytes: 1 for the kind, 4 for the size and 6 that are skipped.
  out.push_back(kindByte);
  Put16(out, static_cast<std::uint32_t>(w));
  Put16(out, static_cast<std::uint32_t>(h));
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(w));
  Put16(out, static_cast<std::uint32_t>(h));
}

// The number of bits needed to write x: 0 for 0, 2 for 3, 3 for 4. Passed a count less one, it
// gives the width of the largest index.
int Bits(std::uint32_t x) {
  int n = 0;
  for (; x != 0; x >>= 1) ++n;
  return n;
}

}  // namespace

EncodedPicture EncodeTrueColourPicture(const PngPicture& pic) {
  CheckSize(pic, 65535);
  const int w = pic.Width(), h = pic.Height();
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (pixels > MaxPicturePixels) {
    // The cast loses nothing: 65535 x 65535 is 4294836225, which still fits in 32 bits.
    throw QuillError("The picture has " + Dec(static_cast<std::uint32_t>(pixels)) +
                     " pixels; the decoder reads at most " +
                     Dec(static_cast<std::uint32_t>(MaxPicturePixels)));
  }
  EncodedPicture r;
  r.kind = PictureKind::TrueColour24;
  r.bytes.reserve(11 + 3 * pixels);
  PutHeader(r.bytes, 0x0F, w, h);
  std::unordered_map<std::uint32_t, bool> seen;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    for (int x = 0; x < w; ++x) {
      if (AlphaAt(pic, x, y) != 255) {
        throw QuillError("The picture has transparent pixels (the first at " + Dec(x) + ", " +
                         Dec(y) + "); the 24-bit colour form holds none");
      }
      // Blue, green, red: the decoder reads the three bytes first byte most significant.
      r.bytes.push_back(rgb[3 * x + 2]);
      r.bytes.push_back(rgb[3 * x + 1]);
      r.bytes.push_back(rgb[3 * x]);
      // Counting stops once it reaches 257, so that value means "more than 256" and the map stays
      // small for photo-like pictures.
      if (r.colours <= 256 && seen.emplace(Rgb(rgb + 3 * x), true).second) ++r.colours;
    }
  }
  return r;
}

// Stops at the first pixel that is not fully opaque or is neither 0 nor 0xFFFFFF. A picture
// without pixels passes, so EncodeMonoPicture checks the size first.
bool IsBlackAndWhite(const PngPicture& pic) {
  for (int y = 0; y < pic.Height(); ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    for (int x = 0; x < pic.Width(); ++x) {
      const std::uint32_t v = Rgb(rgb + 3 * x);
      if (AlphaAt(pic, x, y) != 255 || (v != 0 && v != 0xFFFFFF)) return false;
    }
  }
  return true;
}

EncodedPicture EncodeMonoPicture(const PngPicture& pic, bool iconPack) {
  // Width and height are stored in one byte each, hence 255.
  CheckSize(pic, 255);
  if (!IsBlackAndWhite(pic)) {
    throw QuillError(
        "The picture has pixels other than opaque black and white; the mono form "
        "holds only those");
  }
  const int w = pic.Width(), h = pic.Height();
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // With iconPack the pixels begin one byte later; that extra byte stays 0.
  const std::size_t start = HeaderOffset::MonoPixels + (iconPack ? 1 : 0);
  EncodedPicture r;
  r.kind = PictureKind::MonoBitmap;
  // Everything starts as zero, so only black pixels need a write below, and the header bytes other
  // than width and height remain 0.
  r.bytes.assign(start + (n + 7) / 8, 0);
  r.bytes[HeaderOffset::MonoWidth] = static_cast<std::uint8_t>(w);
  r.bytes[HeaderOffset::MonoHeight] = static_cast<std::uint8_t>(h);
  bool black = false, white = false;
  std::size_t k = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    // k runs on across rows, so rows are not padded to whole bytes. In a picture 10 wide, pixel
    // (3, 1) has k = 13 and goes to bit 5 of the second pixel byte, the lowest bit being the first
    // pixel.
    for (int x = 0; x < w; ++x, ++k) {
      // Red alone decides, because IsBlackAndWhite has already ruled out everything but the two
      // colours.
      if (rgb[3 * x] == 0) {
        r.bytes[start + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
        black = true;
      } else {
        white = true;
      }
    }
  }
  r.colours = (black ? 1 : 0) + (white ? 1 : 0);
  return r;
}

// Works in two passes: the first collects colours and alpha values in order of first appearance,
// the second writes each pixel as a pair of indexes into those lists. Bit widths are chosen in
// between, and every limit is checked before any output is built. A negative width in want means
// the smallest that fits.
EncodedPicture EncodePackedPicture(const PngPicture& pic, PackedBits want) {
  CheckSize(pic, 65535);
  const int w = pic.Width(), h = pic.Height();
  std::unordered_map<std::uint32_t, int> colourIndex;
  std::vector<std::uint32_t> colours;
  // Indexed by the alpha value itself; -1 marks one not met yet.
  std::array<int, 256> alphaIndex;
  alphaIndex.fill(-1);
  std::vector<std::uint8_t> alphas;
  bool opaque = true;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = Rgb(rgb + 3 * x);
      if (colourIndex.emplace(v, static_cast<int>(colours.size())).second) {
        colours.push_back(v);
        if (colours.size() > 256) {
          throw QuillError("The picture has more than 256 colours; the palette form holds 256");
        }
      }
      const std::uint8_t a = AlphaAt(pic, x, y);
      opaque = opaque && a == 255;
      if (alphaIndex[a] < 0) {
        alphaIndex[a] = static_cast<int>(alphas.size());
        alphas.push_back(a);
      }
    }
  }
  const int nc = static_cast<int>(colours.size()), na = static_cast<int>(alphas.size());
  // At least one palette bit: a kind byte of 0x00 would be read as a mono bitmap.
  const int p =
      want.palette >= 0 ? want.palette : std::max(1, Bits(static_cast<std::uint32_t>(nc - 1)));
  // An opaque picture needs no alpha bits. Otherwise at least one is used, even if all pixels
  // share a single alpha value and Bits(0) gives 0.
  const int t = want.transparency >= 0 ? want.transparency
                : opaque               ? 0
                                       : std::max(1, Bits(static_cast<std::uint32_t>(na - 1)));
  // Transparency bits fill the high half of the byte and palette bits the low half: t = 2 and p =
  // 3 give 0x23. A p above 15 would spill into the high half, so the check below tests p itself as
  // well as the resulting kind.
  const std::uint8_t kindByte = static_cast<std::uint8_t>(t * 16 + p);
  if (p > 15 || t > 8 || KindOf(kindByte) != PictureKind::PackedPalette) {
    throw QuillError("The packed palette form cannot have " + Dec(p) + " palette bits and " +
                     Dec(t) + " transparency bits");
  }
  if (nc > (1 << p)) {
    throw QuillError("The picture has " + Dec(nc) + " colours; " + Dec(p) + " palette bits hold " +
                     Dec(1 << p));
  }
  if (t == 0 ? !opaque : na > (1 << t)) {
    throw QuillError("The picture has " + Dec(na) + " alpha values" +
                     (t == 0 ? std::string(", not only opaque pixels; a form without ") +
                                   "transparency bits holds none"
                             : "; " + Dec(t) + " transparency bits hold " + Dec(1 << t)));
  }
  const int bpp = p + t;
  const std::uint64_t bits = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * bpp;
  // The decoder copies the whole bytes of the values and two more into its buffer.
  if (bits / 8 + 2 > PixelBitBuffer::Size) {
    // The byte count can exceed 32 bits for the largest sides, so it is capped before Dec takes
    // it.
    throw QuillError(
        "The picture is too large to encode: its " +
        Dec(static_cast<std::uint32_t>(std::min<std::uint64_t>(bits / 8, 0xFFFFFFFFu))) +
        " bytes of pixel data exceed the decoder's buffer");
  }
  EncodedPicture r;
  r.kind = PictureKind::PackedPalette;
  r.colours = nc;
  r.alphas = t > 0 ? na : 0;
  r.bits = bits;
  PutHeader(r.bytes, kindByte, w, h);
  // Counts are stored less one, so that 256 fits in a byte.
  r.bytes.push_back(static_cast<std::uint8_t>(nc - 1));
  if (t > 0) r.bytes.push_back(static_cast<std::uint8_t>(na - 1));
  for (std::uint32_t c : colours) {
    // Blue, green, red, the same order as in the 24-bit form.
    r.bytes.push_back(static_cast<std::uint8_t>(c >> 16));
    r.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    r.bytes.push_back(static_cast<std::uint8_t>(c));
  }
  if (t > 0) r.bytes.insert(r.bytes.end(), alphas.begin(), alphas.end());
  r.rleOffset = r.bytes.size();
  // Rounded up to whole bytes. The vector must not grow after this, since out points into it.
  r.bytes.resize(r.bytes.size() + (bits + 7) / 8, 0);
  std::uint8_t* out = r.bytes.data() + r.rleOffset;
  std::uint64_t acc = 0;
  int accBits = 0;
  std::size_t byte = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* rgb = pic.RgbRow(y);
    for (int x = 0; x < w; ++x) {
      // The colour index takes the high bits and the alpha index the low t bits. The first pass
      // saw these same pixels, so each lookup finds its entry.
      const std::uint32_t value =
          (static_cast<std::uint32_t>(colourIndex[Rgb(rgb + 3 * x)]) << t) |
          static_cast<std::uint32_t>(t > 0 ? alphaIndex[AlphaAt(pic, x, y)] : 0);
      // At most 7 bits are left over from before and bpp is at most 23, so the pending bits fit
      // easily. Bits already written stay above them and are dropped by the cast to a byte.
      acc = (acc << bpp) | value;
      accBits += bpp;
      while (accBits >= 8) {
        accBits -= 8;
        out[byte++] = static_cast<std::uint8_t>(acc >> accBits);
      }
    }
  }
  // The last bits are moved to the top of their byte and padded with zeros. Three 3-bit values 1,
  // 2, 3 give 0x29 and then 0x80.
  if (accBits > 0) out[byte] = static_cast<std::uint8_t>(acc << (8 - accBits));
  return r;
}

}  // namespace quill
