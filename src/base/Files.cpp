#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/Error.h"

namespace quill {

namespace {

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

// The mode a plain create would give (0666 less the umask), read once at start: umask() can
// only be read by setting it, which must not happen while other threads create files.
const mode_t CreateMode = [] {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}();

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string SystemReason(int errorNumber) {
  return std::strerror(errorNumber);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  // Hidden, and named after the target, so that a stray one (after a power cut) is
  // recognisable; mkstemp opens it with O_EXCL, so it never follows a planted link.
  temporary_ = FolderOf(path_) + "." + NameOf(path_) + ".XXXXXX";
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) {
    const int e = errno;
    throw QuillError("Cannot create file " + path_ + ": " + SystemReason(e));
  }
  ::fchmod(fd_, CreateMode);
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void AtomicFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      Discard();
      throw QuillError("Cannot write file " + path_ + ": " + SystemReason(e));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void AtomicFile::Commit(bool durable) {
  int e = 0;
  if (durable && ::fsync(fd_) != 0) e = errno;
  if (::close(fd_) != 0 && e == 0) e = errno;
  fd_ = -1;
  if (e == 0 && std::rename(temporary_.c_str(), path_.c_str()) != 0) e = errno;
  if (e != 0) {
    Discard();
    throw QuillError("Cannot write file " + path_ + ": " + SystemReason(e));
  }
  committed_ = true;
}

void WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  AtomicFile file(path);
  file.Write(data, size);
  file.Commit();
}

std::vector<std::uint8_t> ReadFileLimited(const std::string& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    throw QuillError("Cannot open file " + path + ": " + SystemReason(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto tooLarge = [&] {
    return QuillError("File " + path + " is larger than " + std::to_string(limit) + " bytes");
  };
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > limit) {
    throw tooLarge();
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      throw QuillError("Cannot read file " + path + ": " + SystemReason(e));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) throw tooLarge();
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace quill
