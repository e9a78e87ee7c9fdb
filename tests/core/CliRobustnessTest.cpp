// quillrake-cli on damaged images, full disks, lost output and hostile texts: each ends with
// one clear line, a truthful exit status, nothing half-written, and bounded time and memory.
// The cases need a POSIX shell (ulimit, /dev/full, a closed descriptor, /dev/zero).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "Fixtures.h"
#include "catalogue/PackTable.h"
#include "export/ExportFolder.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Runs the CLI through the shell (so that a case may add redirections or a ulimit first).
CliRun Cli(const std::string& args, const std::string& before = "") {
  TempDir dir;
  return RunCli(args, dir.File("err"), before.empty() ? "" : before + " ");
}

// The sample image's pack 0 ("WALLPAPERS", descriptor at 0x44002000): its marker stands at
// 0x44002018 and its count at 0x4400201C.
constexpr std::size_t Pack0Count = 0x201C;
constexpr std::size_t PackTableAt = 0x1000;

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CliRobustness : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(image_ = dir_.File("demo.raw"), SampleBytes()); }
  std::string Image(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    WriteFile(dir_.File(name), bytes);
    return dir_.File(name);
  }
  TempDir dir_;
  std::string image_;
};

}  // namespace

TEST_F(CliRobustness, ADamagedPackZeroLeavesTheOtherPacksWithinReach) {
  // Pack 0 claims 6,709,238 pictures: more than 16-bit IDs can name.
  auto bytes = SampleBytes();
  PutU32(bytes, Pack0Count, 6709238);
  const std::string image = Image("count.raw", bytes);

  const CliRun info = Cli("info " + image + " --json");
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(nlohmann::json::parse(info.out)["pack_count"], "5");
  EXPECT_NE(info.err.find("quillrake-cli: warning: Pack \"WALLPAPERS\" claims 6709238 pictures"),
            std::string::npos)
      << info.err;

  const CliRun list = Cli("list " + image + " --pack 1 --json");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(nlohmann::json::parse(list.out)["rows"].size(), 5u);
  EXPECT_NE(list.err.find("warning"), std::string::npos);

  // Asked for pack 0 itself, the listing's message is the command's error.
  const CliRun pack0 = Cli("list " + image + " --pack 0");
  EXPECT_EQ(pack0.status, 1);
  EXPECT_EQ(pack0.err.rfind("quillrake-cli: Pack \"WALLPAPERS\" claims", 0), 0u) << pack0.err;
}

TEST_F(CliRobustness, NamesFromErasedFlashStopAt255Bytes) {
  // Pack 2's table entry points into erased flash: a "name" of a megabyte of 0xFF.
  auto bytes = SampleBytes();
  bytes.resize(0x300000, 0xFF);
  PutU32(bytes, PackTableAt + 12 * 2, 0x44100000);
  const std::string image = Image("erased.raw", bytes);
  const CliRun info = Cli("info " + image + " --json");
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string name = nlohmann::json::parse(info.out)["tabs"][2];
  std::string expected;  // each byte 0xFF is the character U+00FF in JSON
  for (std::size_t k = 0; k < MaxNameLength; ++k) expected += "\xC3\xBF";
  EXPECT_EQ(name, expected);
  EXPECT_EQ(PackFolderName(2, std::string(300, 'N')).size(), 255u);
}

TEST_F(CliRobustness, ExportOfEveryPackGoesOnPastAPackThatCannotBeListed) {
  // Pack 2's descriptor lies in erased flash: no marker, so it cannot be listed.
  auto bytes = SampleBytes();
  bytes.resize(0x300000, 0xFF);
  PutU32(bytes, PackTableAt + 12 * 2, 0x44100000);
  const std::string image = Image("erased.raw", bytes);
  const CliRun run = Cli("export " + image + " --all --json --out " + dir_.File("out"));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["written"], 5 + 5 + 10 + 3);
  ASSERT_EQ(doc["skipped"].size(), 1u);
  EXPECT_EQ(doc["skipped"][0]["file"].get<std::string>().rfind("02_", 0), 0u);
  EXPECT_NE(doc["skipped"][0]["reason"].get<std::string>().find("has no marker 72"),
            std::string::npos);
  EXPECT_NE(run.err.find("quillrake-cli: skipped "), std::string::npos);
}

