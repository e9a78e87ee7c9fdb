#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#endif
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Temporaries.h"

namespace quill {

namespace temporaries {

#ifdef __EMSCRIPTEN__
// Under Node the program runs in a process that a second one watches (cmake/web/node-wasm.js):
// it is told of each temporary or lock file before it is made and once it is gone, and of a
// pair of renames, so that it can remove what a signal left and finish the pair. Elsewhere
// (the page's worker) nobody listens. (JavaScript, which clang-format would not keep as such.)
// clang-format off
EM_JS(void, NoteToWatcher,
      (const char* kind, const char* a, const char* b, const char* c, const char* d), {
  if (typeof Module !== "undefined" && Module["quillNote"]) {
    Module["quillNote"](UTF8ToString(kind), UTF8ToString(a), UTF8ToString(b), UTF8ToString(c),
                        UTF8ToString(d));
  }
});
// The Node process's number (the runtime's own getpid is a constant); 0 without Node.
EM_JS(int, NodeProcessId, (), {
  return typeof process !== "undefined" && process.pid ? process.pid : 0;
});
// 1 when no process with this number runs; without Node, never.
EM_JS(int, NodeProcessGone, (int pid), {
  if (typeof process === "undefined" || !process.kill) return 0;
  try {
    process.kill(pid, 0);
    return 0;
  } catch (e) {
    return e.code === "ESRCH" ? 1 : 0;
  }
});
EM_JS(int, NodeUserId, (), {
  return typeof process !== "undefined" && process.getuid ? process.getuid() : 0;
});
// clang-format on
void Note(const char* kind, const std::string& a, const std::string& b, const std::string& c,
          const std::string& d) {
  NoteToWatcher(kind, a.c_str(), b.c_str(), c.c_str(), d.c_str());
}
#else
void Note(const char*, const std::string&, const std::string&, const std::string&,
          const std::string&) {}
#endif

std::uint32_t ProcessNumber() {
#ifdef __EMSCRIPTEN__
  // Without Node (the page) a random number stands in: the names stay apart all the same.
  static const std::uint32_t number = [] {
    const int pid = NodeProcessId();
    if (pid > 0) return static_cast<std::uint32_t>(pid);
    std::random_device random;
    return static_cast<std::uint32_t>(random() & 0x7FFFFFFF) | 1u;
  }();
  return number;
#elif defined(_WIN32)
  return static_cast<std::uint32_t>(_getpid());
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

}  // namespace temporaries

namespace {

using namespace temporaries;

// ".quillrake-<process>-<random>.tmp" at its longest.
constexpr std::size_t LongestTemporarySuffix = sizeof(".quillrake-ffffffff-ffffffff.tmp") - 1;

// A different number for each temporary name of this process, which no other process can
// foresee: a random start, then a step that visits every 32-bit number once.
std::uint32_t RandomPart() {
  static const std::uint32_t start = [] {
    try {
      std::random_device random;
      return static_cast<std::uint32_t>(random());
    } catch (const std::exception&) {
      return static_cast<std::uint32_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }();
  static std::atomic<std::uint32_t> counter{0};
  return start + counter.fetch_add(1) * 0x9E3779B9u;
}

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

// The volume's serial number and the file's index: what stays the same for one file however
// it is reached (symlinks followed, as opening follows them).
bool IdentityOfHandle(HANDLE h, std::uint64_t& device, std::uint64_t& number) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) == 0) return false;
  device = info.dwVolumeSerialNumber;
  number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool temporaries::IdentityOfExisting(const std::string& path, std::uint64_t& device,
                                     std::uint64_t& number) {
  const HANDLE h = ::CreateFileW(PathFromUtf8(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOfHandle(h, device, number);
  ::CloseHandle(h);
  return known;
}

namespace {

// Names in one folder as Windows compares them: without case, and without the dots and blanks
// at the end that it drops.
bool SameName(const std::string& a, const std::string& b) {
  auto wide = [](std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return PathFromUtf8(text).wstring();
  };
  const std::wstring x = wide(a), y = wide(b);
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

// Windows has no signal handler that removes temporary files: no slots, nothing to sweep.
struct CreationWindow {
  CreationWindow(std::size_t, const std::string&) {}
  void Done(int) {}
};
void SweepStaleTemporaries(const std::string&, const std::string&) {}

}  // namespace

bool temporaries::ProcessGone(std::uint32_t) {
  return false;
}
temporaries::HeldSignals::HeldSignals() {}
temporaries::HeldSignals::~HeldSignals() {}
std::size_t temporaries::TakeSlot() {
  return NoSlot;
}
void temporaries::NoteSlot(std::size_t, const std::string&) {}
void temporaries::BeginCommit(std::size_t) {}
void temporaries::Release(std::size_t) {}

namespace {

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

}  // namespace

bool temporaries::IdentityOfExisting(const std::string& path, std::uint64_t& device,
                                     std::uint64_t& number) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  number = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool temporaries::ProcessGone(std::uint32_t pid) {
#ifdef __EMSCRIPTEN__
  return NodeProcessGone(static_cast<int>(pid)) != 0;
#else
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a == b;
}

unsigned UserId() {
#ifdef __EMSCRIPTEN__
  return static_cast<unsigned>(NodeUserId());
#else
  return static_cast<unsigned>(::getuid());
#endif
}

// The names of the files being written, for the signal handler: fixed slots that it reads
// without locks or allocation. A slot is taken, then its name is being created, then the file
// exists, then the slot is free again; a file renamed as one of a pair is Committing while the
// pair is renamed. The handler claims a slot that names a file before it removes that file; a
// thread that finds its slot claimed, or the handler begun, only waits for the end the handler
// brings.
enum SlotState : int { Free, Taken, Creating, Created, Committing, Claimed };
struct TemporarySlot {
  std::atomic<int> state{Free};
  char name[PATH_MAX];
};
constexpr std::size_t SlotCount = NoSlot;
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

}  // namespace

std::size_t temporaries::TakeSlot() {
  for (std::size_t k = 0; k < SlotCount; ++k) {
    int expected = Free;
    if (slots[k].state.compare_exchange_strong(expected, Taken)) return k;
  }
  return NoSlot;  // more writes at once than slots: the next run's sweep removes a leftover
}

void temporaries::Release(std::size_t slot) {
  if (slot == NoSlot) return;
  int state = slots[slot].state.load();
  if (state == Created || state == Committing) Note("done", slots[slot].name);
  if (state == Claimed || !slots[slot].state.compare_exchange_strong(state, Free)) WaitForTheEnd();
}

// The handler, on another thread, runs meanwhile or after; one that has begun already is waited
// for.
temporaries::HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  if (ending.load()) WaitForTheEnd();
}

temporaries::HeldSignals::~HeldSignals() {
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void temporaries::NoteSlot(std::size_t slot, const std::string& name) {
  if (slot == NoSlot) return;
  if (name.size() >= PATH_MAX) {
    Release(slot);
    return;
  }
  std::memcpy(slots[slot].name, name.c_str(), name.size() + 1);
  Note("add", name);
  Move(slot, Taken, Created);
}

void temporaries::BeginCommit(std::size_t slot) {
  Move(slot, Created, Committing);
}

namespace {

// Creating a file is the one step the handler must not see half done: a file made just after
// it looked would stay. So the signals it handles are held back on this thread meanwhile, and
// the handler waits while a slot is Creating.
class CreationWindow {
 public:
  CreationWindow(std::size_t slot, const std::string& name) : slot_(slot) {
    if (slot_ == NoSlot) return;
    if (name.size() >= PATH_MAX) {
      slot_ = NoSlot;  // a name too long to note: the next run's sweep removes a leftover
      return;
    }
    std::memcpy(slots[slot_].name, name.c_str(), name.size() + 1);
    Note("add", name);
    Move(slot_, Taken, Creating);
  }
  // fd: the file created, or below 0 when creating it failed.
  void Done(int fd) {
    if (slot_ == NoSlot) return;
    int expected = Creating;
    if (!slots[slot_].state.compare_exchange_strong(expected, fd >= 0 ? Created : Taken)) {
      // Claimed after the handler gave up waiting: the file may postdate its removal.
      if (fd >= 0) ::unlink(slots[slot_].name);
      WaitForTheEnd();
    }
    if (fd < 0) Note("done", slots[slot_].name);
  }

 private:
  HeldSignals held_;
  std::size_t slot_;
};

extern "C" void RemoveTemporariesAndEnd(int signal) {
  const int saved = errno;
  ending.store(true);
  // A creation or a pair of renames takes microseconds; the wait is bounded all the same (2 s
  // over all slots), so that a file system that hangs cannot keep the program from ending.
  int waits = 2000;
  for (TemporarySlot& slot : slots) {
    for (;;) {
      int state = slot.state.load();
      if ((state == Creating || state == Committing) && waits > 0) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
        --waits;
        continue;
      }
      if (state != Creating && state != Created && state != Committing) break;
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

// The stem (".<name>", as Stem made it) of a temporary name that carries the program's mark and
// the number of a process that no longer runs: "<stem>.quillrake-<process>-<random>.tmp", the
// numbers in lower-case hex.
std::optional<std::string> StaleStem(std::string_view name) {
  constexpr std::string_view tail = ".tmp";
  const std::string_view marker = Marker;
  const auto mark = name.rfind(marker);
  if (!name.ends_with(tail) || mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view ids =
      name.substr(mark + marker.size(), name.size() - mark - marker.size() - tail.size());
  const auto dash = ids.find('-');
  if (dash == std::string_view::npos || !IsHex(ids.substr(0, dash)) ||
      !IsHex(ids.substr(dash + 1))) {
    return std::nullopt;
  }
  const auto pid =
      static_cast<std::uint32_t>(std::stoul(std::string(ids.substr(0, dash)), nullptr, 16));
  if (pid == 0 || pid == ProcessNumber() || !ProcessGone(pid)) return std::nullopt;
  return std::string(name.substr(0, mark));
}

// The temporaries that runs killed or cut from their power left: each folder is looked at once
// per run (a process that no longer runs makes no more), and a stale temporary is removed when
// its target is written. No other file is removed, nor one of another user.
void SweepStaleTemporaries(const std::string& folder, const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::multimap<std::string, std::string> > staleIn;
  std::vector<std::string> stale;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto [found, first] = staleIn.try_emplace(folder);
    std::multimap<std::string, std::string>& byStem = found->second;
    if (first) {
      if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
          if (auto stem = StaleStem(entry->d_name)) byStem.emplace(std::move(*stem), entry->d_name);
        }
        ::closedir(dir);
      }
    }
    const auto [from, to] = byStem.equal_range(Stem(name, LongestTemporarySuffix));
    for (auto it = from; it != to; ++it) stale.push_back(it->second);
    byStem.erase(from, to);
  }
  for (const std::string& n : stale) {
    struct stat st {};
    const std::string path = folder + n;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == UserId()) {
      ::unlink(path.c_str());
    }
  }
}

#endif

// A file name's longest length in bytes on the systems the program runs on.
constexpr std::size_t MaxNameBytes = 255;

}  // namespace

// Hidden, and named after the target so that a stray one is recognisable, but short enough
// that the suffix still fits within a file name's limit (cut at a character's start).
std::string temporaries::Stem(const std::string& name, std::size_t suffixBytes) {
  std::size_t keep = std::min(name.size(), MaxNameBytes - 1 - suffixBytes);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  // Appended rather than "." + substr: GCC 12 warns falsely (-Wrestrict) on that at -O3.
  std::string stem(".");
  stem.append(name, 0, keep);
  return stem;
}

std::string temporaries::FolderOf(const std::string& path) {
  const auto slash = path.find_last_of(IsPathSeparator('\\') ? "/\\" : "/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string temporaries::NameOf(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

namespace {

// A new file that did not exist (O_EXCL: never through a planted link), with a name no other
// process or thread picks: ".<name>.quillrake-<process>-<random>.tmp", registered in slot for
// the signal handler before it exists. On Windows the program's code page is UTF-8 (its
// manifest says so), so narrow paths are UTF-8 paths there too.
int CreateTemporary(const std::string& folder, const std::string& name, std::size_t slot,
                    std::string& created) {
  const std::string stem = folder + Stem(name, LongestTemporarySuffix) + Marker;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%x-%x.tmp", static_cast<unsigned>(ProcessNumber()),
                  static_cast<unsigned>(RandomPart()));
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

FileIdentity IdentifyFile(const std::string& path) {
  FileIdentity id;
  if (path.empty()) return id;
  if (IdentityOfExisting(path, id.device, id.number)) {
    id.known = true;
    return id;
  }
  // A name not taken yet: its folder's identity and the name.
  const std::filesystem::path p = PathFromUtf8(path);
  const std::string name = Utf8FromPath(p.filename());
  if (name.empty() || name == "." || name == "..") return id;
  const std::string folder = p.has_parent_path() ? Utf8FromPath(p.parent_path()) : ".";
  if (!IdentityOfExisting(folder, id.device, id.number)) return id;
  id.known = true;
  id.name = name;
  return id;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.number == b.number &&
         a.name.empty() == b.name.empty() && SameName(a.name, b.name);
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
  SweepStaleTemporaries(folder, NameOf(path_));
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

void AtomicFile::Finish(bool durable) {
  int e = 0;
  if (durable && Flush(fd_) != 0) e = errno;
  if (CloseFile(fd_) != 0 && e == 0) e = errno;
  fd_ = -1;
  if (e != 0) {
    Discard();
    throw QuillError("Cannot write file " + path_ + ": " + SystemReason(e));
  }
}

int AtomicFile::RenameIntoPlace() {
  return RenameOver(temporary_, path_) == 0 ? 0 : errno;
}

void AtomicFile::Commit(bool durable) {
  Finish(durable);
  if (const int e = RenameIntoPlace(); e != 0) {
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
