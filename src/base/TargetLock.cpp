#include "base/TargetLock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/file.h>
#endif
#endif

#include "base/Platform.h"
#include "base/Temporaries.h"

namespace quill {

namespace {

using namespace temporaries;

constexpr const char* LockSuffix = ".quillrake.lock";

// The lock file's first line: "quillrake-lock <process> <how>", how being "flock" for a holder
// the system's lock keeps out (the flock of POSIX systems, Windows' own), and "pid" for one
// that only its running process marks (the WebAssembly build). Then the note of a pair being
// renamed, if any: "pair", then for each of the two its target's absolute path and the device
// and number of the temporary file that is to take its name, each field ended by a zero byte.
#ifdef __EMSCRIPTEN__
constexpr const char* HowHeld = "pid";
#else
constexpr const char* HowHeld = "flock";
#endif

struct NotedFile {
  std::string target;
  std::uint64_t device = 0, number = 0;
};

std::string PairNote(const std::vector<NotedFile>& files) {
  std::string note = "pair";
  note += '\0';
  for (const NotedFile& f : files) {
    for (const std::string& field :
         {f.target, std::to_string(f.device), std::to_string(f.number)}) {
      note += field;
      note += '\0';
    }
  }
  return note;
}

std::vector<NotedFile> ReadPairNote(std::string_view note) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < note.size();) {
    const std::size_t end = note.find('\0', at);
    if (end == std::string_view::npos) return {};
    fields.emplace_back(note.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 7 || fields[0] != "pair") return {};
  std::vector<NotedFile> files;
  for (std::size_t k = 1; k + 2 < fields.size(); k += 3) {
    NotedFile f;
    f.target = fields[k];
    try {
      f.device = std::stoull(fields[k + 1]);
      f.number = std::stoull(fields[k + 2]);
    } catch (const std::exception&) {
      return {};
    }
    files.push_back(std::move(f));
  }
  return files;
}

// Whether the noted temporary file took its target's name.
bool TookItsName(const NotedFile& f) {
  FileIdentity id;
  id.known = true;
  id.device = f.device;
  id.number = f.number;
  return SameIdentity(IdentifyFile(f.target), id);
}

// What a note found in a lock file says: a pair whose first file took its name while the
// second did not no longer matches.
std::string MismatchOf(std::string_view note) {
  const std::vector<NotedFile> files = ReadPairNote(note);
  if (files.size() != 2 || !TookItsName(files[0]) || TookItsName(files[1])) return "";
  return files[0].target + " does not match " + files[1].target + ": a run writing both was " +
         "stopped after the first took its name and before the second did";
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(PathFromUtf8(path), ec);
  return ec ? path : Utf8FromPath(p);
}

#ifdef _WIN32
using LockHandle = HANDLE;
const LockHandle NoLockHandle = INVALID_HANDLE_VALUE;

LockHandle OpenLockFile(const std::string& path, int& error, bool& created) {
  created = false;  // the system's lock alone tells who holds it
  const HANDLE h = ::CreateFileW(PathFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A lock file on its way out (deleted, still open elsewhere) cannot be opened meanwhile.
    const DWORD e = ::GetLastError();
    error = e == ERROR_ACCESS_DENIED    ? EAGAIN
            : e == ERROR_PATH_NOT_FOUND ? ENOENT
            : e == ERROR_INVALID_NAME   ? EINVAL
                                        : EACCES;
  }
  return h;
}
void CloseLockFile(LockHandle h) {
  ::CloseHandle(h);
}
bool HandleIdentity(LockHandle h, std::uint64_t& device, std::uint64_t& number) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) == 0) return false;
  device = info.dwVolumeSerialNumber;
  number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}
// One byte far beyond the file's text: Windows' locks keep others from reading what they
// cover, and the text is read by the next holder.
enum class Locked { Yes, Busy, Failed };
Locked LockExclusively(LockHandle h) {
  OVERLAPPED where{};
  where.Offset = 0;
  where.OffsetHigh = 0x40000000;
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0)
    return Locked::Yes;
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? Locked::Busy : Locked::Failed;
}
std::string ReadLockText(LockHandle h) {
  std::string text;
  ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0 && text.size() < 65536)
    text.append(buffer, n);
  return text;
}
void WriteLockText(LockHandle h, const std::string& text, bool durable) {
  ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  DWORD n = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::SetEndOfFile(h);
  if (durable) ::FlushFileBuffers(h);
}
// Marked for removal while it is held: its name goes when the last handle to it closes.
void RemoveLockFile(LockHandle h, const std::string&) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  ::SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
}
#else
using LockHandle = int;
constexpr LockHandle NoLockHandle = -1;

