// Writes seed inputs from the sample builder into the corpus folders.
#include <filesystem>
#include <fstream>

#include "SampleImage.h"

namespace {
void Write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

int main(int argc, char** argv) {
  using namespace quill::sample;
  const std::filesystem::path dir = argc > 1 ? argv[1] : "corpus";
  // The image target: the sample image's first 64 KiB hold its pack table and first packs.
  auto image = BuildSampleImage();
  Write(dir / "image" / "sample",
        std::vector<std::uint8_t>(image.begin(), image.begin() + 0x22000));
  Rgba r{12, 9, {}};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      r.Set(x, y, static_cast<std::uint32_t>(x * 20 + y), static_cast<std::uint8_t>(x * 21));
  auto seed = [](std::uint8_t flag, std::vector<std::uint8_t> v) {
    v.insert(v.begin(), flag);
    return v;
  };
  Write(dir / "picture" / "rle", seed(0, RlePicture(r)));
  Write(dir / "picture" / "packed", seed(0, PackedPicture(r, true)));
  Write(dir / "picture" / "true", seed(0, TrueColourPicture(r)));
  std::vector<bool> bits(96);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = i % 3 == 0;
  Write(dir / "picture" / "mono", seed(1, MonoPicture(12, 8, bits, true)));
  Write(dir / "picture" / "opaque", seed(0, OpaqueRlePicture(r)));
  // The menu target: the sample's bytes from 0x440F0000 on (its menu lists and records).
  std::vector<std::uint8_t> menu(image.begin() + 0xFCA88, image.begin() + 0xFF000);
  Write(dir / "menu" / "sample", menu);
  // The replace planner: a 4 x 4 picture for pack 1's picture 1, with --fit and --free, then
  // the image's first packs.
  std::vector<std::uint8_t> replace = {3, 3, 1, 1, 3};
  for (int k = 0; k < 16; ++k) {
    const auto v = static_cast<std::uint8_t>(k * 16);
    replace.insert(replace.end(), {v, static_cast<std::uint8_t>(255 - v), 0x40, 0xFF});
  }
  replace.insert(replace.end(), image.begin(), image.begin() + 0x22000);
  Write(dir / "replace" / "sample", replace);
  const std::string pack = BuildSampleLanguagePack();
  Write(dir / "langpack" / "sample", std::vector<std::uint8_t>(pack.begin(), pack.end()));
  return 0;
}
