// Helpers of the tests that change pictures: drawn pictures, the sample as a file, decoding a
// picture from a written image, and applying a patch text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "Fixtures.h"
#include "base/Error.h"
#include "base/Text.h"
#include "catalogue/PackTable.h"
#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"
#include "replace/ImageLayout.h"

namespace quill::test {

// A w x h picture of `colours` distinct colours in stripes; with alpha, every third stripe is
// half transparent and every fifth fully.
// The place of picture i of pack j in the sample, from its offset table: up to where the next
// picture begins.
inline std::uint32_t SamplePlaceBytes(std::uint32_t j, std::uint32_t i) {
  auto image = std::make_unique<FirmwareImage>();
  image->LoadFromBuffer(SampleBytes().data(), SampleBytes().size());
  const PackLayout p = ReadImageLayout(*image).Pack(j);
  return image->ReadU24(p.OffsetEntry(i + 1)) - image->ReadU24(p.OffsetEntry(i));
}

inline PngPicture Striped(int w, int h, int colours, bool alpha = false) {
  PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = static_cast<std::uint32_t>((x / 2 + y * 7) % colours);
      p.SetPixelColour(x, y, ((c * 37) & 0xFF) | (((c * 11) & 0xFF) << 8) | ((c & 0xFF) << 16));
      p.AlphaRow(y)[x] = !alpha ? 255 : c % 5 == 0 ? 0 : c % 3 == 0 ? 128 : 255;
    }
  }
  return p;
}

// A smooth picture of far more than 256 colours.
inline PngPicture Photo(int w, int h) {
  PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      p.SetPixelColour(x, y,
                       static_cast<std::uint32_t>(x * 255 / w) |
                           static_cast<std::uint32_t>(y * 255 / h) << 8 |
                           static_cast<std::uint32_t>((x * y) % 256) << 16);
    }
  }
  return p;
}

// Picture index of pack j of an image file, listed and decoded from a fresh state.
inline PngPicture DecodeFromFile(const std::vector<std::uint8_t>& file, std::uint32_t pack,
                                 std::uint32_t index, std::uint32_t* start = nullptr) {
  auto image = std::make_unique<FirmwareImage>();
  image->LoadFromBuffer(file.data(), file.size());
  const PackTableInfo table = FindPackTable(*image);
  const PictureList list =
      ListPackPictures(*image, ReadPackDescriptor(*image, table.tableAddress, pack));
  const std::uint32_t address = list.pictures.at(index).start;
  if (start != nullptr) *start = address;
  auto palette = std::make_unique<Palette>();
  palette->fill(0);
  auto bits = std::make_unique<PixelBitBuffer>();
  PngPicture out;
  DecodeOptions options;
  options.iconPack = IsIconPackName(table.packs.at(pack).name);
  DecodePicture(*image, address, options, *palette, *bits, out);
  return out;
}

// Applies "AAAAAAAA: OLD NEW" lines (comment lines start with ';'), checking every old byte.
inline std::vector<std::uint8_t> ApplyPatch(std::vector<std::uint8_t> file, const std::string& text,
                                            std::uint32_t base) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const std::uint32_t address =
        static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
    const auto space = line.find(' ', 10);
    const std::string before = line.substr(10, space - 10), after = line.substr(space + 1);
    EXPECT_EQ(before.size(), after.size()) << line;
    EXPECT_LE(after.size(), 32u) << line;
    for (std::size_t k = 0; k < after.size() / 2; ++k) {
      std::uint8_t& b = file.at(address - base + k);
      EXPECT_EQ(b, std::stoul(before.substr(2 * k, 2), nullptr, 16)) << line;
      b = static_cast<std::uint8_t>(std::stoul(after.substr(2 * k, 2), nullptr, 16));
    }
  }
  return file;
}

// The names in a folder, to show that a failure left nothing behind.
inline std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quill::test
