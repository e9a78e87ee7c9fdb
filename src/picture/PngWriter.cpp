#include "picture/PngWriter.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/Error.h"
#include "picture/PngPicture.h"

namespace quill {

namespace {

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Appends a chunk: length, type, data, and the CRC of type and data.
void AppendChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
                 std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + 12 + n);
  std::uint8_t* p = out.data() + at;
  Put32(p, static_cast<std::uint32_t>(n));
  std::memcpy(p + 4, type, 4);
  if (n > 0) std::memcpy(p + 8, data, n);
  Put32(p + 8 + n, libdeflate_crc32(0, p + 4, n + 4));
}

// Row y with filter type 1 (Sub): each byte minus the same byte of the pixel to its left.
void SubFilterRgba(const std::uint8_t* rgb, const std::uint8_t* alpha, int width, std::uint8_t* d) {
  *d++ = 1;
  // Four byte-wise subtractions at once: pixel minus its left neighbour, modulo 256.
  std::uint32_t prev = 0;
  auto put = [&](std::uint32_t px) {
    const std::uint32_t diff =
        ((px | 0x80808080u) - (prev & 0x7F7F7F7Fu)) ^ ((px ^ ~prev) & 0x80808080u);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(d, &diff, 4);
    } else {
      d[0] = static_cast<std::uint8_t>(diff);
      d[1] = static_cast<std::uint8_t>(diff >> 8);
      d[2] = static_cast<std::uint8_t>(diff >> 16);
      d[3] = static_cast<std::uint8_t>(diff >> 24);
    }
    d += 4;
    prev = px;
  };
  int x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // The colour as one 4-byte load, whose fourth byte (the next pixel's) is dropped; the
    // row's last pixel is read byte by byte, since nothing may follow it.
    for (; x + 1 < width; ++x) {
      std::uint32_t c;
      std::memcpy(&c, rgb + 3 * x, 4);
      put((c & 0xFFFFFFu) | (static_cast<std::uint32_t>(alpha[x]) << 24));
    }
  }
  for (; x < width; ++x) {
    const std::uint8_t* p = rgb + 3 * x;
    put(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(alpha[x]) << 24));
  }
}

void SubFilterRgb(const std::uint8_t* rgb, int width, std::uint8_t* d) {
  *d++ = 1;
  for (int x = 0; x < width * 3; ++x) {
    d[x] = static_cast<std::uint8_t>(rgb[x] - (x >= 3 ? rgb[x - 3] : 0));
  }
}

}  // namespace

PngEncoder::PngEncoder(int level) : compressor_(libdeflate_alloc_compressor(level)) {
  if (compressor_ == nullptr) throw std::bad_alloc();
}

PngEncoder::~PngEncoder() {
  libdeflate_free_compressor(compressor_);
}

std::size_t PngEncoder::BufferBytes() const {
  return filtered_.capacity() + deflated_.capacity() + file_.capacity();
}

void PngEncoder::TrimBuffers(std::size_t keep) {
  if (BufferBytes() <= keep) return;
  std::vector<std::uint8_t>().swap(filtered_);
  std::vector<std::uint8_t>().swap(deflated_);
  std::vector<std::uint8_t>().swap(file_);
}

const std::vector<std::uint8_t>& PngEncoder::Encode(const PngPicture& picture) {
  const int w = picture.Width(), h = picture.Height();
  if (w <= 0 || h <= 0) throw QuillError("The picture is empty (0 x 0)");
  const bool alpha = picture.HasAlpha();
  const std::size_t stride = 1 + static_cast<std::size_t>(w) * (alpha ? 4 : 3);
  const std::size_t raw = stride * static_cast<std::size_t>(h);
  // The buffers only grow: filling new room with zeros once per size is enough.
  if (filtered_.size() < raw) filtered_.resize(raw);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = filtered_.data() + stride * static_cast<std::size_t>(y);
    if (alpha) {
      SubFilterRgba(picture.RgbRow(y), picture.AlphaRow(y), w, d);
    } else {
      SubFilterRgb(picture.RgbRow(y), w, d);
    }
  }

  // The zlib stream: the header zlib writes for level 7 (deflate, 32 KiB window, the class of
  // the slowest levels), the raw deflate data, and the Adler-32 of the filtered rows.
  const std::size_t room = 2 + libdeflate_deflate_compress_bound(compressor_, raw) + 4;
  if (deflated_.size() < room) deflated_.resize(room);
  deflated_[0] = 0x78;
  deflated_[1] = 0xDA;
  const std::size_t n = libdeflate_deflate_compress(compressor_, filtered_.data(), raw,
                                                    deflated_.data() + 2, room - 6);
  if (n == 0) throw QuillError("Cannot encode PNG: compression failed");
  Put32(deflated_.data() + 2 + n, libdeflate_adler32(1, filtered_.data(), raw));
  const std::size_t stream = 2 + n + 4;

  const std::size_t chunks = (stream + MaxIdatBytes - 1) / MaxIdatBytes;
  file_.clear();
  file_.reserve(8 + 25 + stream + 12 * chunks + 12);
  static const std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  file_.insert(file_.end(), Signature, Signature + 8);
  std::uint8_t ihdr[13];
  Put32(ihdr, static_cast<std::uint32_t>(w));
  Put32(ihdr + 4, static_cast<std::uint32_t>(h));
  ihdr[8] = 8;                                         // bits per sample
  ihdr[9] = static_cast<std::uint8_t>(alpha ? 6 : 2);  // RGBA or RGB
  ihdr[10] = 0;                                        // deflate
  ihdr[11] = 0;                                        // adaptive filtering
  ihdr[12] = 0;                                        // not interlaced
  AppendChunk(file_, "IHDR", ihdr, sizeof ihdr);
  for (std::size_t at = 0; at < stream; at += MaxIdatBytes) {
    AppendChunk(file_, "IDAT", deflated_.data() + at, std::min(MaxIdatBytes, stream - at));
  }
  AppendChunk(file_, "IEND", nullptr, 0);
  return file_;
}

}  // namespace quill
