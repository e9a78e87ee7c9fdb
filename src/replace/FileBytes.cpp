#include "replace/FileBytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Error.h"
#include "base/Files.h"

#if defined(_WIN32)
#include <malloc.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#if defined(_WIN32)
  return FileBytes(ReadFileLimited(path, limit));
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    throw QuillError("Cannot open file " + path + ": " + SystemReason(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A pipe or device: read as any file is read, within the limit.
    return FileBytes(ReadFileLimited(path, limit));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    throw QuillError("File " + path + " is larger than " + std::to_string(limit) + " bytes");
  }
  // Read straight into place: no copy through a smaller buffer.
  FileBytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size_) {
    const ssize_t n = ::read(fd, bytes.bytes_.get() + got, bytes.size_ - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      throw QuillError("Cannot read file " + path + ": " + SystemReason(e));
    }
    if (n == 0) break;  // shorter than when it was measured: what was there
    got += static_cast<std::size_t>(n);
  }
  bytes.size_ = got;
  return bytes;
#endif
}

}  // namespace quill
