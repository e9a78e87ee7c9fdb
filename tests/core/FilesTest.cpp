// Writing files atomically and reading them within a limit.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "CliRun.h"
#include "Fixtures.h"
#include "base/Error.h"
#include "base/Files.h"
#include "base/TargetLock.h"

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

TEST(Files, OnlyStaleTemporariesOfTheTargetWrittenAreSwept) {
  TempDir dir;
  // Temporaries of out.bin whose process cannot run (no system hands out 7ffffffe), and files
  // that only look like temporaries: of a process that runs (this one), of another target,
  // and a user's own names without the program's mark.
  char self[16];
  std::snprintf(self, sizeof self, "%x", static_cast<unsigned>(::getpid()));
  const std::vector<std::string> stale = {".out.bin.quillrake-7ffffffe-0.tmp",
                                          ".out.bin.quillrake-7ffffffe-9e3779b9.tmp"};
  const std::vector<std::string> kept = {
      ".out.bin.quillrake-" + std::string(self) + "-2.tmp",
      ".other.bin.quillrake-7ffffffe-0.tmp",
      ".out.bin.7ffffffe-0.tmp",
      ".thesis.tex.7ffffffe-2.tmp",
      ".notes.txt.7fff0-1.tmp",
      ".out.bin.quillrake-7ffffffe.tmp",
      ".out.bin.quillrake-7ffffffe-0.tmpx",
      "out.bin.quillrake-7ffffffe-0.tmp",
  };
  for (const auto& n : stale) WriteFile(dir.File(n), {1});
  for (const auto& n : kept) WriteFile(dir.File(n), {1});
  WriteFileAtomically(dir.File("out.bin"), "x", 1);
  std::vector<std::string> expected = kept;
  expected.push_back("out.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.Path()), expected);
}

TEST(Files, APairThatAKilledRunLeftMismatchedIsReportedByTheNextWriter) {
  // A run noted its pair (the patch first, OUT last) in OUT's lock file and was killed during
  // the renames. The note holds each target and the device and number of the temporary that
  // was to take its name; which of them did decides.
  struct Case {
    bool patchRenamed, outRenamed, reported;
  };
  for (const Case c :
       {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    TempDir dir;
    const std::string patch = dir.File("new.vkp"), out = dir.File("new.raw");
    WriteFile(patch, {'o'});
    WriteFile(out, {'o'});
    std::string note = "quillrake-lock 2147483646 flock\npair";
    note += '\0';
    for (const auto& [target, renamed] : {std::pair{patch, c.patchRenamed}, {out, c.outRenamed}}) {
      const std::string temporary = target + ".tmp";
      WriteFile(temporary, {'n'});
      struct stat st {};
      ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
      if (renamed) fs::rename(temporary, target);
      for (const std::string& field :
           {target, std::to_string(st.st_dev), std::to_string(st.st_ino)})
        note += field + '\0';
    }
    WriteFile(dir.File(".new.raw.quillrake.lock"),
              std::vector<std::uint8_t>(note.begin(), note.end()));
    // The next run writing OUT says so, and leaves the pair it writes.
    WriteFile(dir.File("demo.raw"), SampleBytes());
    const CliRun run =
        Cli("replace " + dir.File("demo.raw") + " --pack 1 --id 0201 " + QUILL_PNGSUITE_DIR +
                "/basn3p02.png --out " + out + " --patch " + patch,
            dir);
    EXPECT_EQ(run.status, 0);
    const std::string warning = "quillrake-cli: warning: " + patch + " does not match " + out +
                                ": a run writing both was stopped after the first took its name " +
                                "and before the second did\n";
    EXPECT_EQ(run.err.find(warning) != std::string::npos, c.reported) << run.err;
    EXPECT_FALSE(fs::exists(dir.File(".new.raw.quillrake.lock")));
  }
}

TEST(Files, APairTakesItsNamesFirstThenLastAndSaysWhichFailed) {
  TempDir dir;
  const std::string patch = dir.File("new.vkp"), out = dir.File("new.raw");
  {
    TargetLock lock(out, "OUT");
    AtomicFile first(patch), last(out);
    first.Write("patch", 5);
    last.Write("image", 5);
    // OUT's name taken by a folder meanwhile: the patch has its name, OUT cannot.
    fs::create_directory(out);
    try {
      CommitPair(first, last, lock);
      ADD_FAILURE() << "renamed over a folder";
    } catch (const QuillError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file " + out + ": Is a directory");
    }
    EXPECT_TRUE(first.Committed());
    EXPECT_FALSE(last.Committed());
  }
  EXPECT_EQ(ReadFile(patch), (std::vector<std::uint8_t>{'p', 'a', 't', 'c', 'h'}));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"new.raw", "new.vkp"}));
}

TEST(Files, AReplacedFileKeepsItsModeAndSpecialFilesAreRefused) {
  TempDir dir;
  const std::string path = dir.File("kept.bin");
  WriteFileAtomically(path, "old", 3);
  ::chmod(path.c_str(), 0640);
  WriteFileAtomically(path, "new", 3);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A FIFO is neither replaced nor waited on when read.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string reason = ": not a regular file (a device, FIFO or socket)";
  try {
    WriteFileAtomically(fifo, "x", 1);
    ADD_FAILURE();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + fifo + reason);
  }
  try {
    ReadFileLimitedInto(fifo, 100, [](std::size_t) -> std::uint8_t* { return nullptr; });
    ADD_FAILURE();
  } catch (const QuillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + fifo + reason);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"fifo", "kept.bin"}));
}

TEST(Files, AFileThatChangesWhileItIsReadIsRefused) {
  TempDir dir;
  const std::string path = dir.File("image.raw");
  std::vector<std::uint8_t> buffer;
  // Another program shortens or extends the file between its measure and its read.
  for (const off_t size : {off_t{1000}, off_t{9000}}) {
    WriteFile(path, std::vector<std::uint8_t>(4000, 7));
    try {
      ReadFileLimitedInto(path, 1u << 20, [&](std::size_t n) {
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        buffer.resize(n);
        return buffer.data();
      });
      ADD_FAILURE() << size;
    } catch (const QuillError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(
                    "File " + path + " changed while it was read (4000 " + "bytes when opened", 0),
                0u)
          << e.what();
    }
  }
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

TEST(Files, ATargetHasOneWriterAtATime) {
  TempDir dir;
  const std::string target = dir.File("out.raw");
  const std::string busy = "OUT " + target + " is being written by another run (its lock " +
                           dir.File(".out.raw.quillrake.lock") +
                           " is held); try again when it has finished, or name another file";
  {
    TargetLock held(target, "OUT");
    { const TargetLock again(target, "File"); }  // the same thread shares its lock
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{".out.raw.quillrake.lock"});
    // Another thread, and another process, are refused while it is held.
    std::thread other([&] {
      try {
        const TargetLock second(target, "OUT");
        ADD_FAILURE() << "locked twice";
      } catch (const TargetBusy& e) {
        EXPECT_EQ(std::string(e.what()), busy);
      }
    });
    other.join();
    WriteFile(dir.File("demo.raw"), SampleBytes());
    const CliRun run = Cli("replace " + dir.File("demo.raw") + " --pack 1 --id 0201 " +
                               QUILL_PNGSUITE_DIR + "/basn3p02.png --out " + target,
                           dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quillrake-cli: " + busy + "\n");
    fs::remove(dir.File("demo.raw"));
  }
  // Released: the lock file is gone, and the next writer takes the lock.
  EXPECT_TRUE(Names(dir.Path()).empty());
  EXPECT_NO_THROW(TargetLock(target, "OUT"));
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
