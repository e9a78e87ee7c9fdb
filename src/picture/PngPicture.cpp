/*
 * Reads PNG data through libpng into separate colour and alpha planes, saves pictures through
 * PngEncoder, composes a picture over a Bitmap, and compares or hashes pictures. Both load methods
 * end in LoadFromReader, which decodes into a buffer of its own and touches the picture only once
 * libpng is done, so data that libpng rejects leaves the old picture in place. SetSize keeps the
 * planes in step: three bytes a pixel in rgb_, and one in alpha_ or none at all without alpha. The
 * comparisons and the hash treat a missing alpha plane as fully opaque.
 */
#include "picture/PngPicture.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/Error.h"
#include "base/Files.h"
#include "picture/PngWriter.h"

namespace quill {

namespace {

// Lies in LoadFromReader's frame, so the message is still there after the jump back into ReadPng.
struct LibPngError {
  char message[256] = {0};
};

// libpng requires that its error handler does not return; this one jumps to the setjmp in ReadPng.
// A message longer than 255 characters is cut.
void OnPngError(png_structp png, png_const_charp message) {
  auto* err = static_cast<LibPngError*>(png_get_error_ptr(png));
  std::snprintf(err->message, sizeof err->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

// Takes the place of libpng's own handler, which would print warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// Borrows the data. pos never exceeds size, as it only moves by lengths that were checked.
struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

void ReadFromFile(png_structp png, png_bytep out, png_size_t length) {
  auto* f = static_cast<FILE*>(png_get_io_ptr(png));
  // A short read must end in png_error, which does not return; otherwise libpng would go on with a
  // partly filled buffer.
  if (std::fread(out, 1, length, f) != length) {
    png_error(png, std::ferror(f) ? "read error" : "unexpected end of file");
  }
}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Written as a subtraction because pos + length could overflow, while size - pos cannot go below
  // zero.
  if (length > r->size - r->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
}

// What a read produces; filled through a pointer so that nothing lives in registers across
// libpng's longjmp.
struct Decoded {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  bool hasGamma = false;
  png_fixed_point gamma = 0;
  std::uint64_t maxPixels = 0;  // larger pictures stop after the header
  bool tooLarge = false;
};

// Returns 0 on success, 1 when libpng reported an error (message in the error struct).
int ReadPng(png_structp png, png_infop info, Decoded* out) {
  // An error in any libpng call below comes back to this line with a nonzero value, and the
  // function returns 1.
  if (setjmp(png_jmpbuf(png))) return 1;
  png_set_user_limits(png, 1u << 16, 1u << 16);
  // libpng reads a text, profile or unknown chunk whole into memory (a compressed one inflated
  // there), as large as its length field says: 2 GiB for a 44-byte file. The picture needs none
  // of them, so they are skipped unread, and what libpng still keeps is bounded in size and
  // number.
  static constexpr png_byte Skipped[] =
      "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0hIST\0tIME";
  // With no list this sets the default for chunks libpng does not know. The next call names ten
  // known ones, five bytes each: four letters and a zero, the last zero being the literal's own.
  // gAMA is not among them, since it is read below.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, Skipped, 10);
  png_set_chunk_malloc_max(png, PngPicture::MaxChunkBytes);
  png_set_chunk_cache_max(png, PngPicture::MaxCachedChunks);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info);
  png_uint_32 h = png_get_image_height(png, info);
  if (static_cast<std::uint64_t>(w) * h > out->maxPixels) {
    // Refused before a single row is decoded: a small file may claim a huge picture.
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->tooLarge = true;
    // Not a libpng failure, so 0 is returned and tooLarge makes LoadFromReader raise its own
    // message with the size.
    return 0;
  }
  int bitDepth = png_get_bit_depth(png, info);
  // Expands palettes to RGB, small grey depths to 8 bits and a tRNS chunk to alpha. With the
  // 16-bit and grey steps below, each PNG colour type ends as 8-bit RGB or RGBA.
  png_set_expand(png);
  if (bitDepth == 16) png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  // libpng gives gamma times 100000, so 45455 stands for 1/2.2.
  png_fixed_point g = 0;
  if (png_get_gAMA_fixed(png, info, &g) != 0 && g > 0) {
    out->hasGamma = true;
    out->gamma = g;
  }
  // Applies the transformations set above to info. Asked earlier, png_get_channels would describe
  // the file, for example 1 for a palette picture, and the stride would be too small.
  png_read_update_info(png, info);
  out->channels = png_get_channels(png, info);
  if (out->channels != 3 && out->channels != 4) png_error(png, "unsupported pixel layout");
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  std::size_t stride = static_cast<std::size_t>(w) * out->channels;
  out->pixels.resize(stride * h);
  out->rows.resize(h);
  // The row pointers are taken after the resize, which may move the pixels.
  for (png_uint_32 y = 0; y < h; ++y) out->rows[y] = out->pixels.data() + stride * y;
  png_read_image(png, out->rows.data());
  // Reads on to the end chunk, so a file cut off after its image data still counts as invalid.
  png_read_end(png, nullptr);
  return 0;
}

// Tied to the two 8-byte loads in CopyToBitmap, which cover exactly 16 alphas, and it has to be
// even because Blend takes two at a time.
constexpr std::size_t BlendBlock = 16;

// One block of CopyToBitmap's composition; the picture and the bitmap never overlap.
void Blend(std::uint8_t* __restrict d, const std::uint8_t* __restrict s,
           const std::uint8_t* __restrict alpha) {
  // The last store starts at 3 * 14 = 42 and writes 8 bytes, up to 50, so two bytes beyond the 48
  // are needed.
  std::uint8_t a3[3 * BlendBlock + 2];
  for (std::size_t k = 0; k < BlendBlock; k += 2) {  // each alpha three times, two pixels a store
    // Alphas 0x11 and 0x22 give 0x222222111111, stored low byte first as 11 11 11 22 22 22. The
    // two zero bytes on top are overwritten by the next store or fall into the spare bytes.
    const std::uint64_t two =
        (alpha[k] * std::uint64_t{0x010101}) | (alpha[k + 1] * std::uint64_t{0x010101}) << 24;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(a3 + 3 * k, &two, 8);
    } else {
      // Puts the same six bytes in the same order where a plain copy would begin with the high
      // byte.
      for (int b = 0; b < 6; ++b) a3[3 * k + b] = static_cast<std::uint8_t>(two >> (8 * b));
    }
  }
  for (std::size_t k = 0; k < 3 * BlendBlock; ++k) {
    const std::uint16_t a = a3[k];
    // The sum is at most 255 * 255 + 255 = 65280, so it fits 16 bits. Picture 200 over 100 at
    // alpha 128 gives 38555 >> 8 = 150.
    d[k] = static_cast<std::uint8_t>((s[k] * a + d[k] * (255 - a) + 255) >> 8);
  }
}

}  // namespace

// Does not clear: bytes that were there before stay, and after a change of width they no longer
// belong to the same pixels. Callers have to write the planes themselves.
void PngPicture::SetSize(int w, int h, bool withAlpha) {
  width_ = w;
  height_ = h;
  hasAlpha_ = withAlpha;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  rgb_.resize(n * 3);
  alpha_.resize(withAlpha ? n : 0);
}

// Always gives the picture an alpha plane. Colours, and alpha without opaque, are whatever SetSize
// left.
void PngPicture::Reset(int w, int h, bool opaque) {
  SetSize(w, h, true);
  if (opaque) std::fill(alpha_.begin(), alpha_.end(), std::uint8_t{255});
}

void PngPicture::ReleaseStorage() {
  width_ = height_ = 0;
  hasAlpha_ = false;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(rgb_);
  std::vector<std::uint8_t>().swap(alpha_);
}

void PngPicture::AssignFromBitmap(const Bitmap& bitmap) {
  SetSize(bitmap.width, bitmap.height, false);
  // An empty picture may have null data pointers, which memcpy must not be given even for zero
  // bytes.
  if (!rgb_.empty()) std::memcpy(rgb_.data(), bitmap.rgb.data(), rgb_.size());
}

void PngPicture::AddAlpha() {
  if (hasAlpha_) return;
  hasAlpha_ = true;
  // 255 keeps the picture looking as it did without alpha.
  alpha_.assign(static_cast<std::size_t>(width_) * height_, 255);
}

// Changes the colour only and leaves the pixel's alpha alone; a point outside the picture is
// ignored.
void PngPicture::SetPixelColour(int x, int y, std::uint32_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
  p[0] = value & 0xFF;
  p[1] = (value >> 8) & 0xFF;
  p[2] = (value >> 16) & 0xFF;
}

std::uint32_t PngPicture::PixelColour(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
  return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}

// reader must be a FILE* when fromFile is set and a MemoryReader* otherwise, as the chosen
// callback casts it without a check.
void PngPicture::LoadFromReader(void* reader, bool fromFile, const std::string& name,
                                std::uint64_t maxPixels) {
  LibPngError err;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, OnPngWarning);
  if (png == nullptr) throw QuillError("Cannot read PNG file " + name + ": out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw QuillError("Cannot read PNG file " + name + ": out of memory");
  }
  png_set_read_fn(png, reader, fromFile ? ReadFromFile : ReadFromMemory);
  auto decoded = std::make_unique<Decoded>();
  // A caller can lower the limit but not raise it above MaxLoadPixels.
  decoded->maxPixels = std::min(maxPixels, MaxLoadPixels);
  int failed = ReadPng(png, info, decoded.get());
  // Done before the result is looked at, so both errors below can throw without leaking libpng's
  // structures.
  png_destroy_read_struct(&png, &info, nullptr);
  if (failed) throw QuillError("Invalid PNG file " + name + ": " + err.message);
  if (decoded->tooLarge) {
    throw QuillError("PNG file " + name + " is " + std::to_string(decoded->width) + " x " +
                     std::to_string(decoded->height) + " pixels, more than the limit of " +
                     std::to_string(decoded->maxPixels) + " pixels");
  }

