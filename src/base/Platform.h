// The few things that differ between Windows and POSIX systems, kept in one place: reading
// files and standard streams as bytes, a byte search, and paths from UTF-8 text.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>

#include <cstdio>
#endif

namespace quill {

// open() flags for reading a file's bytes. Windows opens in text mode unless told otherwise,
// which turns CR LF into LF and ends the file at a 0x1A byte. The descriptor is not inherited
// by child processes on either system.
#ifdef _WIN32
inline constexpr int ReadBytesFlags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
#else
inline constexpr int ReadBytesFlags = O_RDONLY | O_CLOEXEC;
#endif

// Standard input, output and error pass bytes unchanged: on Windows they start in text mode,
// which adds a CR to every LF written and drops the CR of every CR LF read.
inline void BinaryStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

// Blocks of a megabyte or more (large pictures and their encoders' buffers) come straight from
// the system and go back to it when freed. GNU libc otherwise raises that threshold after the
// first such block is freed and keeps the later ones in its per-thread pools, so that export's
// worker threads would hold many times its memory budget. Called once, at the start of main.
void ReturnLargeBlocksToTheSystem();

// A terminal on standard error takes escape sequences (the CLI's progress line clears itself
// with one): a Windows console shows them as text unless switched to its terminal mode.
void TerminalEscapesOnStandardError();

// '/', and on Windows also '\\', ends a folder name in a path.
inline bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The first occurrence of needle in hay, or nullptr; an empty needle is found at hay.
inline const std::uint8_t* PortableFindBytes(const std::uint8_t* hay, std::size_t hayLength,
                                             const std::uint8_t* needle, std::size_t needleLength) {
  if (needleLength == 0) return hay;
  if (hayLength < needleLength) return nullptr;
  const std::uint8_t* const lastStart = hay + (hayLength - needleLength);
  for (const std::uint8_t* p = hay; p <= lastStart; ++p) {
    p = static_cast<const std::uint8_t*>(
        std::memchr(p, needle[0], static_cast<std::size_t>(lastStart - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p + 1, needle + 1, needleLength - 1) == 0) return p;
  }
  return nullptr;
}

// The C library's memmem where there is one (it is the faster search); Windows has none.
inline const std::uint8_t* FindBytes(const std::uint8_t* hay, std::size_t hayLength,
                                     const std::uint8_t* needle, std::size_t needleLength) {
#ifdef _WIN32
  return PortableFindBytes(hay, hayLength, needle, needleLength);
#else
  return static_cast<const std::uint8_t*>(::memmem(hay, hayLength, needle, needleLength));
#endif
}

// A path from UTF-8 text, and back. A path built from a plain std::string takes the text in
// the system's 8-bit encoding, which on Windows is not UTF-8 for std::filesystem even where
// the program's code page is.
inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quill
