// Changing pictures in a large image, beside the work it is measured against, as whole runs of
// quillrake-cli: replace of one 176 x 220 picture against loading and listing the image, and
// import of an export --all folder with 5 % of its pictures changed against that export.
//
// The image is the stand-in built by Workload() below from the sample builder; to measure
// another image, change Workload() alone.
//
// One run on the development machine (2 shared cores, Debian 12, RelWithDebInfo, under
// /dev/shm): loading and listing 55.6 ms, replace 74.3 ms (1.34 x, target at most 3 x);
// export --all 488 ms, import with 12 of 225 pictures changed 269 ms (0.55 x, target at most
// 2 x). Most of a load is the kernel backing fresh memory page by page; the image file is held
// in large pages (FileBytes) so that replace pays that once, for the image region, as list does.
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

#include "SampleImage.h"
#include "picture/PngPicture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// 200 pictures of 176 x 220 (or 176 x 200), every storage kind, about 12 MB: as many as the
// 3-byte offsets of one pack reach.
std::vector<std::uint8_t> Workload() {
  quill::sample::SampleOptions options;
  options.exportPictures = 200;
  return quill::sample::BuildSampleImage(options);
}
constexpr const char* WorkloadPack = "5";  // the pack of the 200 pictures, "05_BENCH_EXPORT"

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
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(changed / "05_BENCH_EXPORT"))
      files.push_back(f.path());
    std::sort(files.begin(), files.end());
    // 12 of the image's 225 pictures: run-length ones (every fourth from the second), whose
    // new colours leave their streams as they were, so that each fits its place.
    for (std::size_t i = 1; i < files.size(); i += 16) Recolour(files[i]);
    picture = dir / "picture.png";
    quill::PngPicture p;
    p.LoadPngFile((exported / "05_BENCH_EXPORT" / "2002.png").string());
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

// Loading the image and listing its large pack (with pack 0 on the way, as the window does).
void BM_LoadAndList(benchmark::State& state) {
  Files& f = Workspace();
  for (auto _ : state) Run({"list", f.image.string(), "--pack", WorkloadPack});
}

void BM_ReplaceOnePicture(benchmark::State& state) {
  Files& f = Workspace();
  const std::string out = (f.dir / "replaced.raw").string();
  for (auto _ : state) {
    Run({"replace", f.image.string(), "--pack", WorkloadPack, "--id", "2002", f.picture.string(),
         "--out", out});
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