TEST_F(CliRobustness, ControlBytesFromTheFirmwareAreShownEscaped) {
  // A pack name that would set a terminal's title and clear its screen.
  auto bytes = SampleBytes();
  // C1 controls too, as single bytes and as UTF-8: CSI 2 J.
  const std::string evil =
      "\x1B]0;owned\x07\x1B[2J\x9B"
      "2J\xC2\x9B"
      "2J";
  std::copy(evil.begin(), evil.end(), bytes.begin() + 0x2000 + 12);
  bytes[0x2000 + 12 + evil.size()] = 0;
  const std::string image = Image("evil.raw", bytes);
  const CliRun info = Cli("info " + image);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.find('\x1B'), std::string::npos);
  EXPECT_NE(info.out.find("\\x1B]0;owned\\x07\\x1B[2J\\x9B2J\\xC2\\x9B2J"), std::string::npos)
      << info.out;
  const CliRun list = Cli("list " + image);
  EXPECT_NE(list.out.find("Pack 0: \\x1B]0;owned"), std::string::npos);
}

TEST_F(CliRobustness, LostOutputIsAFailure) {
  const std::string vkp = dir_.File("p.vkp");
  WriteFile(vkp, std::vector<std::uint8_t>(100, 'x'));
  for (const std::string& args : {"vkp " + vkp, "info " + image_, "list " + image_ + " --json"}) {
    const CliRun full = Cli(args + " >/dev/full");
    EXPECT_EQ(full.status, 1) << args;
    EXPECT_EQ(full.err, "quillrake-cli: Cannot write to standard output: No space left on device\n")
        << args;
    const CliRun closed = Cli(args + " >&-");
    EXPECT_EQ(closed.status, 1) << args;
  }
}

TEST_F(CliRobustness, AFullDiskLeavesTheOldFileAndNoPartialOne) {
  // 64 blocks of 512 bytes: far less than the sample image.
  const std::string target = dir_.File("out/sample.raw");
  fs::create_directories(dir_.File("out"));
  WriteFile(target, {'o', 'l', 'd'});
  const CliRun sample = Cli("sample " + target, "ulimit -f 64;");
  EXPECT_EQ(sample.status, 1);
  EXPECT_EQ(sample.err, "quillrake-cli: Cannot write file " + target + ": File too large\n");
  EXPECT_EQ(ReadFile(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Files(dir_.File("out")), std::vector<std::string>{"sample.raw"});

  // The encoder's scratch files: whole or absent, never empty.
  fs::create_directories(dir_.File("enc"));
  const std::string png = std::string(QUILL_PNGSUITE_DIR) + "/basn3p08.png";
  const CliRun enc = Cli("encode " + png + " --out " + dir_.File("enc"), "ulimit -f 1;");
  EXPECT_EQ(enc.status, 1);
  EXPECT_NE(enc.err.find("File too large"), std::string::npos) << enc.err;
  for (const auto& name : Files(dir_.File("enc"))) {
    EXPECT_GT(fs::file_size(dir_.File("enc/" + name)), 0u) << name;
    EXPECT_NE(name[0], '.') << "temporary file left: " << name;
  }
}

TEST_F(CliRobustness, ReadersRefuseBeforeReadingEverything) {
  fs::create_directories(dir_.File("enc"));
  // An endless file of zeros is no regular file: refused before anything is read.
  const CliRun zero = Cli("encode /dev/zero --out " + dir_.File("enc"));
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err,
            "quillrake-cli: Cannot open file /dev/zero: not a regular file (a device, FIFO or "
            "socket)\n");

  // Texts read whole stop at 64 MiB: a sparse file of 65 MiB costs nothing to make.
  const std::string big = dir_.File("big.txt");
  WriteFile(big, {});
  fs::resize_file(big, 65ull << 20);
  const CliRun vkp = Cli("vkp " + big);
  EXPECT_EQ(vkp.status, 1);
  EXPECT_EQ(vkp.err, "quillrake-cli: File " + big + " is larger than 67108864 bytes\n");
  const CliRun menu = Cli("menu " + image_ + " " + big);
  EXPECT_EQ(menu.status, 1);
  EXPECT_NE(menu.err.find("is larger than 67108864 bytes"), std::string::npos) << menu.err;

  // A folder named as a patch text: the message names it and says why.
  const CliRun folder = Cli("vkp " + dir_.File("enc"));
  EXPECT_EQ(folder.err,
            "quillrake-cli: Cannot read file " + dir_.File("enc") + ": Is a directory\n");
}

TEST_F(CliRobustness, ArgumentsThatMeanNothingAreRefused) {
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"show " + image_ + " 0x+5", "'0x+5' is not an address"},
      {"show " + image_ + " '0x 1'", "'0x 1' is not an address"},
      {"show " + image_ + " ' 12'", "' 12' is not an address"},
      {"show " + image_ + " 0x100000000", "'0x100000000' is not an address"},
      {"show " + image_ + " 0x44000000 --png ''", "--png needs a file name"},
      {"show " + image_ + " 0x44000000 --preview ''", "--preview needs a file name"},
      {"info " + dir_.File("absent.raw"),
       "Cannot open file " + dir_.File("absent.raw") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_EQ(Cli("show " + image_ + " 0x44002050").status, 0);
}

#endif  // _WIN32
