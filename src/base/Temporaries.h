// What the writing of files shares inside base/ (Files.cpp, TargetLock.cpp): the names of the
// files a run makes beside a target, the process number they carry, the slots through which
// the signal handler removes them, and what the WebAssembly build's watcher is told of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace quill::temporaries {

// The program's mark in the names of its temporary and lock files: a sweep removes no file
// without it.
inline constexpr const char* Marker = ".quillrake-";

inline constexpr const char* NotRegularReason = "not a regular file (a device, FIFO or socket)";

// This process's number as its temporary and lock files carry it.
std::uint32_t ProcessNumber();
// True when no process with this number runs (asked on POSIX systems only).
bool ProcessGone(std::uint32_t pid);

// The start of the name of a file made beside a target called name: ".<name>", cut so that a
// suffix of suffixBytes still fits within a file name's limit.
std::string Stem(const std::string& name, std::size_t suffixBytes);
// A path's folder with its separator ("" for none), and its name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
// The device and file number of an existing file (symlinks followed).
bool IdentityOfExisting(const std::string& path, std::uint64_t& device, std::uint64_t& number);

// Under Node, tells the process that watches the WebAssembly build's (cmake/web/node-wasm.js):
// "add" a file before it is made, "done" once it is gone, "pair" (the first temporary and its
// target, the last and its) before two files take their names, "paired" after, "lock" a lock
// file this process may take. Elsewhere nothing.
void Note(const char* kind, const std::string& a = "", const std::string& b = "",
          const std::string& c = "", const std::string& d = "");

// The slots where the signal handler finds the files to remove (none on Windows, where
// TakeSlot gives NoSlot).
inline constexpr std::size_t NoSlot = 256;
std::size_t TakeSlot();
// Names a taken slot's file, which exists already and is this process's alone, while the
// signals are held.
void NoteSlot(std::size_t slot, const std::string& name);
// The slot's file is about to take its name as one of a pair, while the signals are held: the
// handler waits until the pair is done.
void BeginCommit(std::size_t slot);
// The slot's file was renamed or removed, or was never made.
void Release(std::size_t slot);

// The signals the handler handles, held back on this thread for a step the handler must not
// see half done.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

#ifndef _WIN32
 private:
  sigset_t before_{};
#endif
};

}  // namespace quill::temporaries