  // From here on the picture itself changes.
  SetSize(decoded->width, decoded->height, decoded->channels == 4);
  std::uint8_t lut[256];
  for (int s = 0; s < 256; ++s) lut[s] = static_cast<std::uint8_t>(s);
  if (decoded->hasGamma) {
    // Converts from the file's gamma to a 2.2 display. A gamma of 45455 gives an exponent of
    // almost 1 and leaves samples as they are; 100000 gives about 0.4545, which lifts 64 to 136.
    const double exponent = 100000.0 / (2.2 * static_cast<double>(decoded->gamma));
    for (int s = 0; s < 256; ++s) {
      double v = 255.0 * std::pow(s / 255.0, exponent);
      lut[s] = static_cast<std::uint8_t>(std::lround(v < 0 ? 0 : (v > 255 ? 255 : v)));
    }
  }
  const int ch = decoded->channels;
  const std::size_t n = static_cast<std::size_t>(width_) * height_;
  const std::uint8_t* src = decoded->pixels.data();
  for (std::size_t i = 0; i < n; ++i, src += ch) {
    rgb_[i * 3] = lut[src[0]];
    rgb_[i * 3 + 1] = lut[src[1]];
    rgb_[i * 3 + 2] = lut[src[2]];
    // Alpha is coverage and not brightness, so it bypasses the gamma table.
    if (ch == 4) alpha_[i] = src[3];
  }
}

