// Shared helpers of the core tests: sample images, temporary folders, small images by hand.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "SampleImage.h"
#include "base/Platform.h"
#include "session/CatalogueCommands.h"
#include "session/Session.h"

namespace quill::test {

inline const std::vector<std::uint8_t>& SampleBytes() {
  static const std::vector<std::uint8_t> bytes = sample::BuildSampleImage();
  return bytes;
}

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    do {
      path_ = base / ("quill-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  // Paths as the tool takes them: UTF-8 text.
  std::string Folder() const { return Utf8FromPath(path_) + "/"; }
  std::string File(const std::string& name) const { return Folder() + name; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(PathFromUtf8(path), std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(PathFromUtf8(path), std::ios::binary | std::ios::ate);
  if (!f) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Where the run-length stream of the picture whose header bytes are h begins, counted from its
// first byte, as the format lays it out: byte 12 holds N and byte 13 B; after them come the
// transparency byte (when the kind byte's high nibble is not 0), the palette of N + 1 colours
// of 3 bytes, and then with transparency the bright table of B + 1 bytes.
inline std::uint32_t RleStreamOffset(const std::uint8_t* h) {
  const bool alpha = (h[0] >> 4) != 0;
  return 13u + (alpha ? 1u : 0u) + 3u * (h[12] + 1u) + (alpha ? h[13] + 1u : 0u);
}

// Loads the sample image as "Load RAW" would, from memory.
inline void LoadSample(Session& s) {
  s.image.LoadFromBuffer(SampleBytes().data(), SampleBytes().size());
  DiscoverPackTable(s);
}

// An image at base 0x44000000 written by hand: ImageWriter plus the base dword.
inline sample::ImageWriter HandImage(std::size_t size = 0x10000) {
  sample::ImageWriter w(sample::SampleBase, size);
  w.U32(sample::SampleBase + 0x24, sample::SampleBase);
  return w;
}

inline void Load(Session& s, sample::ImageWriter& w) {
  s.image.LoadFromBuffer(w.Data().data(), w.Data().size());
}

#ifndef _WIN32
// Lowers the file size limit for one scope: writes past it fail with EFBIG, as on a full disk.
struct FileSizeLimit {
  rlimit old{};
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit r = old;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};
#endif

}  // namespace quill::test
