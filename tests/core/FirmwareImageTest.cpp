#include <gtest/gtest.h>

#include "Fixtures.h"
#include "base/Error.h"
#include "firmware/FirmwareImage.h"

using namespace quill;
using namespace quill::test;

namespace {

std::vector<std::uint8_t> BytesWithBase(std::size_t size, std::uint32_t dword24) {
  std::vector<std::uint8_t> b(size, 0);
  for (int k = 0; k < 4; ++k) b[0x24 + k] = (dword24 >> (8 * k)) & 0xFF;
  return b;
}

}  // namespace

TEST(FirmwareImage, TypedReadsAreLittleEndianExceptColours) {
  FirmwareImage img;
  auto b = BytesWithBase(0x100, 0x4400ABCD);
  b[0] = 0x12;
  b[1] = 0x34;
  b[2] = 0x56;
  b[3] = 0x78;
  img.LoadFromBuffer(b.data(), b.size());
  EXPECT_EQ(img.BaseAddress(), 0x44000000u);
  EXPECT_EQ(img.ReadU8(0x44000000), 0x12);
  EXPECT_EQ(img.ReadU16(0x44000001), 0x5634);
  EXPECT_EQ(img.ReadU24(0x44000000), 0x563412u);
  EXPECT_EQ(img.ReadU24BE(0x44000000), 0x123456u);
  EXPECT_EQ(img.ReadU32(0x44000000), 0x78563412u);
}

TEST(FirmwareImage, ReadsOutsideTheRegionYieldZeroAndWritesThereAreDropped) {
  FirmwareImage img(64);
  std::vector<std::uint8_t> b(64, 0xAB);
  b[0x24] = b[0x25] = 0;
  b[0x26] = 0x00;
  b[0x27] = 0x44;
  img.LoadFromBuffer(b.data(), b.size());
  ASSERT_EQ(img.BaseAddress(), 0x44000000u);
  EXPECT_EQ(img.ReadU32(0x4400003E), 0x0000ABABu);  // two bytes inside, two past the end
  EXPECT_EQ(img.ReadU32(0x43FFFFFE), 0xABAB0000u);  // two bytes before the region
  EXPECT_EQ(img.ReadU8(0x12345678), 0);
  img.WriteU8(0x44000040, 1);
  img.WriteU8(0x43FFFFFF, 1);
  EXPECT_EQ(img.ReadU8(0x44000040), 0);
}

TEST(FirmwareImage, ReadCStringTakesTheFirstByteWhateverItIs) {
  FirmwareImage img;
  auto b = BytesWithBase(0x100, 0x44000000);
  const char text[] = "AB\0\0C\0";
  std::copy(text, text + 6, b.begin() + 0x80);
  img.LoadFromBuffer(b.data(), b.size());
  EXPECT_EQ(img.ReadCString(0x44000080), "AB");
  EXPECT_EQ(img.ReadCString(0x44000083), std::string("\0C", 2));
  EXPECT_EQ(img.ReadCString(0x50000000), std::string(1, '\0'));
}

TEST(FirmwareImage, LoadReadsAtMost32000000AndLeavesNothingOfAnEarlierFile) {
  TempDir dir;
  FirmwareImage img;
  std::vector<std::uint8_t> big(40000000, 0x11);
  big[31999999] = 0x22;
  big[32000000] = 0x33;
  WriteFile(dir.File("big.raw"), big);
  img.WriteU8(img.BaseAddress() + 32000000, 0x77);  // beyond any load
  img.OpenFirmwareImage(dir.File("big.raw"));
  const std::uint32_t base = img.BaseAddress();
  EXPECT_EQ(base, 0x11110000u);
  EXPECT_EQ(img.ReadU8(base + 31999999), 0x22);
  EXPECT_EQ(img.ReadU8(base + 32000000), 0x00);  // neither the file's byte nor the write

  // A shorter file after it: past its end the region reads as in a fresh image, from a file
  // and from memory alike, and a search finds nothing of the earlier file there.
  auto small = BytesWithBase(1000, 0x11110000);
  small[999] = 0x44;
  WriteFile(dir.File("small.raw"), small);
  for (int fromMemory = 0; fromMemory < 2; ++fromMemory) {
    img.OpenFirmwareImage(dir.File("big.raw"));
    img.WriteU8(base + 33000000, 0x99);
    if (fromMemory) {
      img.LoadFromBuffer(small.data(), small.size());
    } else {
      img.OpenFirmwareImage(dir.File("small.raw"));
    }
    EXPECT_EQ(img.ReadU8(base + 999), 0x44);
    EXPECT_EQ(img.ReadU8(base + 1000), 0x00);
    EXPECT_EQ(img.ReadU8(base + 31999999), 0x00);
    EXPECT_EQ(img.ReadU8(base + 33000000), 0x00);
    EXPECT_EQ(img.FindDword(base + 1000, 0x11111111), NotFound);
  }
  // A copy (for work on another thread) holds the same bytes and nothing of its own past them.
  FirmwareImage copy;
  copy.WriteU8(DefaultBaseAddress + 33000000, 0x99);
  copy.CopyFrom(img);
  EXPECT_EQ(copy.BaseAddress(), base);
  EXPECT_EQ(copy.ReadU8(base + 999), 0x44);
  EXPECT_EQ(copy.ReadU8(base + 33000000), 0x00);
}

