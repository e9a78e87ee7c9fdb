// The files a writing command makes (OUT and a patch): checked against its inputs before any
// work, locked while it runs, and what it prints once they are written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/Common.h"

namespace quill {
class TargetLock;
}

namespace quill::cli {

// The locks of OUT and the patch, held from before the work until the command ends, so that a
// second run writing either is refused at once.
using TargetLocks = std::vector<std::unique_ptr<TargetLock>>;

// OUT and the patch (when named) checked against each other, IMAGE, the other inputs and the
// files of dir (when named), by identity, before any work; a read-only one refused unless
// force; then locked.
TargetLocks CheckTargets(const CLI::App* sub, const std::string& image,
                         const std::vector<NamedFile>& inputs, const std::string& dir,
                         const std::string& out, const std::string& patch, bool force);

// Flushes the printed result once the files are written: when it cannot be, the message says
// that they were.
void FlushAfterWriting(const std::string& out, const std::string& patch);

}  // namespace quill::cli
