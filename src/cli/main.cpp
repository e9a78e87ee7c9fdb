// quillrake-cli's entry point.
#include "base/Files.h"
#include "base/Platform.h"
#include "cli/Run.h"

int main(int argc, char** argv) {
  // An interrupted write leaves no temporary file behind.
  quill::RemoveTemporariesOnSignals();
  quill::ReturnLargeBlocksToTheSystem();
  return quill::cli::Run(argc, argv);
}
