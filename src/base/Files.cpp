#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <set>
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

// Devices and pipes cannot be opened by name on Windows without their special prefixes, so an
// open never waits there.
int OpenWithoutWaiting(const std::string& path) {
  return OpenForReading(path);
}
void Waiting(int) {}

// What a target already is: nothing, a regular file (with its permission bits), a folder, or
// something else. Windows keeps no mode bits worth copying.
enum class TargetKind { None, Regular, Folder, Other };
TargetKind KindOf(const std::string& path, unsigned* mode) {
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) return TargetKind::None;
  if (mode != nullptr) *mode = 0;
  if ((st.st_mode & _S_IFDIR) != 0) return TargetKind::Folder;
  return (st.st_mode & _S_IFREG) != 0 ? TargetKind::Regular : TargetKind::Other;
}
void KeepMode(int, unsigned) {}

struct CreationWindow {
  CreationWindow(std::size_t, const std::string&) {}
  void Done(int) {}
};
void Release(std::size_t) {}
constexpr std::size_t NoSlot = 0;
std::size_t TakeSlot() {
  return NoSlot;
}
void SweepStaleTemporaries(const std::string&) {}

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

// A FIFO or a device opens at once instead of waiting for a writer or a carrier; Waiting
// turns the descriptor back to blocking reads once it is known to be a regular file.
int OpenWithoutWaiting(const std::string& path) {
  return ::open(path.c_str(), ReadBytesFlags | O_NONBLOCK);
}
void Waiting(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

enum class TargetKind { None, Regular, Folder, Other };
TargetKind KindOf(const std::string& path, unsigned* mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return TargetKind::None;
  if (mode != nullptr) *mode = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) return TargetKind::Folder;
  return S_ISREG(st.st_mode) ? TargetKind::Regular : TargetKind::Other;
}
// The replaced file's permissions carry over to the new one.
void KeepMode(int fd, unsigned mode) {
  ::fchmod(fd, static_cast<mode_t>(mode));
}

// The names of the temporary files being written, for the signal handler: fixed slots that
// it reads without locks or allocation. A slot is taken, then its name is being created, then
// the file exists, then the slot is free again. The handler claims a slot that names a file
// before it removes that file; a thread that finds its slot claimed, or the handler begun,
// only waits for the end the handler brings.
enum SlotState : int { Free, Taken, Creating, Created, Claimed };
struct TemporarySlot {
  std::atomic<int> state{Free};
  char name[PATH_MAX];
};
constexpr std::size_t SlotCount = 256;
constexpr std::size_t NoSlot = SlotCount;
TemporarySlot slots[SlotCount];

// Set by the signal handler before it looks at the slots.
std::atomic<bool> ending{false};

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

// Moves slot from one state to the next unless the handler claimed it meanwhile.
void Move(std::size_t slot, int from, int to) {
  if (slot == NoSlot) return;
  int expected = from;
  if (!slots[slot].state.compare_exchange_strong(expected, to)) WaitForTheEnd();
}

std::size_t TakeSlot() {
  for (std::size_t k = 0; k < SlotCount; ++k) {
    int expected = Free;
    if (slots[k].state.compare_exchange_strong(expected, Taken)) return k;
  }
  return NoSlot;  // more writes at once than slots: the next run's sweep removes a leftover
}

// Called once the file was renamed or removed, or was never made.
void Release(std::size_t slot) {
  if (slot == NoSlot) return;
  int state = slots[slot].state.load();
  if (state == Claimed || !slots[slot].state.compare_exchange_strong(state, Free)) WaitForTheEnd();
}

