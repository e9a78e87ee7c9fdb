// One writer at a time for a file, and two files that take their names as one step: what keeps
// OUT and its patch a pair that never disagrees, whatever runs at once or stops in between.
#pragma once

#include <string>

#include "base/Error.h"
#include "base/Files.h"

namespace quill {

// Another writer holds the lock of a target.
class TargetBusy : public QuillError {
 public:
  using QuillError::QuillError;
};

// The lock of a file being written: ".<name>.quillrake.lock" beside it, which one writer holds
// at a time (flock on POSIX systems, LockFileEx on Windows; the WebAssembly build, which has
// neither, writes its process number there and counts the lock as held while that process
// runs), so that two runs writing one target cannot mix their files. Its holder removes it when
// it ends, also at a signal; one that a killed run left holds the note of a pair that run was
// renaming (CommitPair), which the next holder reads. A thread may lock a target again while
// it holds it (the two share the lock); another thread, or another process, is refused.
class TargetLock {
 public:
  // Raises TargetBusy, "<what> <target> is being written by another run (its lock <lock file>
  // is held); try again when it has finished, or name another file", or "Cannot create file
  // <target>: <reason>" when no lock file can be made beside the target.
  TargetLock(const std::string& target, const std::string& what);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

  // What the note of a killed run said, when the pair it was renaming was left mismatched: one
  // sentence naming the two files, or "".
  const std::string& Mismatch() const;

  struct State;

 private:
  friend void CommitPair(AtomicFile& first, AtomicFile& last, TargetLock& lock);
  State* state_ = nullptr;
};

// Renames first and then last into place as one step: both are flushed to the disk, the
// signals the program handles wait until both renames are done (as does the handler on any
// other thread), and lock (of last's target) notes the pair meanwhile, so that a run killed or
// cut from its power between the two is found by the next holder. Raises "Cannot write file
// <path>: <reason>" for the one that failed; first.Committed() then tells whether it was
// renamed.
void CommitPair(AtomicFile& first, AtomicFile& last, TargetLock& lock);

}  // namespace quill
