#include "base/Parallel.h"

namespace quill {

unsigned WorkerCount(unsigned jobs) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // WebAssembly without threads: every job on the calling thread, the same files in the end.
  (void)jobs;
  return 1;
#else
  if (jobs != 0) return jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
#endif
}

}  // namespace quill
