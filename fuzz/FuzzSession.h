// A session with a small region, so that a fuzz input costs no 32 MiB copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/Session.h"

namespace quill::fuzz {

inline constexpr std::uint32_t FuzzRegionSize = 1u << 20;

// The fresh state of a new run, reusing one session's storage.
inline Session& FreshSession() {
  static Session* s = new Session(FuzzRegionSize);
  static RecordingClipboard clipboard;
  s->clipboard = &clipboard;
  return *s;
}

}  // namespace quill::fuzz
