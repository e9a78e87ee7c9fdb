// Writes the large workload (sample::BuildLargeWorkload) to a file, for whole-run comparisons
// of the command-line program (export-all.sh, theme.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "LargeWorkload.h"
#include "base/Files.h"

namespace {

int Usage(const char* program, bool help) {
  std::fprintf(help ? stdout : stderr,
               "usage: %s [--erased BYTES] FILE\n"
               "  --erased BYTES  erased bytes (FF) after each pack's pictures (default 0)\n",
               program);
  return help ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  quill::sample::LargeWorkloadOptions options;
  const char* file = nullptr;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") return Usage(argv[0], true);
    if (arg == "--erased" && k + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++k], &end, 10);
      if (*end != '\0' || argv[k][0] == '\0' || argv[k][0] == '-' || n > (1ul << 20)) {
        return Usage(argv[0], false);
      }
      options.erasedAfterPack = static_cast<std::uint32_t>(n);
      continue;
    }
    // An option is never taken for the file (--help wrote 30 MB to a file of that name).
    if (arg.empty() || arg[0] == '-' || file != nullptr) return Usage(argv[0], false);
    file = argv[k];
  }
  if (file == nullptr) return Usage(argv[0], false);
  try {
    const auto bytes = quill::sample::BuildLargeWorkload(options);
    quill::WriteFileAtomically(file, bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
