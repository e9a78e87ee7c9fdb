// quillrake-cli's entry point.
#include "cli/Run.h"

int main(int argc, char** argv) {
  return quill::cli::Run(argc, argv);
}