// Creating a file is the one step the handler must not see half done: a file made just after
// it looked would stay. So the signals it handles are held back on this thread meanwhile (the
// handler then runs on another one, or after), and the handler waits while a slot is Creating.
class CreationWindow {
 public:
  CreationWindow(std::size_t slot, const std::string& name) : slot_(slot) {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    if (ending.load()) WaitForTheEnd();
    if (slot_ == NoSlot) return;
    if (name.size() >= PATH_MAX) {
      slot_ = NoSlot;  // a name too long to note: the next run's sweep removes a leftover
      return;
    }
    std::memcpy(slots[slot_].name, name.c_str(), name.size() + 1);
    Move(slot_, Taken, Creating);
  }
  // fd: the file created, or below 0 when creating it failed.
  void Done(int fd) {
    if (slot_ != NoSlot) {
      int expected = Creating;
      if (!slots[slot_].state.compare_exchange_strong(expected, fd >= 0 ? Created : Taken)) {
        // Claimed after the handler gave up waiting: the file may postdate its removal.
        if (fd >= 0) ::unlink(slots[slot_].name);
        WaitForTheEnd();
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  std::size_t slot_;
  sigset_t before_{};
};

extern "C" void RemoveTemporariesAndEnd(int signal) {
  const int saved = errno;
  ending.store(true);
  // A creation takes microseconds; the wait is bounded all the same (2 s over all slots), so
  // that a file system that hangs cannot keep the program from ending.
  int waits = 2000;
  for (TemporarySlot& slot : slots) {
    for (;;) {
      int state = slot.state.load();
      if (state == Creating && waits > 0) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
        --waits;
        continue;
      }
      if (state != Creating && state != Created) break;
      if (slot.state.compare_exchange_strong(state, Claimed)) {
        ::unlink(slot.name);
        break;
      }
    }
  }
  errno = saved;
  // The handler was reset to the default on entry: the signal, raised again, ends the
  // program as it would have without one.
  ::raise(signal);
}

bool IsHex(std::string_view text) {
  return !text.empty() && text.size() <= 8 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A temporary name of the writer's pattern, ".<name>.<pid>-<n>.tmp", whose process no longer
// runs: left by a run that was killed or lost its power.
bool IsStaleTemporary(std::string_view name) {
  constexpr std::string_view tail = ".tmp";
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(tail)) return false;
  name.remove_suffix(tail.size());
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ids = name.substr(dot + 1);
  const auto dash = ids.find('-');
  if (dash == std::string_view::npos || !IsHex(ids.substr(0, dash)) ||
      !IsHex(ids.substr(dash + 1))) {
    return false;
  }
  const auto pid = static_cast<pid_t>(std::stoul(std::string(ids.substr(0, dash)), nullptr, 16));
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Once per folder and run: the regular files of this user in folder that are stale
// temporaries are removed.
void SweepStaleTemporaries(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  const std::string dirName = folder.empty() ? "." : folder;
  DIR* dir = ::opendir(dirName.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsStaleTemporary(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

#endif

std::atomic<unsigned> temporaryCounter{0};

constexpr const char* NotRegularReason = "not a regular file (a device, FIFO or socket)";

// A file name's longest length in bytes on the systems the program runs on.
constexpr std::size_t MaxNameBytes = 255;

// The start of a temporary name for a file called name: hidden, and named after the target so
// that a stray one is recognisable, but short enough that the suffix still fits within a file
// name's limit (cut at a character's start).
std::string TemporaryStem(const std::string& name, std::size_t suffixBytes) {
  std::size_t keep = std::min(name.size(), MaxNameBytes - 1 - suffixBytes);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  // Appended rather than "." + substr: GCC 12 warns falsely (-Wrestrict) on that at -O3.
  std::string stem(".");
  stem.append(name, 0, keep);
  return stem;
}

// A new file that did not exist (O_EXCL: never through a planted link), with a name no other
// process or thread picks: ".<name>.<pid>-<n>.tmp", registered in slot for the signal handler
// before it exists. On Windows the program's code page is UTF-8 (its manifest says so), so
// narrow paths are UTF-8 paths there too.
int CreateTemporary(const std::string& folder, const std::string& name, std::size_t slot,
                    std::string& created) {
  constexpr std::size_t longestSuffix = sizeof(".ffffffff-ffffffff.tmp") - 1;
  const std::string stem = folder + TemporaryStem(name, longestSuffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%x-%x.tmp", static_cast<unsigned>(ProcessId()),
                  temporaryCounter.fetch_add(1));
    const std::string candidate = stem + suffix;
    CreationWindow window(slot, candidate);
    const int fd = OpenNew(candidate);
    const int e = errno;
    window.Done(fd);
    if (fd >= 0) {
      created = candidate;
      return fd;
    }
    errno = e;
    if (e != EEXIST) return -1;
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

// The file's size now, or nothing when it cannot be measured.
std::optional<std::uint64_t> SizeNow(int fd) {
  return RegularFileSize(fd);
}

struct Closer {
  int fd;
  ~Closer() { CloseFile(fd); }
};

}  // namespace

namespace {

// strerror_r comes in two forms: the POSIX one fills the buffer and returns 0, the GNU one
// returns the text, which may or may not lie in the buffer. Whichever the C library declares
// is the one these overloads pick.
[[maybe_unused]] std::string ReasonOf(int result, const char* buffer, int errorNumber) {
  if (result != 0) return "error " + std::to_string(errorNumber);
  return buffer;
}
[[maybe_unused]] std::string ReasonOf(const char* text, const char*, int errorNumber) {
  return text != nullptr ? text : "error " + std::to_string(errorNumber);
}

}  // namespace

// std::strerror may hand every thread the same buffer; the reentrant forms do not, so that
// export's workers word their failures safely.
std::string SystemReason(int errorNumber) {
  char buffer[256] = {};
#ifdef _WIN32
  return ReasonOf(strerror_s(buffer, sizeof buffer, errorNumber), buffer, errorNumber);
#else
  return ReasonOf(strerror_r(errorNumber, buffer, sizeof buffer), buffer, errorNumber);
#endif
}

void CheckFileTarget(const std::string& path) {
  if (path.empty()) throw QuillError("Cannot create file: no file name was given");
  const TargetKind kind = KindOf(path, nullptr);
  if (kind == TargetKind::Folder) {
    throw QuillError("Cannot create file " + path + ": " + SystemReason(EISDIR));
  }
  if (kind == TargetKind::Other) {
    // A device or FIFO would be replaced by a regular file (/dev/null, as root): refused.
    throw QuillError("Cannot create file " + path + ": " + NotRegularReason);
  }
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  CheckFileTarget(path_);
  unsigned mode = 0;
  const TargetKind kind = KindOf(path_, &mode);
  const std::string folder = FolderOf(path_);
  SweepStaleTemporaries(folder);
  slot_ = TakeSlot();
  fd_ = CreateTemporary(folder, NameOf(path_), slot_, temporary_);
  if (fd_ < 0) {
    const int e = errno;
    Release(slot_);
    temporary_.clear();
    throw QuillError("Cannot create file " + path_ + ": " + SystemReason(e));
  }
  if (kind == TargetKind::Regular) KeepMode(fd_, mode);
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
  Release(slot_);
  slot_ = NoSlot;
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
  Release(slot_);
  slot_ = NoSlot;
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

int OpenRegularFile(const std::string& path) {
  const int fd = OpenWithoutWaiting(path);
  if (fd < 0) {
    const int e = errno;
    throw QuillError("Cannot open file " + path + ": " + SystemReason(e));
  }
  if (!RegularFileSize(fd)) {
    CloseFile(fd);
    const bool folder = KindOf(path, nullptr) == TargetKind::Folder;
    throw QuillError("Cannot open file " + path + ": " +
                     (folder ? SystemReason(EISDIR) : std::string(NotRegularReason)));
  }
  Waiting(fd);
  return fd;
}

std::size_t ReadFileLimitedInto(const std::string& path, std::uint64_t limit,
                                const std::function<std::uint8_t*(std::size_t)>& allocate) {
  const Closer file{OpenRegularFile(path)};
  const std::string what = "file " + path;
  const std::uint64_t size = *RegularFileSize(file.fd);
  if (size > limit) throw TooLarge(what, limit);
  // Straight into place. A file that another program shortens or extends meanwhile would give
  // bytes of neither version: it is refused, so that a changed input never passes for the
  // file as it was.
  const std::size_t got = ReadInto(file.fd, what, allocate(static_cast<std::size_t>(size)),
                                   static_cast<std::size_t>(size));
  std::uint8_t more = 0;
  if (got != size || ReadInto(file.fd, what, &more, 1) != 0 || SizeNow(file.fd) != size) {
    throw QuillError("File " + path + " changed while it was read (" + std::to_string(size) +
                     " bytes when opened, " + std::to_string(got) +
                     " read); read it again once nothing else writes it");
  }
  return got;
}

std::vector<std::uint8_t> ReadStandardInputLimited(std::uint64_t limit) {
  return ReadAllLimited(0, "standard input", limit);
}

void RemoveTemporariesOnSignals() {
#ifndef _WIN32
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup, a shell's background job) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
#endif
}

}  // namespace quill
