// One way to write a file and one way to read one, each with one wording of its messages,
// which carry the system's reason ("Cannot write file X: No space left on device").
//
// Writing is atomic: the bytes go to a temporary file in the target's folder, which is
// renamed over the target only when complete. A failure leaves the old file or no file,
// never a partial one, and no temporary file. The rename replaces a symlink at the target
// instead of following it; a replaced file keeps its permissions. Only regular files are
// written: a folder, device or FIFO at the target is refused. Temporary files are named
// ".<name>.quillrake-<process>-<random>.tmp" after their target; the first write of a target
// removes the temporaries of that target whose process no longer runs (killed, or the power
// lost), and no other file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The system's text for an error number.
std::string SystemReason(int errorNumber);

// Refuses a target that AtomicFile would refuse (a folder, device or FIFO), before the work
// whose result it is to take: "Cannot create file <path>: <reason>".
void CheckFileTarget(const std::string& path);

// Which file a path names, so that two paths can be told to reach one file whatever their
// spelling: an existing file (symlinks followed) by its device and file number, a name not
// taken yet by its folder's device and number and the name. Unknown when neither the file
// nor its folder exists.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0, number = 0;
  std::string name;  // the name in that folder, or "" for an existing file
};
FileIdentity IdentifyFile(const std::string& path);
// True when both are known and name one file (a name compared as the system compares names:
// without case on Windows).
bool SameIdentity(const FileIdentity& a, const FileIdentity& b);

class TargetLock;
class AtomicFile;
// Renames two finished files into place as one step (base/TargetLock.h).
void CommitPair(AtomicFile& first, AtomicFile& last, TargetLock& lock);

class AtomicFile {
 public:
  // Creates the temporary file beside path. Raises "Cannot create file <path>: <reason>"
  // (also for a target that is no regular file).
  explicit AtomicFile(std::string path);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Raises "Cannot write file <path>: <reason>".
  void Write(const void* data, std::size_t size);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  // Closes the temporary file and renames it over the target; with durable, flushes it to
  // the disk first (worth its cost for a firmware image, not for thousands of PNG files).
  // Raises "Cannot write file <path>: <reason>".
  void Commit(bool durable = false);
  const std::string& Path() const { return path_; }
  // Where the bytes are until Commit: a reader may check them there before they take the
  // target's name.
  const std::string& TemporaryPath() const { return temporary_; }
  bool Committed() const { return committed_; }

 private:
  friend void CommitPair(AtomicFile& first, AtomicFile& last, TargetLock& lock);
  void Discard();
  // Flushes (durable) and closes the temporary file, or raises as Commit does.
  void Finish(bool durable);
  // Renames the finished file over the target: 0, or the error number.
  int RenameIntoPlace();
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  std::size_t slot_ = 0;  // where the signal handler finds the temporary name
  bool committed_ = false;
};

// From here on, SIGINT, SIGTERM and SIGHUP first remove the temporary files of unfinished
// writes, then end the program as they would have (nothing on Windows).
void RemoveTemporariesOnSignals();

// Writes a whole file atomically.
void WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

// Reads a whole file, refusing it before reading everything when it holds more than limit
// bytes (special files such as pipes are read up to the limit). Raises "Cannot open file
// <path>: <reason>", "Cannot read file <path>: <reason>" or "File <path> is larger than
// <limit> bytes".
std::vector<std::uint8_t> ReadFileLimited(const std::string& path, std::uint64_t limit);
// Opens a regular file for reading and returns its descriptor; a FIFO or device is refused
// at once instead of waited on. Raises "Cannot open file <path>: <reason>".
int OpenRegularFile(const std::string& path);
// The same as ReadFileLimited into memory that allocate(n) gives for n bytes, called once with
// the file's size before anything is read, so the bytes go straight into place. Only regular
// files; one that changes size while it is read is refused ("File <path> changed while it
// was read ...").
std::size_t ReadFileLimitedInto(const std::string& path, std::uint64_t limit,
                                const std::function<std::uint8_t*(std::size_t)>& allocate);
// The same for standard input: "Cannot read standard input: <reason>", "Standard input is
// larger than <limit> bytes".
std::vector<std::uint8_t> ReadStandardInputLimited(std::uint64_t limit);

// Texts that are read whole (language packs, patch texts) stop here.
inline constexpr std::uint64_t MaxTextFileBytes = 64ull << 20;

}  // namespace quill