// created tells whether this call made the file. Never through a link planted at its name:
// the file is written.
LockHandle OpenLockFile(const std::string& path, int& error, bool& created) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // Removed since: the next attempt makes it.
    if (fd < 0 && errno == ENOENT) errno = EAGAIN;
  }
  if (fd < 0) error = errno;
  return fd;
}
void CloseLockFile(LockHandle fd) {
  ::close(fd);
}
bool HandleIdentity(LockHandle fd, std::uint64_t& device, std::uint64_t& number) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  number = static_cast<std::uint64_t>(st.st_ino);
  return true;
}
enum class Locked { Yes, Busy, Failed };
Locked LockExclusively(LockHandle fd) {
#ifdef __EMSCRIPTEN__
  (void)fd;
  return Locked::Yes;  // no such lock there: the process number in the file stands in
#else
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked::Yes;
  return errno == EWOULDBLOCK ? Locked::Busy : Locked::Failed;
#endif
}
std::string ReadLockText(LockHandle fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0; text.size() < 65536;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}
void WriteLockText(LockHandle fd, const std::string& text, bool durable) {
  if (::ftruncate(fd, 0) != 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
  if (durable) ::fsync(fd);
}
// Removed while it is held: a writer that opened it meanwhile finds its name gone once it has
// the lock, and opens the file at that name again.
void RemoveLockFile(LockHandle, const std::string& path) {
  ::unlink(path.c_str());
}
// A holder that the system's lock does not keep out: the WebAssembly build's, whose process
// still runs. Under that build, any holder whose process runs: it has no such lock to take.
// A lock file without a first line, a few seconds old at most, is one whose maker is writing
// that line.
bool HeldByOtherProcess(const std::string& text, const struct stat& st) {
  const std::size_t eol = text.find('\n');
  if (eol == std::string::npos) {
#ifdef __EMSCRIPTEN__
    return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) <
           std::chrono::seconds(3);
#else
    (void)st;
    return false;
#endif
  }
  unsigned long pid = 0;
  char how[8] = {};
  if (std::sscanf(text.substr(0, eol).c_str(), "quillrake-lock %lu %7s", &pid, how) != 2 ||
      pid == 0 || pid == ProcessNumber()) {
    return false;
  }
#ifndef __EMSCRIPTEN__
  if (std::strcmp(how, "flock") == 0) return false;
#endif
  return !ProcessGone(static_cast<std::uint32_t>(pid));
}
#endif

}  // namespace

struct TargetLock::State {
  std::string path;  // the lock file
  LockHandle handle = NoLockHandle;
  std::uint64_t device = 0, number = 0;
  std::size_t slot = NoSlot;
  int users = 1;
  std::string head;      // the first line, this holder's
  std::string mismatch;  // what the note found there said

  void Write(const std::string& note, bool durable) const {
    WriteLockText(handle, head + note, durable);
  }
};

namespace {

// The locks this thread holds: a thread may lock a target again (a command holds it from its
// start, the writing of the files locks it again).
thread_local std::vector<TargetLock::State*> heldHere;

}  // namespace

