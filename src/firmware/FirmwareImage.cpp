#include "firmware/FirmwareImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Error.h"
#include "base/Files.h"
#include "base/Platform.h"

namespace quill {

namespace {
constexpr std::uint32_t FindDwordBound = 0x45FFFFFFu;
constexpr std::uint32_t BaseOffset = 0x24;
}  // namespace

#if defined(__linux__)
// Large regions are mapped with transparent huge pages where the system allows it: loading a
// flash dump of tens of megabytes then costs a fault per 2 MiB instead of one per 4 KiB.
// Anonymous mappings read as zero until written, like calloc's.
constexpr std::uint32_t MapThreshold = 4u << 20;
#endif

void FirmwareImage::FreeDeleter::operator()(std::uint8_t* p) const {
#if defined(__linux__)
  if (mapped > 0) {
    ::munmap(p, mapped);
    return;
  }
#endif
  std::free(p);
}

FirmwareImage::FirmwareImage(std::uint32_t regionSize) : size_(regionSize) {
#if defined(__linux__)
  if (regionSize >= MapThreshold) {
    void* m =
        ::mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      ::madvise(m, regionSize, MADV_HUGEPAGE);
      region_ = std::unique_ptr<std::uint8_t, FreeDeleter>(static_cast<std::uint8_t*>(m),
                                                           FreeDeleter{regionSize});
      return;
    }
  }
#endif
  // calloc hands out zero pages lazily, so a fresh region costs nothing until it is filled.
  auto* p = static_cast<std::uint8_t*>(std::calloc(regionSize == 0 ? 1 : regionSize, 1));
  if (p == nullptr) throw std::bad_alloc();
  region_ = std::unique_ptr<std::uint8_t, FreeDeleter>(p, FreeDeleter{0});
}

void FirmwareImage::CopyFrom(const FirmwareImage& other) {
  const std::uint32_t n = std::min(other.stored_, size_);
  if (n > 0) std::memcpy(region_.get(), other.region_.get(), n);
  ClearFrom(n);
  base_ = other.base_;
}

std::uint32_t FirmwareImage::BaseFromRegion() const {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) {
    std::uint32_t off = BaseOffset + static_cast<std::uint32_t>(k);
    v = (v << 8) | (off < size_ ? region_.get()[off] : 0u);
  }
  return v & 0xFFFF0000u;
}

