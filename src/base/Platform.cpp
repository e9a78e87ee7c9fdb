/*
 * Console and allocator settings for the whole process; each function does nothing on systems it
 * does not concern.
 */
#include "base/Platform.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quill {

void TerminalEscapesOnStandardError() {
#ifdef _WIN32
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // Fails when standard error is redirected, which is then left alone.
  if (::GetConsoleMode(console, &mode)) {
    ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
#endif
}

void ReturnLargeBlocksToTheSystem() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace quill
