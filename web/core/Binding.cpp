// The page's way into the core: one call runs one quillrake-cli command on the worker's
// in-memory file system and returns its exit code; what it prints reaches the module's print
// and printErr, and the files it writes stay there for the page to read.
#include <emscripten/bind.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Run.h"

namespace {

int RunCommand(const std::vector<std::string>& args) {
  std::vector<std::string> words{"quillrake-cli"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int status = quill::cli::Run(static_cast<int>(words.size()), argv.data());
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace

EMSCRIPTEN_BINDINGS(quillrake) {
  emscripten::register_vector<std::string>("StringList");
  emscripten::function("run", &RunCommand);
}