void FirmwareImage::OpenFirmwareImage(const std::optional<std::string>& path) {
  if (!path) return;
  // A FIFO or device named as the image is refused, never waited on.
  int fd = OpenRegularFile(*path);
  const std::uint32_t limit = size_ < MaxLoadBytes ? size_ : MaxLoadBytes;
  std::uint32_t total = 0;
  int readError = 0;  // the failing read's errno: close() may change errno
  while (total < limit) {
    ssize_t n = ::read(fd, region_.get() + total, limit - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint32_t>(n);
  }
  ::close(fd);
  if (readError != 0) {
    // Only a read that failed at its very start (a folder, say) leaves the region untouched;
    // bytes that did arrive before a later failure are what the region now holds.
    if (total > 0) {
      ClearFrom(total);
      base_ = BaseFromRegion();
    }
    throw QuillError("Cannot open file " + *path + ": " + SystemReason(readError));
  }
  ClearFrom(total);
  base_ = BaseFromRegion();
}

void FirmwareImage::ClearFrom(std::uint32_t length) {
  if (length < stored_) std::memset(region_.get() + length, 0, stored_ - length);
  stored_ = length;
}

void FirmwareImage::LoadFromBuffer(const std::uint8_t* data, std::size_t length) {
  const std::size_t limit = size_ < MaxLoadBytes ? size_ : MaxLoadBytes;
  std::size_t n = length < limit ? length : limit;
  if (n > 0) std::memcpy(region_.get(), data, n);
  ClearFrom(static_cast<std::uint32_t>(n));
  base_ = BaseFromRegion();
}

bool FirmwareImage::Contains(std::uint32_t address, std::uint64_t length) const {
  std::uint32_t off = address - base_;
  return static_cast<std::uint64_t>(off) + length <= size_;
}

const std::uint8_t* FirmwareImage::Span(std::uint32_t address, std::size_t length) const {
  return Contains(address, length) ? region_.get() + (address - base_) : nullptr;
}

void FirmwareImage::ReadBytes(std::uint32_t address, std::uint8_t* out, std::size_t length) const {
  if (const std::uint8_t* p = Span(address, length)) {
    std::memcpy(out, p, length);
    return;
  }
  for (std::size_t k = 0; k < length; ++k) {
    out[k] = ReadU8(address + static_cast<std::uint32_t>(k));
  }
}

std::uint8_t FirmwareImage::ReadU8(std::uint32_t address) const {
  std::uint32_t off = address - base_;
  return off < size_ ? region_.get()[off] : 0;
}

std::uint16_t FirmwareImage::ReadU16(std::uint32_t address) const {
  std::uint8_t b[2];
  ReadBytes(address, b, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t FirmwareImage::ReadU24(std::uint32_t address) const {
  std::uint8_t b[3];
  ReadBytes(address, b, 3);
  return b[0] | (b[1] << 8) | (static_cast<std::uint32_t>(b[2]) << 16);
}

std::uint32_t FirmwareImage::ReadU24BE(std::uint32_t address) const {
  std::uint8_t b[3];
  ReadBytes(address, b, 3);
  return (static_cast<std::uint32_t>(b[0]) << 16) | (b[1] << 8) | b[2];
}

std::uint32_t FirmwareImage::ReadU32(std::uint32_t address) const {
  std::uint8_t b[4];
  ReadBytes(address, b, 4);
  return b[0] | (b[1] << 8) | (static_cast<std::uint32_t>(b[2]) << 16) |
         (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string FirmwareImage::ReadCString(std::uint32_t address, std::size_t maxLength) const {
  std::string s;
  if (maxLength == 0) return s;
  s.assign(1, static_cast<char>(ReadU8(address)));
  std::uint32_t off = address - base_ + 1;  // may wrap to 0 for the byte after the first
  if (off >= size_ || address - base_ >= size_) return s;
  const std::uint8_t* start = region_.get() + off;
  const std::size_t available = std::min<std::size_t>(size_ - off, maxLength - 1);
  const void* zero = std::memchr(start, 0, available);
  std::size_t n =
      zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start) : available;
  s.append(reinterpret_cast<const char*>(start), n);
  return s;
}

void FirmwareImage::WriteU8(std::uint32_t address, std::uint8_t value) {
  std::uint32_t off = address - base_;
  if (off < size_) {
    region_.get()[off] = value;
    stored_ = std::max(stored_, off + 1);
  }
}

std::uint32_t FirmwareImage::FindDword(std::uint32_t start, std::uint32_t value) const {
  // Candidates are start + 4k below the fixed bound (start itself always); only those whose
  // four bytes lie inside the region are examined.
  std::uint64_t off = static_cast<std::uint32_t>(start - base_);
  std::uint32_t address = start;
  if (off >= size_) {
    // start lies before the region (or past it): step to the first candidate inside it.
    if (start >= base_) return NotFound;
    std::uint32_t gap = base_ - start;
    std::uint32_t steps = (gap + 3) / 4;
    if (steps > 0 && start + 4ull * steps >= FindDwordBound) return NotFound;
    address = start + 4 * steps;
    off = address - base_;
  }
  // The last candidate: below the bound (the first one is exempt) and inside the region.
  std::uint64_t endByBound = address >= FindDwordBound
                                 ? off + 1
                                 : off + (static_cast<std::uint64_t>(FindDwordBound) - address);
  std::uint64_t endByRegion = size_ >= 4 ? static_cast<std::uint64_t>(size_) - 3 : 0;
  std::uint64_t end = endByBound < endByRegion ? endByBound : endByRegion;  // exclusive
  const std::uint8_t* r = region_.get();
  std::uint64_t o = off;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi32(static_cast<int>(value));
  while (o + 64 <= end + 3 && o + 64 <= size_) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + o));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + o + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + o + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + o + 48));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(a, needle), _mm_cmpeq_epi32(b, needle)),
                             _mm_or_si128(_mm_cmpeq_epi32(c, needle), _mm_cmpeq_epi32(d, needle)));
    if (_mm_movemask_epi8(m) != 0) break;
    o += 64;
  }
#endif
  for (; o < end; o += 4) {
    std::uint32_t w;
    std::memcpy(&w, r + o, 4);
    if (w == value) return base_ + static_cast<std::uint32_t>(o);
  }
  return NotFound;
}

std::uint32_t FirmwareImage::FindString(std::uint32_t from, std::string_view text) const {
  // Start offsets run from from's offset up to RegionSize - 3 (the first one always),
  // and a match must lie wholly inside the region.
  const std::uint64_t lastStartBound = size_ >= 2 ? size_ - 2 : 0;  // exclusive
  std::uint64_t off = static_cast<std::uint32_t>(from - base_);
  std::uint64_t endStart = off < lastStartBound ? lastStartBound : off + 1;  // exclusive
  std::uint64_t hayEnd = endStart - 1 + text.size();
  if (hayEnd > size_) hayEnd = size_;
  if (off >= size_ || hayEnd < off + text.size()) return NotFound;
  const std::uint8_t* hay = region_.get() + off;
  const std::uint8_t* hit =
      FindBytes(hay, hayEnd - off, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (hit == nullptr) return NotFound;
  return base_ + static_cast<std::uint32_t>(hit - region_.get());
}

}  // namespace quill