void PngPicture::LoadPngMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                               std::uint64_t maxPixels) {
  MemoryReader reader{data, size, 0};
  LoadFromReader(&reader, false, name, maxPixels);
}

void PngPicture::LoadPngFile(const std::string& path, std::uint64_t maxPixels) {
  // Read through libpng as it goes: the signature and the header are checked before more is
  // read, so neither a huge file of junk nor an endless one is taken in whole.
  // A FIFO or device is refused at once instead of waited on; so is a folder.
  const int fd = OpenRegularFile(path);
#ifdef _WIN32
  std::unique_ptr<FILE, int (*)(FILE*)> f(::_fdopen(fd, "rb"), std::fclose);
#else
  std::unique_ptr<FILE, int (*)(FILE*)> f(::fdopen(fd, "rb"), std::fclose);
#endif
  // With no stream, nothing owns fd and it is closed by hand. Otherwise fclose closes it along
  // with f, also when the load throws.
  if (!f) {
    // Saved first, because closing fd may change errno.
    const int e = errno;
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
    throw QuillError("Cannot open file " + path + ": " + SystemReason(e));
  }
  LoadFromReader(f.get(), true, path, maxPixels);
}

std::vector<std::uint8_t> PngPicture::SavePngMemory() const {
  PngEncoder encoder;
  return encoder.Encode(*this);
}

