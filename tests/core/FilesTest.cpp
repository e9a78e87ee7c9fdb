// Writing files atomically and reading them within a limit.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#else
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>

#include "Fixtures.h"
#include "base/Error.h"
#include "base/Files.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Files in a folder, temporary ones included.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(Utf8FromPath(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

#ifndef _WIN32
// A full disk and a planted symlink, as POSIX systems make them.
TEST(Files, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteFileAtomically(path, "old", 3);
  const std::vector<std::uint8_t> big(100000, 0x5A);
  {
    FileSizeLimit limit(4096);
    try {
      WriteFileAtomically(path, big.data(), big.size());
      FAIL();
    } catch (const QuillError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file " + path + ": File too large");
    }
  }
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bin"});
  WriteFileAtomically(path, big.data(), big.size());
  EXPECT_EQ(ReadFile(path), big);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(Files, ASymlinkAtTheTargetIsReplacedNotFollowed) {
  TempDir dir;
  const std::string victim = dir.File("victim");
  WriteFileAtomically(victim, "keep", 4);
  fs::create_symlink(victim, dir.File("out.png"));
  WriteFileAtomically(dir.File("out.png"), "new", 3);
  EXPECT_EQ(ReadFile(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::is_symlink(dir.File("out.png")));
  EXPECT_EQ(ReadFile(dir.File("out.png")), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

#endif

TEST(Files, AWriteReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  // Beyond ASCII (no Windows 8-bit code page holds these three), and over a larger file.
  TempDir dir;
  const std::string folder = dir.File("Ordner-\u00e4\u03a9\u20ac");
  fs::create_directory(PathFromUtf8(folder));
  const std::string path = folder + "/Bild-\u00e4\u03a9\u20ac.png";
  WriteFileAtomically(path, "older", 5);
  for (const char* text : {"new", "newer"}) {
    WriteFileAtomically(path, text, std::strlen(text));
    const auto bytes = ReadFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_EQ(Names(PathFromUtf8(folder)), std::vector<std::string>{"Bild-\u00e4\u03a9\u20ac.png"});
  }
  // A folder at the target is never replaced.
  fs::create_directory(PathFromUtf8(folder + "/sub"));
  EXPECT_THROW(WriteFileAtomically(folder + "/sub", "x", 1), QuillError);
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(folder + "/sub")));
  EXPECT_EQ(Names(PathFromUtf8(folder)),
            (std::vector<std::string>{"Bild-\u00e4\u03a9\u20ac.png", "sub"}));
}

#ifdef _WIN32
// A file that another program holds open without sharing it (a picture viewer, say) cannot be
// replaced on Windows: the old file stays, the reason is named, no temporary file is left.
TEST(Files, AFileHeldOpenElsewhereStaysAndTheReasonIsNamed) {
  TempDir dir;
  const std::string path = dir.File("held.png");
  WriteFileAtomically(path, "old", 3);
  int held = -1;
  ASSERT_EQ(::_sopen_s(&held, path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYRW, 0), 0);
  try {
    WriteFileAtomically(path, "new", 3);
    ADD_FAILURE() << "replaced a file held open";
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file " + path + ": Permission denied");
  }
  ::_close(held);
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"held.png"});
}
#endif

TEST(Files, MessagesNameTheFileAndTheReason) {
  TempDir dir;
  const std::string missing = dir.File("no/such/folder/x.png");
  try {
    WriteFileAtomically(missing, "x", 1);
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file " + missing + ": No such file or directory");
  }
  try {
    ReadFileLimited(dir.File("absent"), 10);
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file " + dir.File("absent") + ": No such file or directory");
  }
}

TEST(Files, ReadingStopsAtTheLimitEvenWithoutAnEnd) {
  TempDir dir;
  WriteFileAtomically(dir.File("ten"), "0123456789", 10);
  EXPECT_EQ(ReadFileLimited(dir.File("ten"), 10).size(), 10u);
  EXPECT_THROW(ReadFileLimited(dir.File("ten"), 9), QuillError);
#ifndef _WIN32
  try {
    ReadFileLimited("/dev/zero", 1 << 20);  // never ends: refused once past the limit
    FAIL();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()), "File /dev/zero is larger than 1048576 bytes");
  }
#endif
}
