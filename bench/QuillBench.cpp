// Speed of the core beside the physical limit of each task, measured in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "SampleImage.h"
#include "export/Encoder.h"
#include "export/ExportFolder.h"
#include "session/CatalogueCommands.h"
#include "session/EncoderCommands.h"
#include "session/ExportCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

using namespace quill;

namespace {

// A region whose bytes are random but hold neither the searched text nor the dword.
FirmwareImage& SearchImage() {
  static FirmwareImage img = [] {
    FirmwareImage i;
    std::vector<std::uint8_t> bytes(FirmwareImage::MaxLoadBytes);
    std::mt19937 rng(1);
    for (auto& b : bytes) b = static_cast<std::uint8_t>('a' + rng() % 20);
    bytes[0x24] = 0;
    bytes[0x25] = 0;
    bytes[0x26] = 0;
    bytes[0x27] = 0x44;
    i.LoadFromBuffer(bytes.data(), bytes.size());
    return i;
  }();
  return img;
}

void BM_FindString(benchmark::State& state) {
  FirmwareImage& img = SearchImage();
  for (auto _ : state) benchmark::DoNotOptimize(img.FindString(img.BaseAddress(), "ICON_16BIT_V2"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          FirmwareImage::RegionSize);
}
BENCHMARK(BM_FindString)->Unit(benchmark::kMillisecond);

void BM_MemmemLimit(benchmark::State& state) {
  FirmwareImage& img = SearchImage();
  for (auto _ : state)
    benchmark::DoNotOptimize(::memmem(img.Data(), FirmwareImage::RegionSize, "ICON_16BIT_V2", 13));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          FirmwareImage::RegionSize);
}
BENCHMARK(BM_MemmemLimit)->Unit(benchmark::kMillisecond);

void BM_FindDword(benchmark::State& state) {
  FirmwareImage& img = SearchImage();
  for (auto _ : state) benchmark::DoNotOptimize(img.FindDword(img.BaseAddress(), 0x12345678));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          FirmwareImage::RegionSize);
}
BENCHMARK(BM_FindDword)->Unit(benchmark::kMillisecond);

void BM_MemchrLimit(benchmark::State& state) {
  FirmwareImage& img = SearchImage();
  for (auto _ : state)
    benchmark::DoNotOptimize(std::memchr(img.Data(), 0xFE, FirmwareImage::RegionSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          FirmwareImage::RegionSize);
}
BENCHMARK(BM_MemchrLimit)->Unit(benchmark::kMillisecond);

// The sample image with a pack of 5,000 pictures (pack 5) and one of 200 large ones (pack 6).
Session& BenchSession() {
  static Session s;
  static bool loaded = [] {
    sample::SampleOptions o;
    o.listPictures = 5000;
    o.exportPictures = 200;
    const auto bytes = sample::BuildSampleImage(o);
    s.image.LoadFromBuffer(bytes.data(), bytes.size());
    DiscoverPackTable(s);
    return true;
  }();
  (void)loaded;
  return s;
}

void BM_ListPictures5000(benchmark::State& state) {
  Session& s = BenchSession();
  s.activeTab = 5;
  SelectPack(s);
  for (auto _ : state) ListPictures(s);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 50000);  // cells
}
BENCHMARK(BM_ListPictures5000)->Unit(benchmark::kMicrosecond);

void BM_SnprintfCellsLimit(benchmark::State& state) {
  char buf[16];
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 5000; ++i) {
      const std::uint32_t a = 0x44100000 + 14 * i;
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%04X", i));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%u", 8u));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%u", 8u));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%s", "b/w"));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%s", ""));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%s", ""));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%02X", a));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%08X", 14u));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%u", a));
      benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%u", 14u));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 50000);
}
BENCHMARK(BM_SnprintfCellsLimit)->Unit(benchmark::kMicrosecond);

// One 176 x 220 picture of each kind, at a fixed address of a small image.
void DecodeKind(benchmark::State& state, const std::vector<std::uint8_t>& picture) {
  static Session s;
  sample::ImageWriter w(sample::SampleBase, 0x40000);
  w.U32(sample::SampleBase + 0x24, sample::SampleBase);
  w.Bytes(sample::SampleBase + 0x1000, picture);
  s.image.LoadFromBuffer(w.Data().data(), w.Data().size());
  for (auto _ : state) ShowPicture(s, sample::SampleBase + 0x1000);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 176 * 220);
}