void PngPicture::SavePngFile(const std::string& path) const {
  PngEncoder encoder;
  const std::vector<std::uint8_t>* bytes = nullptr;
  try {
    // Encoding is finished before anything is written, so a picture that cannot be encoded leaves
    // an existing file alone.
    bytes = &encoder.Encode(*this);
  } catch (const QuillError& e) {
    throw QuillError("Cannot create file " + path + ": " + e.what());
  }
  WriteFileAtomically(path, bytes->data(), bytes->size());
}

void PngPicture::CopyToBitmap(Bitmap& bitmap) const {
  // Gives the bitmap the picture's size, keeping the shared top left part and making the rest
  // black. A 10 x 10 bitmap under an 8 x 12 picture keeps 8 columns of 10 rows and gains two black
  // rows.
  if (bitmap.width != width_ || bitmap.height != height_) {
    Bitmap resized;
    resized.Resize(width_, height_);
    resized.Fill(0);
    const int cw = std::min(width_, bitmap.width), chh = std::min(height_, bitmap.height);
    // Copied row by row, as the two widths, and with them the row lengths, may differ.
    for (int y = 0; y < chh; ++y) {
      std::memcpy(resized.rgb.data() + static_cast<std::size_t>(y) * width_ * 3,
                  bitmap.rgb.data() + static_cast<std::size_t>(y) * bitmap.width * 3,
                  static_cast<std::size_t>(cw) * 3);
    }
    bitmap = std::move(resized);
  }
  if (!hasAlpha_) {
    if (!rgb_.empty()) std::memcpy(bitmap.rgb.data(), rgb_.data(), rgb_.size());
    return;
  }
  // (picture * a + old * (255 - a) + 255) >> 8 is exact for a = 0 (old) and a = 255
  // (picture) too, so every pixel takes the one formula, 16 pixels at a time in a loop the
  // compiler turns into vector instructions; blocks wholly transparent or opaque are skipped
  // or copied.
  const std::size_t n = static_cast<std::size_t>(width_) * height_;
  std::uint8_t* d = bitmap.rgb.data();
  const std::uint8_t* s = rgb_.data();
  const std::uint8_t* alpha = alpha_.data();
  std::size_t i = 0;
  for (; i + BlendBlock <= n; i += BlendBlock, d += 3 * BlendBlock, s += 3 * BlendBlock) {
    std::uint64_t lo, hi;
    // memcpy loads the alphas without needing them aligned to 8 bytes.
    std::memcpy(&lo, alpha + i, 8);
    std::memcpy(&hi, alpha + i + 8, 8);
    // The OR is zero only if all 16 alphas are 0, and the AND is all ones only if all are 255. The
    // loop header still moves the pointers on after a continue.
    if ((lo | hi) == 0) continue;
    if ((lo & hi) == ~std::uint64_t{0}) {
      std::memcpy(d, s, 3 * BlendBlock);
      continue;
    }
    Blend(d, s, alpha + i);
  }
  // The last n % 16 pixels: of 35, two blocks take 32 and three are left for here. The formula is
  // Blend's, so a pixel's result does not depend on which loop it falls in.
  for (; i < n; ++i, d += 3, s += 3) {
    const unsigned a = alpha[i];
    for (int c = 0; c < 3; ++c) {
      d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 255) >> 8);
    }
  }
}