TargetLock::TargetLock(const std::string& target, const std::string& what) {
  const std::string path =
      FolderOf(target) + Stem(NameOf(target), std::strlen(LockSuffix)) + LockSuffix;
  auto busy = [&] {
    return TargetBusy(what + " " + target + " is being written by another run (its lock " + path +
                      " is held); try again when it has finished, or name another file");
  };
  auto cannot = [&](int e) {
    return QuillError("Cannot create file " + target + ": " + SystemReason(e));
  };
  // The lock file is made, held and named for the signal handler as one step. Under Node the
  // signals cannot be held: the watcher is told of the lock beforehand, and removes it after a
  // signal when its first line names this process (it holds it then, or held it last).
  Note("lock", path);
  [[maybe_unused]] HeldSignals held;
  bool removing = false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    int error = 0;
    bool created = false;
    const LockHandle handle = OpenLockFile(path, error, created);
    if (handle == NoLockHandle) {
      // A lock file that its holder removed meanwhile (on Windows: while another still has it
      // open).
      removing = error == EAGAIN;
      if (removing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      throw cannot(error);
    }
    removing = false;
    std::uint64_t device = 0, number = 0;
    if (!HandleIdentity(handle, device, number)) {
      CloseLockFile(handle);
      throw QuillError("Cannot create file " + target + ": " + path + " is " + NotRegularReason);
    }
    for (State* s : heldHere) {
      if (s->device == device && s->number == number) {
        CloseLockFile(handle);
        ++s->users;
        state_ = s;
        return;
      }
    }
    const Locked locked = LockExclusively(handle);
    if (locked != Locked::Yes) {
      const int e = errno;
      CloseLockFile(handle);
      if (locked == Locked::Busy) throw busy();
      throw cannot(e);
    }
    // Removed by its holder after this process opened it: the file at its name is another.
    const FileIdentity now = IdentifyFile(path);
    if (!now.known || !now.name.empty() || now.device != device || now.number != number) {
      CloseLockFile(handle);
      continue;
    }
    const std::string text = ReadLockText(handle);
#ifndef _WIN32
    struct stat st {};
    ::fstat(handle, &st);
    if (!created && HeldByOtherProcess(text, st)) {
      CloseLockFile(handle);
      throw busy();
    }
#endif
    auto state = std::make_unique<State>();
    state->path = path;
    state->handle = handle;
    state->device = device;
    state->number = number;
    state->head = "quillrake-lock " + std::to_string(ProcessNumber()) + " " + HowHeld + "\n";
    const std::size_t eol = text.find('\n');
    state->mismatch =
        eol == std::string::npos ? "" : MismatchOf(std::string_view(text).substr(eol + 1));
    state->Write("", false);
    state->slot = TakeSlot();
    NoteSlot(state->slot, path);
    heldHere.push_back(state.get());
    state_ = state.release();
    return;
  }
  if (removing) throw cannot(EACCES);
  throw busy();
}

TargetLock::~TargetLock() {
  if (state_ == nullptr || --state_->users > 0) return;
  std::erase(heldHere, state_);
  {
    // Out of the handler's sight first: a lock file left by an end in between is only stale.
    [[maybe_unused]] HeldSignals held;
    Release(state_->slot);
    RemoveLockFile(state_->handle, state_->path);
    CloseLockFile(state_->handle);
  }
  delete state_;
}

const std::string& TargetLock::Mismatch() const {
  return state_->mismatch;
}

void CommitPair(AtomicFile& first, AtomicFile& last, TargetLock& lock) {
  try {
    first.Finish(true);
  } catch (const QuillError&) {
    last.Discard();
    throw;
  }
  try {
    last.Finish(true);
  } catch (const QuillError&) {
    first.Discard();
    throw;
  }
  std::vector<NotedFile> noted;
  for (const AtomicFile* f : {&first, &last}) {
    NotedFile n;
    n.target = AbsolutePath(f->path_);
    IdentityOfExisting(f->temporary_, n.device, n.number);
    noted.push_back(std::move(n));
  }
  // From the note on, a signal waits until both names are taken.
  [[maybe_unused]] HeldSignals held;
  BeginCommit(first.slot_);
  BeginCommit(last.slot_);
  Note("pair", first.temporary_, first.path_, last.temporary_, last.path_);
  lock.state_->Write(PairNote(noted), true);
  auto settle = [&] {
    lock.state_->Write("", false);
    Note("paired");
  };
  if (const int e = first.RenameIntoPlace(); e != 0) {
    settle();
    first.Discard();
    last.Discard();
    throw QuillError("Cannot write file " + first.path_ + ": " + SystemReason(e));
  }
  first.committed_ = true;
  Release(first.slot_);
  first.slot_ = NoSlot;
  if (const int e = last.RenameIntoPlace(); e != 0) {
    settle();
    last.Discard();
    throw QuillError("Cannot write file " + last.path_ + ": " + SystemReason(e));
  }
  last.committed_ = true;
  Release(last.slot_);
  last.slot_ = NoSlot;
  settle();
}

}  // namespace quill
