// Shared helpers of the core tests: sample images, temporary folders, small images by hand.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SampleImage.h"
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
    std::string pattern = (std::filesystem::temp_directory_path() / "quill-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string Folder() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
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

}  // namespace quill::test
