#include "replace/FileBytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Files.h"

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace quill {

namespace {
constexpr std::size_t LargePage = 2u << 20;
}  // namespace

void FileBytes::Free::operator()(std::uint8_t* p) const {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

FileBytes::FileBytes(std::size_t size) : size_(size) {
  // Aligned to a large page and rounded up to whole ones, so that the system may back all of
  // it with them; the advice is a hint, and a system without them uses small pages.
  const std::size_t rounded =
      size == 0 ? LargePage : (size + LargePage - 1) / LargePage * LargePage;
#if defined(_WIN32)
  void* p = _aligned_malloc(rounded, LargePage);
#else
  void* p = std::aligned_alloc(LargePage, rounded);
#endif
  if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  bytes_.reset(static_cast<std::uint8_t*>(p));
}

FileBytes::FileBytes(std::span<const std::uint8_t> bytes) : FileBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

FileBytes FileBytes::Read(const std::string& path, std::uint64_t limit) {
  FileBytes bytes;
  bytes.size_ = ReadFileLimitedInto(path, limit, [&bytes](std::size_t size) {
    bytes = FileBytes(size);
    return bytes.bytes_.get();
  });
  return bytes;
}

}  // namespace quill