TEST(FirmwareImage, LoadTakesCrLfAndEndOfFileBytesAsTheyAre) {
  // A file read in text mode would turn CR LF into LF and end at the first 0x1A byte.
  TempDir dir;
  auto b = BytesWithBase(0x1000, 0x44000000);
  const std::uint8_t awkward[] = {'\r', '\n', 0x1A, '\n', '\r', '\r', '\n', 0x1A};
  std::copy(std::begin(awkward), std::end(awkward), b.begin() + 0x100);
  b[0x26] = '\r';  // inside the base dword too
  b[0x27] = '\n';
  b.back() = 0x77;
  WriteFile(dir.File("crlf.raw"), b);
  FirmwareImage img;
  img.OpenFirmwareImage(dir.File("crlf.raw"));
  EXPECT_EQ(img.BaseAddress(), 0x0A0D0000u);
  EXPECT_EQ(std::vector<std::uint8_t>(img.Data(), img.Data() + b.size()), b);
  EXPECT_EQ(img.Data()[b.size()], 0);
}

TEST(FirmwareImage, CancelledOrUnreadableFileChangesNothing) {
  TempDir dir;
  FirmwareImage img;
  img.OpenFirmwareImage(std::nullopt);
  EXPECT_EQ(img.BaseAddress(), DefaultBaseAddress);
  EXPECT_THROW(img.OpenFirmwareImage(dir.File("missing.raw")), QuillError);
  EXPECT_EQ(img.BaseAddress(), DefaultBaseAddress);
  try {
    img.OpenFirmwareImage(dir.Path().string());  // a folder opens but cannot be read
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file " + dir.Path().string()),
              std::string::npos);
  }
  EXPECT_EQ(img.BaseAddress(), DefaultBaseAddress);
}

TEST(FirmwareImage, FindDwordStepsFromStartAndStopsAtTheBoundOrRegionEnd) {
  FirmwareImage img;
  auto b = BytesWithBase(0x100, 0x44000000);
  b[0x42] = 0x55;  // dword 0x55 at offset 0x42: only reachable from an address = 2 mod 4
  img.LoadFromBuffer(b.data(), b.size());
  EXPECT_EQ(img.FindDword(0x44000000, 0x55), NotFound);
  EXPECT_EQ(img.FindDword(0x44000002, 0x55), 0x44000042u);
  // The last candidate with base 0x44000000 is 0x45FFFFFC: the region's last four bytes.
  img.WriteU8(0x45FFFFFC, 0x99);
  EXPECT_EQ(img.FindDword(0x44000000, 0x99), 0x45FFFFFCu);
  // A candidate whose bytes would reach past the region is never examined.
  EXPECT_EQ(img.FindDword(0x45FFFFFE, 0), NotFound);
  // start below the region: the first candidate inside it is examined.
  EXPECT_EQ(img.FindDword(0x43FFFFF2, 0x55), 0x44000042u);

  FirmwareImage high;
  high.SetBaseAddress(0x44140000);
  high.WriteU8(0x46000000, 7);
  high.WriteU8(0x46000004, 8);
  EXPECT_EQ(high.FindDword(0x46000000, 7), 0x46000000u);  // start is examined past the bound
  EXPECT_EQ(high.FindDword(0x46000000, 8), NotFound);
  EXPECT_EQ(high.FindDword(0x45FFFFFC, 7), NotFound);  // 0x46000000 lies past the bound
}

TEST(FirmwareImage, FindStringCoversTheRegionButNotItsLastTwoStartOffsets) {
  FirmwareImage img;
  img.SetBaseAddress(0x44000000);
  const std::uint32_t end = 0x44000000 + FirmwareImage::RegionSize;
  img.WriteU8(end - 3, 'Q');
  EXPECT_EQ(img.FindString(0x44000000, "Q"), end - 3);
  img.WriteU8(end - 3, 0);
  img.WriteU8(end - 2, 'Q');
  img.WriteU8(end - 1, 'Q');
  EXPECT_EQ(img.FindString(0x44000000, "Q"), NotFound);
  // A match must lie wholly inside the region.
  img.WriteU8(end - 3, 'Q');
  EXPECT_EQ(img.FindString(0x44000000, "QQQQ"), NotFound);
  EXPECT_EQ(img.FindString(0x44000000, "QQQ"), end - 3);
  // Case counts, and the first match wins.
  img.WriteU8(0x44001000, 'a');
  img.WriteU8(0x44001001, 'B');
  img.WriteU8(0x44002000, 'A');
  img.WriteU8(0x44002001, 'B');
  EXPECT_EQ(img.FindString(0x44000000, "AB"), 0x44002000u);
}
