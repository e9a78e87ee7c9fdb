// Damaged and hostile files through the commands a user runs: each ends with the defined
// behaviour or a message, and the image file on disk is never written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "Fixtures.h"
#include "base/Error.h"
#include "export/Encoder.h"
#include "export/ExportFolder.h"
#include "session/CatalogueCommands.h"
#include "session/EncoderCommands.h"
#include "session/ExportCommands.h"
#include "session/MenuCommands.h"
#include "session/PreviewCommands.h"

using namespace quill;
using namespace quill::test;

namespace {

// Runs every command that reads the image; returns the messages they raised.
std::vector<std::string> RunEverything(Session& s, const std::string& path, const TempDir& out) {
  std::vector<std::string> messages;
  auto attempt = [&](auto&& command) {
    try {
      command();
    } catch (const QuillError& e) {
      messages.push_back(e.what());
    }
  };
  attempt([&] { LoadRaw(s, path); });
  for (int j = 0; j < PackTabCount; ++j) attempt([&] { ChoosePack(s, j); });
  for (int row = 1; row < std::min(s.grid.RowCount(), 40); ++row) {
    attempt([&] { SelectPictureRow(s, row); });
  }
  attempt([&] { ExportListedPack(s, out.Folder()); });
  attempt([&] { OpenMenuTree(s, path, std::nullopt); });
  for (std::size_t n = 1; n < s.menuTree.Nodes().size(); ++n) ShowMenuItem(s, static_cast<int>(n));
  return messages;
}

std::vector<std::uint8_t> Png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    for (int k = 3; k >= 0; --k) v.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    v.insert(v.end(), body.begin(), body.end());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int k = 3; k >= 0; --k) v.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  };
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t x : {w, h})
    for (int k = 3; k >= 0; --k) ihdr.push_back(static_cast<std::uint8_t>(x >> (8 * k)));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return v;
}

}  // namespace

TEST(HostileInput, DamagedImagesEndWithAMessageAndAreNeverWritten) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> random(3 << 20);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  auto truncated = SampleBytes();
  truncated.resize(0x2100);  // the pack table and part of the first descriptor
  auto noEndMark = SampleBytes();
  for (std::uint32_t j = 0; j < 5; ++j) noEndMark[0x1000 + 12 * j + 4] = 1;
  auto countOne = SampleBytes();
  // The table's last entry stands alone: pack table = that entry, one pack.
  countOne[0x1000 + 12 * 5] = 1;
  auto hugePictures = SampleBytes();
  for (std::size_t at : {0x2050u, 0x36DCu, 0x3F80u}) {  // widths and heights of pack 0 to 65535
    hugePictures[at + 1] = hugePictures[at + 2] = hugePictures[at + 3] = hugePictures[at + 4] =
        0xFF;
  }
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> images = {
      {"empty", {}},
      {"truncated", truncated},
      {"random bytes", random},
      {"no end mark", noEndMark},
      {"count 1 at the last entry", countOne},
      {"huge pictures", hugePictures},
      {"sample", SampleBytes()},
  };
  for (const auto& [what, bytes] : images) {
    TempDir dir;
    const std::string path = dir.File("image.raw");
    WriteFile(path, bytes);
    Session s;
    RecordingClipboard clip;
    s.clipboard = &clip;
    const auto messages = RunEverything(s, path, dir);
    EXPECT_EQ(ReadFile(path), bytes) << what;
    for (const auto& m : messages) EXPECT_FALSE(m.empty()) << what;
    if (std::string(what) == "sample") {
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
  }
}

TEST(HostileInput, EncoderNeverWritesTheImageFileAndRefusesBadPngs) {
  TempDir dir;
  const std::string path = dir.File("image.raw");
  WriteFile(path, SampleBytes());
  Session s;
  LoadRaw(s, path);
  PngPicture pic;
  for (const auto& bytes : {Png(0, 0), Png(0, 5), Png(100000, 100000)}) {
    EXPECT_THROW(pic.LoadPngMemory(bytes.data(), bytes.size(), "hostile.png"), QuillError);
  }
  // A few hundred bytes claiming 8192 x 8192 pixels: refused after the header, before a
  // quarter of a gigabyte of pixels is decoded, when the encoder is to take it.
  const auto huge = Png(8192, 8192);
  try {
    pic.LoadPngMemory(huge.data(), huge.size(), "huge.png", EncoderMaxPixels);
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()),
              "PNG file huge.png is 8192 x 8192 pixels, more than the limit of 523780 pixels");
  }
  pic.LoadPngFile(std::string(QUILL_PNGSUITE_DIR) + "/basn3p08.png");
  pic.AddAlpha();
  EncodePicture(s, pic, dir.Folder());
  EXPECT_EQ(ReadFile(path), SampleBytes());
}
