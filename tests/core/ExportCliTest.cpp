// quillrake-cli export as a user meets it: counts that tell the truth, pictures skipped with
// their reason, no folder for an image that does not load, messages on a line of their own.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "Fixtures.h"
#include "catalogue/PackTable.h"
#include "firmware/FirmwareImage.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// The sample image with the ID of pack 0's second picture made that of its first.
std::vector<std::uint8_t> RepeatedId() {
  std::vector<std::uint8_t> bytes = SampleBytes();
  FirmwareImage image;
  image.LoadFromBuffer(bytes.data(), bytes.size());
  const PackDescriptor pack =
      ReadPackDescriptor(image, FindPackTable(image).tableAddress, 0);  // WALLPAPERS
  const std::size_t at = pack.idTableAddress + 2 - image.BaseAddress();
  bytes[at] = bytes[at - 2];
  bytes[at + 1] = bytes[at - 1];
  return bytes;
}

}  // namespace

TEST(ExportCli, ARepeatedIdCountsOneFileForTwoPictures) {
  TempDir dir;
  WriteFile(dir.File("r.raw"), RepeatedId());
  const CliRun pack = Cli("export " + dir.File("r.raw") + " --out " + dir.File("p"), dir);
  EXPECT_EQ(pack.status, 0);
  EXPECT_EQ(pack.out, "Wrote 4 PNG files from 5 pictures into " + dir.File("p") + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("p")), fs::directory_iterator()), 4);

  const auto all = nlohmann::json::parse(
      Cli("export " + dir.File("r.raw") + " --all --json --out " + dir.File("a"), dir).out);
  EXPECT_EQ(all["written"], 24);
  EXPECT_EQ(all["pictures"], 25);
  EXPECT_EQ(all["files"].size(), 24u);
  EXPECT_EQ(all["files"][1], "00_WALLPAPERS/0102.png");
  EXPECT_TRUE(all["skipped"].empty());
}

TEST(ExportCli, PicturesThatCannotBeSavedAreNamedAndTheRestWritten) {
  // The sample's third wallpaper claims 0 x 0: nothing of it is written, the rest is.
  auto bytes = SampleBytes();
  FirmwareImage image;
  image.LoadFromBuffer(bytes.data(), bytes.size());
  const PictureList list =
      ListPackPictures(image, ReadPackDescriptor(image, FindPackTable(image).tableAddress, 0));
  const std::size_t at = list.pictures[2].start - image.BaseAddress();
  bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = bytes[at + 4] = 0;  // packed: 16-bit sizes
  TempDir dir;
  WriteFile(dir.File("e.raw"), bytes);

  const CliRun r = Cli("export " + dir.File("e.raw") + " --all --json --out " + dir.File("o"), dir);
  EXPECT_EQ(r.status, 0);
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["written"], 24);
  EXPECT_EQ(doc["pictures"], 24);
  ASSERT_EQ(doc["skipped"].size(), 1u);
  EXPECT_EQ(doc["skipped"][0]["file"], "00_WALLPAPERS/0102.png");
  EXPECT_EQ(doc["skipped"][0]["reason"], "width or height is 0");
  EXPECT_EQ(r.err, "quillrake-cli: skipped " + dir.File("o") +
                       "/00_WALLPAPERS/0102.png: width or height is 0\n");
  EXPECT_FALSE(fs::exists(dir.File("o/00_WALLPAPERS/0102.png")));
  EXPECT_TRUE(fs::exists(dir.File("o/00_WALLPAPERS/0103.png")));

  const CliRun text = Cli("export " + dir.File("e.raw") + " --out " + dir.File("t"), dir);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "Wrote 4 PNG files into " + dir.File("t") +
                          "; skipped 1 picture that cannot be saved\n");
}

TEST(ExportCli, AFileCutShortIsNamedOnceAndItsPicturesPastTheEndInOneLine) {
  // The sample cut inside pack 1's pictures: pack 0 whole, 4 of pack 1's 5 listed pictures and
  // packs 2 to 4 past the end.
  const auto& sample = SampleBytes();
  const std::vector<std::uint8_t> bytes(sample.begin(), sample.begin() + 0x20800);
  FirmwareImage image;
  image.LoadFromBuffer(bytes.data(), bytes.size());
  const auto cut = FindCutShort(image, FindPackTable(image));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->end, 0x44020800u);
  EXPECT_EQ(cut->picturesBeyond, 4u);
  EXPECT_EQ(cut->pictures, 10u);
  EXPECT_EQ(cut->packsBeyond, 3u);
  TempDir dir;
  WriteFile(dir.File("cut.raw"), bytes);
  const CliRun r =
      Cli("export " + dir.File("cut.raw") + " --all --json --out " + dir.File("o"), dir);
  EXPECT_EQ(r.status, 0);
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["skipped"].size(), 4u);
  EXPECT_EQ(doc["skipped"][0]["reason"], "it lies beyond the end of the file (44020800)");
  EXPECT_EQ(r.err, "quillrake-cli: warning: " + dir.File("cut.raw") + ": " + CutShortText(*cut) +
                       "\nquillrake-cli: skipped 4 pictures: they lie beyond the end of the file "
                       "(44020800)\n");
  // An image that is whole says nothing of the kind.
  FirmwareImage whole;
  whole.LoadFromBuffer(sample.data(), sample.size());
  EXPECT_FALSE(FindCutShort(whole, FindPackTable(whole)).has_value());
}

TEST(ExportCli, NoOutputFolderForAnImageThatDoesNotLoad) {
  TempDir dir;
  for (const char* how : {"", " --all"}) {
    const CliRun r =
        Cli("export " + dir.File("missing.raw") + how + " --out " + dir.File("new/out"), dir);
    EXPECT_EQ(r.status, 1) << how;
    EXPECT_FALSE(fs::exists(dir.File("new"))) << how;
  }
}

#ifndef _WIN32
// A terminal and a file size limit, as POSIX systems make them.
TEST(ExportCli, AnErrorOnATerminalStartsALineOfItsOwn) {
  TempDir dir;
  WriteFile(dir.File("s.raw"), SampleBytes());
  // Pack 0's fifth picture (1,327 bytes) is larger than the files may be: the run fails there,
  // with the progress line on the terminal.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    const std::string image = dir.File("s.raw"), out = dir.File("o");
    ::execl(QUILL_CLI_PATH, QUILL_CLI_PATH, "export", image.c_str(), "--out", out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(screen.find("export 4/5"), std::string::npos) << screen;
  const std::string message = "quillrake-cli: Cannot write file " + dir.File("o") + "/0104.png";
  const auto at = screen.find(message);
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(at - 4, 4), "\r\033[K") << screen;
}
#endif
