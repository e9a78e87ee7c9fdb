// replace and import under hostile arguments and file systems: targets that are no new regular
// file, inputs that block or change, exit codes, what is left behind and what is said.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>

#include "CliRun.h"
#include "ReplaceFixtures.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

class ReplaceFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(image_ = dir_.File("demo.raw"), SampleBytes());
    Striped(16, 16, 6, true).SavePngFile(small_ = dir_.File("small.png"));
  }
  // replace of pack 4's picture 1 by the small picture (it fits in place), then more.
  std::string Replace(const std::string& more) const {
    return "replace " + image_ + " --pack 4 --index 2 " + small_ + " " + more;
  }
  TempDir dir_;
  std::string image_, small_;
};

}  // namespace

#ifndef _WIN32
TEST_F(ReplaceFaultsTest, TargetsAndInputsThatAreNoRegularFilesAreRefusedAtOnce) {
  const std::string d = dir_.Path().string();
  fs::create_directory(d + "/r1");
  fs::create_directory(d + "/x.png");
  const std::string fifo = d + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = d + "/r1/n.raw";
  const std::string exported = d + "/exported";
  ASSERT_EQ(Cli("export " + image_ + " --out " + exported + " --all", dir_).status, 0);
  const auto read_only = d + "/ro.raw";
  WriteFile(read_only, {1, 2, 3});
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
  struct Case {
    std::string args, expected;
    int status = 1;
  };
  const std::vector<Case> cases = {
      // The patch and OUT as one file by another spelling, while neither exists.
      {Replace("--out " + out + " --patch " + d + "/r1//n.raw"), "name two files"},
      {Replace("--out " + out + " --patch " + d + "/r1/./n.raw"), "name two files"},
      {Replace("--out " + out + " --patch " + d + "/r1/../r1/n.raw"), "name two files"},
      {"import " + image_ + " " + exported + " --out " + out + " --patch " + d + "//r1/n.raw",
       "name two files"},
      // A FIFO as an output, or as an input (never waited on). A device is refused the same
      // way; none is named here, as a fault would replace it for the whole system.
      {Replace("--out " + fifo), "not a regular file"},
      {Replace("--out " + out + " --patch " + fifo), "not a regular file"},
      {"show " + image_ + " 0x440207B8 --png " + fifo, "not a regular file"},
      {"encode " + small_ + " --out " + d + "/enc --png " + fifo, "not a regular file"},
      {"replace " + image_ + " --pack 4 --index 1 " + fifo + " --out " + out, "not a regular file"},
      {"encode " + fifo + " --out " + d + "/enc", "not a regular file"},
      {"info " + fifo, "not a regular file"},
      {"replace " + fifo + " --pack 4 --index 1 " + small_ + " --out " + out, "not a regular file"},
      {"import " + fifo + " " + exported + " --out " + out, "not a regular file"},
      // Other things that are no file to read or write.
      {"replace " + image_ + " --pack 4 --index 1 " + d + "/x.png --out " + out,
       "x.png: Is a directory"},
      {Replace("--out ''"), "--out needs a file name"},
      {Replace("--out " + read_only), "read-only; give --force"},
      {Replace("--out " + out + " --patch " + read_only), "read-only; give --force"},
      // Malformed values are usage errors, said in one short line.
      {Replace("--out " + out + " --at zz"), "--at: 'zz' is not an address", 2},
      {Replace("--out " + out + " --at ''"), "is not an address", 2},
      {"replace " + image_ + " --pack 4 --id '' " + small_ + " --out " + out, "not a picture ID",
       2},
      {"replace " + image_ + " --pack 4 --id 12345 " + small_ + " --out " + out, "not a picture ID",
       2},
      {"replace " + image_ + " --pack 4 --index -1 " + small_ + " --out " + out,
       "not in range 0 to 2147483647", 2},
  };
  const auto before = Listing(dir_.Path());
  for (const Case& c : cases) {
    // A command that waits on the FIFO is ended by timeout (124).
    const CliRun r = RunCli(c.args, dir_.File("stderr.txt"), "timeout 20 ");
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_LE(r.err.size(), 200u) << r.err;
    EXPECT_EQ(Listing(dir_.Path()), before) << c.args;
    EXPECT_TRUE(fs::is_empty(d + "/r1")) << c.args;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(ReadFile(read_only), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(ReadFile(image_), SampleBytes());
}

TEST_F(ReplaceFaultsTest, AnOutputThatIsAnInputIsRefusedBeforeAnyWork) {
  const std::string d = dir_.Path().string();
  const std::string exported = d + "/exported";
  ASSERT_EQ(Cli("export " + image_ + " --out " + exported + " --all", dir_).status, 0);
  const std::string png = exported + "/04_SOFTKEYS/0502.png";
  // The new picture by other names: a symlink, a hard link, another spelling.
  fs::create_symlink(small_, d + "/link.png");
  fs::create_hard_link(small_, d + "/hard.png");
  fs::create_directory(d + "/sub");
  struct Case {
    std::string args, expected;
  };
  const std::string never = "), which is never written; name another file";
  const std::vector<Case> cases = {
      {Replace("--out " + small_), "OUT " + small_ + " is the new picture (" + small_ + never},
      {Replace("--out " + d + "/o.raw --patch " + small_),
       "The patch file " + small_ + " is the new"},
      {Replace("--out " + d + "/link.png"), "is the new picture"},
      {Replace("--out " + d + "/hard.png"), "is the new picture"},
      {Replace("--out " + d + "/sub/../small.png"), "is the new picture"},
      {"replace " + image_ + " --pack 4 --index 2 " + d + "/link.png --out " + small_,
       "is the new picture"},
      // Any file import reads in DIR, OUT or the patch.
      {"import " + image_ + " " + exported + " --out " + png,
       "OUT " + png + " is a file in DIR (" + png + never},
      {"import " + image_ + " " + exported + " --out " + d + "/o.raw --patch " + png,
       "is a file in DIR"},
      // The other commands that write beside what they read.
      {"show " + image_ + " 0x44020824 --pack 1 --png " + image_,
       "--png " + image_ + " is the image (" + image_ + never},
      {"show " + image_ + " 0x44020824 --pack 1 --png " + d + "/a.png --preview " + d + "/./a.png",
       "--png and --preview are both " + d + "/a.png; name two files"},
      {"encode " + small_ + " --out " + d + "/enc --png " + small_, "is the picture"},
      {"sample " + d + "/s.raw --langpack " + d + "/s.raw", "are both"},
  };
  const auto before = Listing(dir_.Path());
  const auto picture = ReadFile(small_), exportedPng = ReadFile(png);
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args, dir_);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(Listing(dir_.Path()), before) << c.args;
  }
  EXPECT_EQ(ReadFile(small_), picture);
  EXPECT_EQ(ReadFile(png), exportedPng);
  EXPECT_EQ(ReadFile(image_), SampleBytes());
  // A name in DIR that import does not read is written.
  WriteFile(png, picture);
  const CliRun r =
      Cli("import " + image_ + " " + exported + " --out " + exported + "/new.raw", dir_);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ReplaceFaultsTest, TwoRunsWritingOneTargetNeverMixTheirFiles) {
  // A large image, so that the first run is still at work when it is stopped.
  auto big = SampleBytes();
  big.resize(96u << 20, 0xFF);
  WriteFile(image_, big);
  const std::string out = dir_.File("out.raw"), patch = dir_.File("out.vkp");
  const pid_t first = ::fork();
  if (first == 0) {
    const std::string args = Replace("--out " + out + " --patch " + patch);
    ::execl("/bin/sh", "sh", "-c",
            (std::string(QUILL_CLI_PATH) + " " + args + " >/dev/null 2>&1").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Held while it works: the second run, with another picture, is refused at once.
  const std::string lock = dir_.File(".out.raw.quillrake.lock");
  for (int k = 0; k < 5000 && !fs::exists(lock); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(first, SIGSTOP);
  const bool held = fs::exists(lock);
  Striped(16, 16, 3, true).SavePngFile(dir_.File("other.png"));
  const CliRun second = Cli("replace " + image_ + " --pack 4 --index 2 " + dir_.File("other.png") +
                                " --out " + out + " --patch " + patch,
                            dir_);
  ::kill(first, SIGCONT);
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_TRUE(held) << "no lock beside OUT while it was written";
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "quillrake-cli: OUT " + out +
                            " is being written by another run (its lock " + lock +
                            " is held); try again when it has finished, or name another file\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The pair is the first run's, and the lock is gone with it.
  const auto text = ReadFile(patch);
  EXPECT_TRUE(ApplyPatch(big, std::string(text.begin(), text.end()), sample::SampleBase) ==
              ReadFile(out));
  EXPECT_EQ(Listing(dir_.Path()),
            (std::vector<std::string>{"demo.raw", "other.png", "out.raw", "out.vkp", "small.png"}));
}

TEST_F(ReplaceFaultsTest, AReplacedFileKeepsItsModeAndLongNamesAreWritten) {
  // A read-only OUT is replaced with --force and stays read-only.
  const std::string out = dir_.File("ro.raw");
  WriteFile(out, {1});
  ::chmod(out.c_str(), 0444);
  const CliRun forced = Cli(Replace("--out " + out + " --force"), dir_);
  ASSERT_EQ(forced.status, 0) << forced.err;
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(ReadFile(out).size(), SampleBytes().size());

  // Names up to the system's limit of 255 bytes: the temporary name stays within it.
  for (const std::size_t length : {235u, 255u}) {
    const std::string name = dir_.File(std::string(length - 4, 'n'));
    const CliRun r = Cli(Replace("--out " + name + ".raw --patch " + name + ".vkp"), dir_);
    EXPECT_EQ(r.status, 0) << length << ": " << r.err;
    EXPECT_EQ(ReadFile(name + ".raw"), ReadFile(out));
  }
}

TEST_F(ReplaceFaultsTest, WhatWasWrittenIsSaidWhenTheReportCannotBe) {
  // Standard output full once OUT and the patch are in place: exit 1 saying both were written.
  const std::string out = dir_.File("out.raw"), patch = dir_.File("out.vkp");
  const CliRun r = Cli(Replace("--out " + out + " --patch " + patch + " >/dev/full"), dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(out + " and " + patch + " were written"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out) && fs::exists(patch));
  // Help and the version on a full standard output are a failure too.
  for (const char* args : {"--help >/dev/full", "--version >/dev/full", "import --help >/dev/full"})
    EXPECT_EQ(Cli(args, dir_).status, 1) << args;
}
#endif

TEST_F(ReplaceFaultsTest, ImportWithNothingToImportWritesNothing) {
  const fs::path exported = dir_.Path() / "exported";
  ASSERT_EQ(Cli("export " + image_ + " --out " + exported.string() + " --all", dir_).status, 0);
  fs::create_directory(dir_.Path() / "empty");
  fs::create_directory(dir_.Path() / "other");
  fs::create_directory(dir_.Path() / "other" / "99_NOTHING");
  const std::string out = dir_.File("out.raw");
  // Empty, no folder of a pack, and every PNG as exported.
  for (const fs::path& d : {dir_.Path() / "empty", dir_.Path() / "other", exported}) {
    const CliRun r = Cli("import " + image_ + " " + d.string() + " --out " + out, dir_);
    EXPECT_EQ(r.status, 1) << d;
    EXPECT_NE(r.err.find("Nothing to import"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(out + " was not written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

#ifndef _WIN32
TEST_F(ReplaceFaultsTest, ImportSkipsJunkByNameAndSaysHowItFails) {
  const fs::path exported = dir_.Path() / "exported";
  ASSERT_EQ(Cli("export " + image_ + " --out " + exported.string() + " --all", dir_).status, 0);
  WriteFile((exported / "04_SOFTKEYS" / "0502.png").string(), ReadFile(small_));
  // A symlink loop, and a name that is no UTF-8 (FF FE).
  fs::create_symlink("loop", exported / "loop");
  WriteFile((exported / "\xFF\xFEx.png").string(), {1});
  const CliRun r =
      Cli("import " + image_ + " " + exported.string() + " --out " + dir_.File("o.raw") + " --json",
          dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["skipped"], nlohmann::json::parse(R"(["loop", "\\xFF\\xFEx.png"])")) << r.out;
  EXPECT_EQ(j["replaced"].size(), 1u);

  // Refusals: a count on the first line, one line each; --help says so.
  Photo(300, 300).SavePngFile((exported / "01_ICON_16BIT_V2" / "0201.png").string());
  Photo(300, 300).SavePngFile((exported / "01_ICON_16BIT_V2" / "0202.png").string());
  const CliRun refused =
      Cli("import " + image_ + " " + exported.string() + " --out " + dir_.File("o2.raw"), dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("quillrake-cli: 2 pictures cannot be replaced", 0), 0u)
      << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 3) << refused.err;
  EXPECT_NE(Cli("import --help", dir_).out.find("on a line of its own"), std::string::npos);
}

TEST_F(ReplaceFaultsTest, EncodeThatFailsLeavesNoFolderItMade) {
  Photo(32, 32).SavePngFile(dir_.File("photo.png"));
  const CliRun r =
      Cli("encode " + dir_.File("photo.png") + " --out " + dir_.File("made/deeper"), dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir_.File("made")));
}

TEST_F(ReplaceFaultsTest, APackNameIsOneLineInEveryMessage) {
  auto bytes = SampleBytes();
  // Pack 4's name gets a line break and a Latin-1 byte.
  const std::string list = Cli("list " + image_ + " --pack 4", dir_).out;
  ASSERT_EQ(list.rfind("Pack 4: SOFTKEYS", 0), 0u) << list;
  const std::string name = "SOFTKEYS";
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  at[4] = '\n';
  at[5] = '\xE9';
  WriteFile(image_, bytes);
  const CliRun r = Cli(
      "replace " + image_ + " --pack 4 --index 9 " + small_ + " --out " + dir_.File("o.raw"), dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"SOFT\\x0A\\xE9YS\""), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(Cli("list " + image_ + " --pack 4", dir_).out.rfind("Pack 4: SOFT\\x0A\\xE9YS", 0), 0u);

  // Its data base moved beyond the image: the pack cannot be listed, and the messages that say
  // so name it on one line too.
  const std::uint32_t descriptor = 0x20E20;  // pack 4's, from the pack table's fifth entry
  ASSERT_EQ(
      bytes[0x1000 + 12 * 4] | bytes[0x1000 + 12 * 4 + 1] << 8 | bytes[0x1000 + 12 * 4 + 2] << 16,
      static_cast<int>(descriptor));
  const std::vector<std::uint8_t> marker = {72, 0, 0, 0};
  const auto m = std::search(bytes.begin() + descriptor, bytes.end(), marker.begin(), marker.end());
  m[20 + 2] = 0xFF;  // the data offset: 0x00FF0000 and more
  m[20 + 3] = 0x01;
  WriteFile(image_, bytes);
  for (const std::string& args :
       {"list " + image_ + " --pack 4", "export " + image_ + " --pack 4 --out " + dir_.File("x"),
        "replace " + image_ + " --pack 4 --index 0 " + small_ + " --out " + dir_.File("o.raw")}) {
    const CliRun failed = Cli(args, dir_);
    EXPECT_EQ(failed.status, 1) << args;
    EXPECT_NE(failed.err.find("\"SOFT\\x0A\\xE9YS\""), std::string::npos) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
  }
}

// PNGs that cost the reader time and memory unless it refuses them from their header or skips
// their chunks: each run stays far below the memory they once took (800 MB to 2.1 GB).
TEST_F(ReplaceFaultsTest, HostilePngsCostLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr long LimitKb = 320 << 10;  // the sanitizer's own shadow memory comes on top
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr long LimitKb = 320 << 10;
#else
  constexpr long LimitKb = 64 << 10;
#endif
#else
  constexpr long LimitKb = 64 << 10;
#endif
  const fs::path kept = fs::path(QUILL_FUZZ_REGRESSIONS_DIR) / "png_reader_fuzzer";
  struct Case {
    const char* file;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"text-chunk-of-2-gib", 1, "unexpected end of file"},
      {"header-of-8192-squared", 1, "8192 x 8192 pixels, more than the limit of"},
      {"compressed-text-of-8-mib", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string png = dir_.File(std::string(c.file) + ".png");
    WriteFile(png, ReadFile((kept / c.file).string()));
    for (const std::string& command :
         {"replace " + image_ + " --pack 4 --index 1 ", std::string("encode ")}) {
      const std::string args =
          command + png + " --out " + dir_.File("o") + " 2>" + dir_.File("err.txt");
      const pid_t child = ::fork();
      if (child == 0) {
        ::execl("/bin/sh", "sh", "-c",
                (std::string(QUILL_CLI_PATH) + " " + args + " >/dev/null").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      rusage usage{};
      ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << args;
      const auto err = ReadFile(dir_.File("err.txt"));
      EXPECT_NE(std::string(err.begin(), err.end()).find(c.expected), std::string::npos) << args;
      EXPECT_LT(usage.ru_maxrss, LimitKb) << args;
      std::error_code ec;
      fs::remove_all(dir_.File("o"), ec);
    }
  }
}

// SIGINT and SIGTERM while replace or export --all writes: no temporary file is left, and OUT
// and its patch are the old pair or the new one, never one of each.
TEST_F(ReplaceFaultsTest, ASignalMidWriteLeavesNoTemporaryFileAndNoPartialOut) {
  // A large image (the sample padded with erased bytes) so that writing it takes a while.
  auto big = SampleBytes();
  big.resize(96u << 20, 0xFF);
  WriteFile(image_, big);
  const fs::path work = dir_.Path() / "work";
  fs::create_directory(work);
  const std::string out = (work / "out.raw").string(), patch = (work / "out.vkp").string();
  // The runs replace the picture by one of two PNGs in turn, so that each finds the other's
  // files in place; their whole pairs, written once without a signal.
  const std::vector<std::string> pngs = {small_, dir_.File("other.png")};
  Striped(16, 16, 3, true).SavePngFile(pngs[1]);
  std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> pairs;
  for (const std::string& png : pngs) {
    ASSERT_EQ(Cli("replace " + image_ + " --pack 4 --index 2 " + png + " --out " + out +
                      " --patch " + patch,
                  dir_)
                  .status,
              0);
    pairs.emplace_back(ReadFile(out), ReadFile(patch));
  }
  auto which = [&](const std::vector<std::uint8_t>& bytes, bool isPatch) {
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if ((isPatch ? pairs[k].second : pairs[k].first) == bytes) return static_cast<int>(k);
    }
    return -1;
  };

  auto run = [&](const std::vector<std::string>& args, int signal, int delayMs) {
    const pid_t child = ::fork();
    if (child == 0) {
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(QUILL_CLI_PATH, argv.data());
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  int interrupted = 0;
  for (int k = 0; k < 20; ++k) {
    const int signal = k % 2 == 0 ? SIGINT : SIGTERM;
    const int status = run({"quillrake-cli", "replace", image_, "--pack", "4", "--index", "2",
                            pngs[k % 2], "--out", out, "--patch", patch},
                           signal, 20 + 15 * k);
    interrupted += WIFSIGNALED(status);
    for (const auto& e : fs::directory_iterator(work)) {
      const std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "out.raw" || n == "out.vkp") << "left " << n << " after " << k;
    }
    // OUT whole, and the patch of the same run: both the old pair or both the new one.
    const int image = which(ReadFile(out), false);
    EXPECT_NE(image, -1) << k;
    EXPECT_EQ(which(ReadFile(patch), true), image) << k;
  }
  for (int k = 0; k < 20; ++k) {
    const fs::path folder = work / "all";
    const int status = run({"quillrake-cli", "export", image_, "--out", folder.string(), "--all"},
                           k % 2 == 0 ? SIGINT : SIGTERM, 5 + 3 * k);
    interrupted += WIFSIGNALED(status);
    if (!fs::exists(folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      EXPECT_NE(n[0], '.') << "left " << e.path() << " after " << k;
      if (e.is_regular_file()) {
        PngPicture png;
        EXPECT_NO_THROW(png.LoadPngFile(e.path().string())) << e.path();
      }
    }
    fs::remove_all(folder);
  }
  // Enough runs are ended by their signal, not finished before it, for the checks above to have
  // met interrupted writes (how many depends on the machine's speed: 19 to 30 of 40 seen).
  EXPECT_GE(interrupted, 10);
}
#endif
