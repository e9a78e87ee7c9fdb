// The whole of quillrake-cli: parses the command line, runs the command, prints what it prints
// and returns the exit code.
#pragma once

namespace quill::cli {

int Run(int argc, char** argv);

}  // namespace quill::cli