sample::Rgba Colourful(int colours, bool alpha) {
  sample::Rgba r{176, 220, {}};
  for (int y = 0; y < 220; ++y)
    for (int x = 0; x < 176; ++x) {
      const std::uint32_t k = static_cast<std::uint32_t>((x * 7 + y * 13) % colours);
      r.Set(x, y, k * 0x010305u, alpha ? static_cast<std::uint8_t>((x / 11) * 17) : 255);
    }
  return r;
}

void BM_DecodeMono(benchmark::State& state) {
  std::vector<bool> bits(176 * 220);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = (i * 7) % 3 == 0;
  DecodeKind(state, sample::MonoPicture(176, 220, bits, false));
}
BENCHMARK(BM_DecodeMono);

void BM_DecodeTrueColour(benchmark::State& state) {
  DecodeKind(state, sample::TrueColourPicture(Colourful(4096, false)));
}
BENCHMARK(BM_DecodeTrueColour);

void BM_DecodeRlePalette(benchmark::State& state) {
  DecodeKind(state, sample::RlePicture(Colourful(200, true)));
}
BENCHMARK(BM_DecodeRlePalette);

void BM_DecodePackedPalette(benchmark::State& state) {
  DecodeKind(state, sample::PackedPicture(Colourful(200, true), true));
}
BENCHMARK(BM_DecodePackedPalette);

void BM_ExportAllPack200(benchmark::State& state) {
  Session& s = BenchSession();
  // Memory-backed where the system has it, so that the figure is the program's, not the disk's.
  const auto root = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
  const auto dir = root / "quill-bench-export";
  std::filesystem::create_directories(dir);
  s.activeTab = 6;
  SelectPack(s);
  ListPictures(s);
  for (auto _ : state) SaveALLasPNG1Click(s, dir.string() + "/");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExportAllPack200)->Unit(benchmark::kMillisecond);

// The decoding share of the export: the same ShowPicture calls without saving.
void BM_ShowAllPack200(benchmark::State& state) {
  Session& s = BenchSession();
  s.activeTab = 6;
  SelectPack(s);
  ListPictures(s);
  for (auto _ : state) {
    for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
      ShowPicture(s, static_cast<std::uint32_t>(std::stoul(s.grid.Cell(8, row))));
    }
  }
}
BENCHMARK(BM_ShowAllPack200)->Unit(benchmark::kMillisecond);

// The limit: zlib at level 7 over the same RGBA rows, Sub-filtered as the PNG files hold them.
void BM_ZlibLevel7Limit(benchmark::State& state) {
  Session& s = BenchSession();
  s.activeTab = 6;
  SelectPack(s);
  ListPictures(s);
  std::vector<std::vector<std::uint8_t>> rows;
  for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
    ShowPicture(s, static_cast<std::uint32_t>(std::stoul(s.grid.Cell(8, row))));
    const PngPicture& p = s.currentPicture;
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < p.Height(); ++y) {
      raw.push_back(1);
      std::uint8_t left[4] = {0, 0, 0, 0};
      for (int x = 0; x < p.Width(); ++x) {
        const std::uint32_t c = p.PixelColour(x, y);
        const std::uint8_t px[4] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                    static_cast<std::uint8_t>(c >> 16), p.AlphaRow(y)[x]};
        for (int k = 0; k < 4; ++k) {
          raw.push_back(static_cast<std::uint8_t>(px[k] - left[k]));
          left[k] = px[k];
        }
      }
    }
    rows.push_back(std::move(raw));
  }
  std::vector<std::uint8_t> out(1 << 20);
  for (auto _ : state) {
    for (const auto& raw : rows) {
      uLongf n = out.size();
      compress2(out.data(), &n, raw.data(), raw.size(), 7);
      benchmark::DoNotOptimize(n);
    }
  }
}
BENCHMARK(BM_ZlibLevel7Limit)->Unit(benchmark::kMillisecond);

void BM_Encode256Colours(benchmark::State& state) {
  const sample::Rgba in = Colourful(256, true);
  Bitmap b;
  b.Resize(176, 220);
  PngPicture pic;
  pic.AssignFromBitmap(b);
  pic.AddAlpha();
  for (int y = 0; y < 220; ++y)
    for (int x = 0; x < 176; ++x) {
      const std::uint8_t* p = &in.pixels[(static_cast<std::size_t>(y) * 176 + x) * 4];
      pic.SetPixelColour(x, y, p[0] | (p[1] << 8) | (p[2] << 16));
      pic.AlphaRow(y)[x] = p[3];
    }
  for (auto _ : state) benchmark::DoNotOptimize(EncodeRlePicture(pic));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 176 * 220);
}
BENCHMARK(BM_Encode256Colours);

}  // namespace

BENCHMARK_MAIN();
