// Changing pictures in a large image, beside the work it is measured against, as whole runs of
// quillrake-cli: replace of one 176 x 220 picture against loading and listing the image, and
// import of an export --all folder with 5 % of its pictures changed against that export.
//
// The image is the large workload of the export benchmark (sample::BuildLargeWorkload: 23
// packs, 6,900 pictures); to measure another image, change Workload() alone.
//
// Figures on the development machine are in bench/README.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "LargeWorkload.h"
#include "base/Text.h"
#include "catalogue/PackTable.h"
#include "export/ExportFolder.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> Workload() {
  return quill::sample::BuildLargeWorkload();
}
// A run-length palette picture of 176 x 220 in the first pack, "00_WALLPAPERS".
constexpr const char* ReplacedPack = "0";
constexpr const char* ReplacedId = "0041";

void Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string cli = QUILL_CLI_PATH;
  argv.push_back(cli.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + cli);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a run failed");
}

// The workload on disk (under /dev/shm where it exists, so that the figures are the program's
// work and not the disk's), its export, and a copy of the export with 5 % of the pictures
// changed, each with one colour replaced by a new one.
struct Files {
  fs::path dir, image, exported, changed, picture;
  Files() {
    dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir /= "quill-replace-bench-" + std::to_string(::getpid());
    fs::create_directories(dir);
    image = dir / "large.raw";
    const std::vector<std::uint8_t> bytes = Workload();
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    exported = dir / "exported";
    Run({"export", image.string(), "--out", exported.string(), "--all"});
    changed = dir / "changed";
    fs::copy(exported, changed, fs::copy_options::recursive);
    // Every fifteenth run-length picture of each pack (5 % of all pictures): a new colour in place
    // of one leaves its stream as it was, so that each fits its place.
    quill::FirmwareImage firmware;
    firmware.LoadFromBuffer(bytes.data(), bytes.size());
    const quill::PackTableInfo table = quill::FindPackTable(firmware);
    std::size_t pictures = 0, recoloured = 0;
    for (std::uint32_t j = 0; j < table.packCount; ++j) {
      const quill::PictureList list = quill::ListPackPictures(
          firmware, quill::ReadPackDescriptor(firmware, table.tableAddress, j));
      const fs::path folder =
          changed / quill::PackFolderName(static_cast<int>(j), table.packs[j].name);
      std::size_t runLength = 0;
      for (const quill::PictureEntry& e : list.pictures) {
        ++pictures;
        if (e.Header().kind != quill::PictureKind::RlePalette || runLength++ % 15 != 0) continue;
        Recolour(folder / (quill::Hex(e.id, 4) + ".png"));
        ++recoloured;
      }
    }
    std::fprintf(stderr, "import: %zu of %zu pictures changed\n", recoloured, pictures);
    picture = dir / "picture.png";
    quill::PngPicture p;
    p.LoadPngFile((exported / "00_WALLPAPERS" / (std::string(ReplacedId) + ".png")).string());
    p.SavePngFile(picture.string());
    Recolour(picture);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void Recolour(const fs::path& path) {
    quill::PngPicture p;
    p.LoadPngFile(path.string());
    const std::uint32_t from = p.PixelColour(p.Width() / 2, p.Height() / 2);
    for (int y = 0; y < p.Height(); ++y) {
      for (int x = 0; x < p.Width(); ++x) {
        if (p.PixelColour(x, y) == from) p.SetPixelColour(x, y, from ^ 0x010101);
      }
    }
    p.SavePngFile(path.string());
  }
};

Files& Workspace() {
  static Files files;
  return files;
}

// Loading the image and listing the pack of the replaced picture, as the window does.
void BM_LoadAndList(benchmark::State& state) {
  Files& f = Workspace();
  for (auto _ : state) Run({"list", f.image.string(), "--pack", ReplacedPack});
}

void BM_ReplaceOnePicture(benchmark::State& state) {
  Files& f = Workspace();
  const std::string out = (f.dir / "replaced.raw").string();
  for (auto _ : state) {
    Run({"replace", f.image.string(), "--pack", ReplacedPack, "--id", ReplacedId,
         f.picture.string(), "--out", out});
  }
}

void BM_ExportAll(benchmark::State& state) {
  Files& f = Workspace();
  const std::string out = (f.dir / "again").string();
  for (auto _ : state) Run({"export", f.image.string(), "--out", out, "--all"});
}

void BM_ImportFivePercentChanged(benchmark::State& state) {
  Files& f = Workspace();
  const std::string out = (f.dir / "imported.raw").string();
  for (auto _ : state) Run({"import", f.image.string(), f.changed.string(), "--out", out});
}

}  // namespace

BENCHMARK(BM_LoadAndList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceOnePicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportFivePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
