// Builds demonstration firmware images and language packs: the `sample` command's output and
// the fixtures of the tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::sample {

// Writes values at flash addresses into a growing image whose first byte is at base.
class ImageWriter {
 public:
  ImageWriter(std::uint32_t base, std::size_t size) : base_(base), bytes_(size, 0) {}
  void U8(std::uint32_t address, std::uint8_t v);
  void U16(std::uint32_t address, std::uint16_t v);
  void U24(std::uint32_t address, std::uint32_t v);
  void U32(std::uint32_t address, std::uint32_t v);
  void Bytes(std::uint32_t address, const std::uint8_t* data, std::size_t n);
  void Bytes(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    Bytes(address, data.data(), data.size());
  }
  // The text and its terminating zero.
  void String(std::uint32_t address, const std::string& text);
  std::uint32_t Base() const { return base_; }
  std::vector<std::uint8_t>& Data() { return bytes_; }

 private:
  std::size_t Offset(std::uint32_t address, std::size_t n);
  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
};

// An RGBA picture drawn by the program, the input of the encoders below.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // r, g, b, a per pixel
  void Set(int x, int y, std::uint32_t rgb, std::uint8_t a);
};

// Picture bytes of each storage kind.
std::vector<std::uint8_t> MonoPicture(int w, int h, const std::vector<bool>& black, bool iconPack);
std::vector<std::uint8_t> TrueColourPicture(const Rgba& picture);
// Palette pictures: colours and alphas are collected in order of first appearance.
std::vector<std::uint8_t> RlePicture(const Rgba& picture);
std::vector<std::uint8_t> PackedPicture(const Rgba& picture, bool withAlpha);
// A run-length picture without transparency bits (no alpha table), literal groups only.
std::vector<std::uint8_t> OpaqueRlePicture(const Rgba& picture);

// A pack of pictures as the builders lay it out: descriptor, ID and offset tables, pictures.
struct Pack {
  std::string name;
  std::uint16_t firstId;  // the pictures' IDs count up from here
  std::vector<std::vector<std::uint8_t>> pictures;
};

// Writes a pack descriptor with its tables and pictures at r; returns the next free address.
std::uint32_t WritePack(ImageWriter& w, std::uint32_t r, const Pack& pack);

struct SampleOptions {
  // Adds a pack "BENCH_LIST" of this many small pictures (0: none).
  int listPictures = 0;
  // Adds a pack "BENCH_EXPORT" of this many 176 x 220 pictures of every kind (0: none).
  int exportPictures = 0;
};

inline constexpr std::uint32_t SampleBase = 0x44000000u;
// The sample keeps erased bytes (0xFF) from the end of its pictures up to here, below the menu.
inline constexpr std::uint32_t ErasedEnd = 0x440F0000u;

// Writes the pack table at SampleBase + 0x1000 (one entry per descriptor, the end mark on the
// last, the count after it) and pads the image to a whole 64 KiB.
void WritePackTable(ImageWriter& w, const std::vector<std::uint32_t>& descriptors);

std::vector<std::uint8_t> BuildSampleImage(const SampleOptions& options = {});
std::string BuildSampleLanguagePack();

}  // namespace quill::sample
