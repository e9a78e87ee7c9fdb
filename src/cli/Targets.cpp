#include "cli/Targets.h"

#include <filesystem>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Platform.h"
#include "base/TargetLock.h"
#include "replace/ImageEditor.h"

namespace fs = std::filesystem;

namespace quill::cli {

namespace {

// A file whose every write permission is off was made read-only on purpose: it is replaced
// only when asked (as root, the system itself would not stop the write).
void RefuseReadOnly(const std::string& target, const std::string& what, bool force) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromUtf8(target), ec);
  if (force || ec || !fs::is_regular_file(status)) return;
  using fs::perms;
  if ((status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) ==
      perms::none) {
    throw QuillError(what + " " + target + " is read-only; give --force to replace it");
  }
}

// Refuses a target that is a file import reads: a file of DIR or of a folder in it.
void RefuseFileOfFolder(const std::string& target, const std::string& what,
                        const std::string& dir) {
  const FileIdentity id = IdentifyFile(target);
  if (dir.empty() || !id.known || !id.name.empty()) return;  // only an existing file can be one
  std::error_code ec;
  // As import reads it: the pack folders' files too, through links.
  const auto options = fs::directory_options::follow_directory_symlink;
  for (fs::recursive_directory_iterator it(PathFromUtf8(dir), options, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it.depth() >= 1) it.disable_recursion_pending();
    const std::string file = Utf8FromPath(it->path());
    if (SameIdentity(id, IdentifyFile(file))) {
      throw QuillError(what + " " + target + " is a file in DIR (" + file +
                       "), which is never written; name another file");
    }
  }
}

}  // namespace

// OUT and the patch checked against each other, IMAGE, the other inputs and the files of dir,
// by identity, before any work; then locked.
TargetLocks CheckTargets(const CLI::App* sub, const std::string& image,
                         const std::vector<NamedFile>& inputs, const std::string& dir,
                         const std::string& out, const std::string& patch, bool force) {
  RequireFileName(sub, "out", out);
  RequireFileName(sub, "patch", patch);
  CheckTarget(out, "OUT", image);
  RefuseOverlaps({{"OUT", out}}, inputs);
  RefuseFileOfFolder(out, "OUT", dir);
  RefuseReadOnly(out, "OUT", force);
  if (!patch.empty()) {
    CheckTarget(patch, "The patch file", image);
    if (SameTarget(patch, out)) {
      throw QuillError("The patch file and OUT are both " + out + "; name two files");
    }
    RefuseOverlaps({{"The patch file", patch}}, inputs);
    RefuseFileOfFolder(patch, "The patch file", dir);
    RefuseReadOnly(patch, "The patch file", force);
  }
  TargetLocks locks;
  for (const NamedFile& target : {NamedFile{"OUT", out}, NamedFile{"The patch file", patch}}) {
    if (target.path.empty()) continue;
    try {
      locks.push_back(std::make_unique<TargetLock>(target.path, target.what));
    } catch (const TargetBusy&) {
      throw;
    } catch (const QuillError& e) {
      throw QuillError(std::string(e.what()) + "; choose a folder you can write to");
    }
    if (!locks.back()->Mismatch().empty()) Warn(locks.back()->Mismatch());
  }
  return locks;
}

// The result printed once the files are written: when it cannot be, the message says that
// they were.
void FlushAfterWriting(const std::string& out, const std::string& patch) {
  try {
    FlushStandardOutput();
  } catch (const QuillError& e) {
    throw QuillError(std::string(e.what()) + "; " + out + (patch.empty() ? "" : " and " + patch) +
                     (patch.empty() ? " was" : " were") + " written");
  }
}

}  // namespace quill::cli
