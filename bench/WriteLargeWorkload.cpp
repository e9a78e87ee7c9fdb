// Writes the large workload (sample::BuildLargeWorkload) to a file, for whole-run comparisons
// of the command-line program (export-all.sh).
#include <cstdio>
#include <cstring>
#include <exception>

#include "LargeWorkload.h"
#include "base/Files.h"

int main(int argc, char** argv) {
  // An option is never taken for the file (--help wrote 30 MB to a file of that name).
  if (argc != 2 || argv[1][0] == '-') {
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    std::fprintf(help ? stdout : stderr, "usage: %s FILE\n", argv[0]);
    return help ? 0 : 2;
  }
  try {
    const auto bytes = quill::sample::BuildLargeWorkload();
    quill::WriteFileAtomically(argv[1], bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
