// Writes the large workload (sample::BuildLargeWorkload) to a file, for whole-run comparisons
// of the command-line program (export-all.sh).
#include <cstdio>
#include <exception>

#include "LargeWorkload.h"
#include "base/Files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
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
