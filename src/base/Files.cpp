#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "base/Error.h"
#include "base/Platform.h"

namespace quill {

namespace {

// What differs between the systems: creating the temporary file exclusively, writing,
// flushing, and renaming over an existing target.
#ifdef _WIN32

using ssize_t = int;

ssize_t WriteSome(int fd, const void* data, std::size_t size) {
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return ::_write(fd, data, chunk);
}

int Flush(int fd) {
  return ::_commit(fd);
}

int CloseFile(int fd) {
  return ::_close(fd);
}

int RemoveFile(const std::string& name) {
  return ::_unlink(name.c_str());
}

// Replaces an existing target (plain rename does not on Windows); a symlink at the target is
// replaced, not followed.
int RenameOver(const std::string& from, const std::string& to) {
  if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return 0;
  errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}

int OpenForReading(const std::string& path) {
  return ::_open(path.c_str(), ReadBytesFlags);
}

ssize_t ReadSome(int fd, void* out, std::size_t size) {
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return ::_read(fd, out, chunk);
}

std::optional<std::uint64_t> RegularFileSize(int fd) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFREG) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

int OpenNew(const std::string& name) {
  return ::_open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}
int ProcessId() {
  return _getpid();
}

#else

ssize_t WriteSome(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

int Flush(int fd) {
  return ::fsync(fd);
}

int CloseFile(int fd) {
  return ::close(fd);
}

int RemoveFile(const std::string& name) {
  return ::unlink(name.c_str());
}

// rename() replaces a symlink at the target instead of following it.
int RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}

int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), ReadBytesFlags);
}

ssize_t ReadSome(int fd, void* out, std::size_t size) {
  return ::read(fd, out, size);
}

std::optional<std::uint64_t> RegularFileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The mode is that of a plain create: 0666 less the umask, which the system applies.
int OpenNew(const std::string& name) {
  return ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
}
int ProcessId() {
  return static_cast<int>(::getpid());
}

#endif

std::atomic<unsigned> temporaryCounter{0};

// A new file that did not exist (O_EXCL: never through a planted link), with a name no other
// process or thread picks. On Windows the program's code page is UTF-8 (its manifest says
// so), so narrow paths are UTF-8 paths there too.
int CreateTemporary(std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%x.%x.%llx.tmp", static_cast<unsigned>(ProcessId()),
                  temporaryCounter.fetch_add(1),
                  static_cast<unsigned long long>(
                      std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::string candidate = name + suffix;
    const int fd = OpenNew(candidate);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of(IsPathSeparator('\\') ? "/\\" : "/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

// Reads fd to its end; what names the source in messages ("file X", "standard input").
QuillError TooLarge(const std::string& what, std::uint64_t limit) {
  std::string first = what;
  first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
  return QuillError(first + " is larger than " + std::to_string(limit) + " bytes");
}

// Reads until the end or until out is full; returns how many bytes arrived.
std::size_t ReadInto(int fd, const std::string& what, std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ReadSome(fd, out + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      throw QuillError("Cannot read " + what + ": " + SystemReason(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::vector<std::uint8_t> ReadAllLimited(int fd, const std::string& what, std::uint64_t limit) {
  if (const auto size = RegularFileSize(fd); size && *size > limit) throw TooLarge(what, limit);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = ReadInto(fd, what, chunk, sizeof chunk);
    if (bytes.size() + n > limit) throw TooLarge(what, limit);
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  return bytes;
}

int OpenOrThrow(const std::string& path) {
  const int fd = OpenForReading(path);
  if (fd < 0) {
    const int e = errno;
    throw QuillError("Cannot open file " + path + ": " + SystemReason(e));
  }
  return fd;
}

struct Closer {
  int fd;
  ~Closer() { CloseFile(fd); }
};

}  // namespace

std::string SystemReason(int errorNumber) {
  return std::strerror(errorNumber);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  // Hidden, and named after the target, so that a stray one (after a power cut) is
  // recognisable.
  temporary_ = FolderOf(path_) + "." + NameOf(path_);
  fd_ = CreateTemporary(temporary_);
  if (fd_ < 0) {
    const int e = errno;
    temporary_.clear();
    throw QuillError("Cannot create file " + path_ + ": " + SystemReason(e));
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    CloseFile(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    RemoveFile(temporary_);
    temporary_.clear();
  }
}

void AtomicFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = WriteSome(fd_, p, size);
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
  if (durable && Flush(fd_) != 0) e = errno;
  if (CloseFile(fd_) != 0 && e == 0) e = errno;
  fd_ = -1;
  if (e == 0 && RenameOver(temporary_, path_) != 0) e = errno;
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
  const Closer file{OpenOrThrow(path)};
  return ReadAllLimited(file.fd, "file " + path, limit);
}

std::size_t ReadFileLimitedInto(const std::string& path, std::uint64_t limit,
                                const std::function<std::uint8_t*(std::size_t)>& allocate) {
  const Closer file{OpenOrThrow(path)};
  const std::string what = "file " + path;
  const auto size = RegularFileSize(file.fd);
  if (!size) {
    // A pipe or device: its size is known once it has been read.
    const std::vector<std::uint8_t> bytes = ReadAllLimited(file.fd, what, limit);
    std::uint8_t* out = allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
  }
  if (*size > limit) throw TooLarge(what, limit);
  // Straight into place; a file that shrank since it was measured gives what was there.
  return ReadInto(file.fd, what, allocate(static_cast<std::size_t>(*size)),
                  static_cast<std::size_t>(*size));
}

std::vector<std::uint8_t> ReadStandardInputLimited(std::uint64_t limit) {
  return ReadAllLimited(0, "standard input", limit);
}

}  // namespace quill