// Stricter than what can be seen: colours under alpha 0 have to match as well, unlike in
// VisiblePixelHash.
bool SamePixels(const PngPicture& a, const PngPicture& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  const std::size_t w = static_cast<std::size_t>(a.Width());
  if (w == 0) return true;  // rows of no pixels: nothing to compare, and no row data to point at
  auto opaque = [w](const std::uint8_t* alpha) {
    return std::all_of(alpha, alpha + w, [](std::uint8_t v) { return v == 255; });
  };
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.RgbRow(y), b.RgbRow(y), 3 * w) != 0) return false;
    if (a.HasAlpha() && b.HasAlpha()) {
      if (std::memcmp(a.AlphaRow(y), b.AlphaRow(y), w) != 0) return false;
    } else if (a.HasAlpha() != b.HasAlpha()) {
      if (!opaque(a.HasAlpha() ? a.AlphaRow(y) : b.AlphaRow(y))) return false;
    }
  }
  return true;
}

std::uint64_t CountDifferentPixels(const PngPicture& a, const PngPicture& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    // Pictures of different size count as differing in every pixel of the box that holds both: 10
    // x 4 and 8 x 6 give 60.
    return static_cast<std::uint64_t>(std::max(a.Width(), b.Width())) *
           static_cast<std::uint64_t>(std::max(a.Height(), b.Height()));
  }
  std::uint64_t n = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const bool same =
          std::memcmp(a.RgbRow(y) + 3 * x, b.RgbRow(y) + 3 * x, 3) == 0 &&
          (a.HasAlpha() ? a.AlphaRow(y)[x] : 255) == (b.HasAlpha() ? b.AlphaRow(y)[x] : 255);
      if (!same) ++n;
    }
  }
  return n;
}

// Pictures that look the same hash the same, but equal hashes do not prove equal pictures.
std::uint64_t VisiblePixelHash(const PngPicture& p) {
  // FNV-1a over 32-bit words: one multiply a pixel.
  constexpr std::uint64_t Prime = 0x100000001B3ull;
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](std::uint32_t word) { h = (h ^ word) * Prime; };
  // The size goes in first, so a 2 x 3 and a 3 x 2 picture with the same run of pixels start from
  // different states.
  mix(static_cast<std::uint32_t>(p.Width()));
  mix(static_cast<std::uint32_t>(p.Height()));
  for (int y = 0; y < p.Height(); ++y) {
    const std::uint8_t* rgb = p.RgbRow(y);
    const std::uint8_t* alpha = p.HasAlpha() ? p.AlphaRow(y) : nullptr;
    for (int x = 0; x < p.Width(); ++x) {
      const std::uint32_t a = alpha != nullptr ? alpha[x] : 255;
      // The colour of a wholly transparent pixel is dropped, so its word is 0 whatever rgb holds.
      // An opaque pixel 1, 2, 3 gives 0xFF030201.
      const std::uint32_t c = a == 0
                                  ? 0
                                  : rgb[3 * x] | static_cast<std::uint32_t>(rgb[3 * x + 1]) << 8 |
                                        static_cast<std::uint32_t>(rgb[3 * x + 2]) << 16;
      mix(c | a << 24);
    }
  }
  return h;
}

}  // namespace quill
