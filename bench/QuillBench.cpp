// Speed of the core beside the physical limit of each task, measured in the same run.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "LargeWorkload.h"
#include "SampleImage.h"
#include "base/Text.h"
#include "export/Encoder.h"
#include "export/ExportFolder.h"
#include "picture/PngWriter.h"
#include "session/CatalogueCommands.h"
#include "session/EncoderCommands.h"
#include "session/ExportCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

using namespace quill;

namespace {

// A region whose bytes are random but hold neither the searched text nor the dword.
FirmwareImage& SearchImage() {
  // Built on the first call and kept for the rest of the run. The search benchmarks fetch it
  // before their timed loops, so filling it is not part of their figures.
  static FirmwareImage img = [] {
    FirmwareImage i;
    std::vector<std::uint8_t> bytes(FirmwareImage::MaxLoadBytes);
    std::mt19937 rng(1);
    // rng() % 20 gives 0 to 19, so the filler bytes run from 'a' (0x61) to 't' (0x74). The
    // searched text begins with 'I' (0x49) and the dword is made of 0x12, 0x34, 0x56 and 0x78, all
    // outside that range, so no chance match can end a search early. The fixed seed gives the same
    // bytes on every run.
    for (auto& b : bytes) b = static_cast<std::uint8_t>('a' + rng() % 20);
    // Low byte first, the four bytes at 0x24 read 0x44000000. DecodeKind puts SampleBase at the
    // same offset of its image.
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
  // The library wants the total over all iterations and divides it by the time itself. A full
  // region per iteration is the right count only while the text is not found.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          FirmwareImage::RegionSize);
}
BENCHMARK(BM_FindString)->Unit(benchmark::kMillisecond);

void BM_MemmemLimit(benchmark::State& state) {
  FirmwareImage& img = SearchImage();
  // The needle is given by length, 13 characters without the terminating zero, and must stay the
  // text that BM_FindString looks for if the two figures are to be compared.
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
  // 0xFE is not among the bytes SearchImage loads, so memchr does not stop at one of them. A scan
  // for a single byte is the yardstick for the dword search.
  for (auto _ : state)
    benchmark::DoNotOptimize(std::memchr(img.Data(), 0xFE, FirmwareImage::RegionSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          FirmwareImage::RegionSize);
}
BENCHMARK(BM_MemchrLimit)->Unit(benchmark::kMillisecond);

// The sample image with a pack of 5,000 pictures (pack 5) and one of 200 large ones (pack 6).
Session& BenchSession() {
  static Session s;
  // Statics in a function are initialised once and in order, so the session exists before this
  // lambda fills it, and later calls skip the work. The benchmarks that use this session share its
  // tab and grid, which is why each sets activeTab and calls SelectPack again before it measures.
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
  // 5,000 pictures of ten cells each, the same count as in BM_SnprintfCellsLimit, so that the two
  // rates compare directly.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 50000);  // cells
}
BENCHMARK(BM_ListPictures5000)->Unit(benchmark::kMicrosecond);

void BM_SnprintfCellsLimit(benchmark::State& state) {
  // The longest text below is an address in decimal, ten digits and a terminator, so 16 bytes hold
  // every cell.
  char buf[16];
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 5000; ++i) {
      // Addresses 14 bytes apart, in step with the size of 14 printed below: row 4999 gets
      // 0x44100000 + 69,986 = 0x44111162.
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
  // One session serves all the decoding benchmarks. Each call loads a new image into it before the
  // loop, so only ShowPicture is timed.
  static Session s;
  // 0x40000 bytes leave 258,048 after offset 0x1000. Even at four bytes a pixel, an uncompressed
  // 176 x 220 picture takes 154,880.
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
      // Neighbours in a row differ by 7 modulo the colour count, so with the counts used here no
      // two adjacent pixels of a row are equal and run-length coding finds no runs of one colour.
      // With 4096 the remainder changes nothing, as the largest sum is 175 * 7 + 219 * 13 = 4072.
      const std::uint32_t k = static_cast<std::uint32_t>((x * 7 + y * 13) % colours);
      // The factor is odd, so different k give different low 24 bits. Alpha rises in 16 bands of
      // 11 columns: 0 for x = 0 to 10, 17 for the next band, 255 for the last.
      r.Set(x, y, k * 0x010305u, alpha ? static_cast<std::uint8_t>((x / 11) * 17) : 255);
    }
  return r;
}

void BM_DecodeMono(benchmark::State& state) {
  std::vector<bool> bits(176 * 220);
  // True for every third pixel, since 7 is not a multiple of 3. As 176 leaves 2 when divided by 3,
  // the pattern shifts from row to row.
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
  // The same source picture as in BM_DecodeRlePalette, so the two figures differ by format and not
  // by content.
  DecodeKind(state, sample::PackedPicture(Colourful(200, true), true));
}
BENCHMARK(BM_DecodePackedPalette);

// Memory-backed where the system has it, so that the figures are the program's, not the disk's.
std::filesystem::path BenchFolder(const char* name) {
  const auto root = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
  return root / name;
}

// The RGBA rows of a picture, Sub-filtered as the PNG files hold them.
std::vector<std::uint8_t> SubFilteredRows(const PngPicture& p) {
  std::vector<std::uint8_t> raw;
  // One filter byte and four bytes a pixel for each row: 176 x 220 gives 220 * 705 = 155,100
  // bytes.
  raw.reserve(static_cast<std::size_t>(p.Height()) * (1 + 4 * static_cast<std::size_t>(p.Width())));
  for (int y = 0; y < p.Height(); ++y) {
    // Filter type 1 is Sub in PNG. It takes the pixel before the start of a row as zero, so left
    // has to be cleared for each row.
    raw.push_back(1);
    std::uint8_t left[4] = {0, 0, 0, 0};
    for (int x = 0; x < p.Width(); ++x) {
      const std::uint32_t c = p.PixelColour(x, y);
      const std::uint8_t px[4] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                  static_cast<std::uint8_t>(c >> 16), p.AlphaRow(y)[x]};
      for (int k = 0; k < 4; ++k) {
        // The difference wraps modulo 256: 3 after 250 is stored as 9. left keeps the unfiltered
        // value, as a decoder adds the difference to the restored byte.
        raw.push_back(static_cast<std::uint8_t>(px[k] - left[k]));
        left[k] = px[k];
      }
    }
  }
  return raw;
}

void BM_ExportAllPack200(benchmark::State& state) {
  Session& s = BenchSession();
  const auto dir = BenchFolder("quill-bench-export");
  std::filesystem::create_directories(dir);
  s.activeTab = 6;
  SelectPack(s);
  ListPictures(s);
  for (auto _ : state) ExportListedPack(s, dir.string() + "/");
  std::filesystem::remove_all(dir);
}
// Wall time, so that waiting for files and work on other threads count, which the CPU time of the
// main thread would leave out.
BENCHMARK(BM_ExportAllPack200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoding share of the export: the same ShowPicture calls without saving.
void BM_ShowAllPack200(benchmark::State& state) {
  Session& s = BenchSession();
  s.activeTab = 6;
  SelectPack(s);
  ListPictures(s);
  for (auto _ : state) {
    // The first and last rows of the grid are not pictures, so 202 rows would mean pictures in
    // rows 1 to 200. Column 8 holds the address in decimal, as stoul reads it here.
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
  // Decoding and filtering are done before the loop, which leaves compress2 alone in the timing.
  std::vector<std::vector<std::uint8_t>> rows;
  for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
    ShowPicture(s, static_cast<std::uint32_t>(std::stoul(s.grid.Cell(8, row))));
    rows.push_back(SubFilteredRows(s.currentPicture));
  }
  std::vector<std::uint8_t> out(1 << 20);
  for (auto _ : state) {
    for (const auto& raw : rows) {
      // compress2 reads n as the room in out and overwrites it with the compressed size, so it
      // must be set anew for each picture.
      uLongf n = out.size();
      compress2(out.data(), &n, raw.data(), raw.size(), 7);
      benchmark::DoNotOptimize(n);
    }
  }
}
BENCHMARK(BM_ZlibLevel7Limit)->Unit(benchmark::kMillisecond);

// ---- The large workload: 23 packs, 6,900 pictures, 39.5 million pixels ----

const std::vector<std::uint8_t>& LargeBytes() {
  static const std::vector<std::uint8_t> bytes = sample::BuildLargeWorkload();
  return bytes;
}

// export --all as the command-line program runs it, from a fresh program state: "Load RAW"
// (from memory), then every pack listed and saved into its folder. Argument: --jobs (0: one
// worker per core). Wall time: the workers' time counts.
void BM_ExportAllLarge(benchmark::State& state) {
  const auto& bytes = LargeBytes();
  const auto dir = BenchFolder("quill-bench-large");
  ExportSettings settings;
  settings.jobs = static_cast<unsigned>(state.range(0));
  std::size_t pictures = 0;
  for (auto _ : state) {
    // Created inside the loop on purpose: loading the image and finding the packs belong to the
    // measured run, and nothing carries over from the iteration before.
    Session s;
    RecordingClipboard clipboard;
    s.clipboard = &clipboard;
    s.image.LoadFromBuffer(bytes.data(), bytes.size());
    DiscoverPackTable(s);
    pictures = ExportEveryPack(s, dir.string() + "/", settings).pictures;
  }
  std::filesystem::remove_all(dir);
  state.counters["pictures"] = static_cast<double>(pictures);
}
BENCHMARK(BM_ExportAllLarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pictures, decoded as export --all decodes them, Sub-filtered.
const std::vector<std::vector<std::uint8_t>>& LargeRows() {
  // Filled once and kept, at four bytes a pixel about 158 million bytes for the whole workload.
  // Callers fetch it before their loops so that this work is not timed.
  static const std::vector<std::vector<std::uint8_t>> rows = [] {
    std::vector<std::vector<std::uint8_t>> out;
    static Session s;
    const auto& bytes = LargeBytes();
    s.image.LoadFromBuffer(bytes.data(), bytes.size());
    DiscoverPackTable(s);
    for (int j = 0; j < PackTabCount; ++j) {
      if (s.tabCaptions[static_cast<std::size_t>(j)].empty()) continue;
      // Tab 0 is not chosen here, so its rows are read from the grid as DiscoverPackTable leaves
      // it.
      if (j != 0) ChoosePack(s, j);
      for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
        ShowPicture(s, CellToAddress(s.grid.Cell(GridColumn::Address, row)));
        out.push_back(SubFilteredRows(s.currentPicture));
      }
    }
    return out;
  }();
  return rows;
}

void SetRowCounters(benchmark::State& state, std::size_t compressed) {
  std::size_t raw = 0;
  for (const auto& r : LargeRows()) raw += r.size();
  // Throughput is counted in uncompressed bytes, which makes zlib and libdeflate comparable
  // whatever size they reach. The deflated counter shows that size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw));
  state.counters["deflated"] = static_cast<double>(compressed);
}

// The limit: zlib at level 7 alone, on one core, over the same rows.
void BM_ZlibLevel7LargeLimit(benchmark::State& state) {
  const auto& rows = LargeRows();
  std::vector<std::uint8_t> out;
  std::size_t total = 0;
  for (auto _ : state) {
    // Cleared on each pass, so that the counter reports the size of one pass and not a sum that
    // grows with the iterations.
    total = 0;
    for (const auto& raw : rows) {
      uLongf n = compressBound(static_cast<uLong>(raw.size()));
      // compressBound is the worst case, so compress2 cannot run out of room. The buffer only
      // grows, and after the first pass it no longer needs to.
      if (out.size() < n) out.resize(n);
      compress2(out.data(), &n, raw.data(), raw.size(), 7);
      total += n;
    }
  }
  SetRowCounters(state, total);
}
BENCHMARK(BM_ZlibLevel7LargeLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: libdeflate at the files' level alone, on one core, over the same rows.
void BM_LibdeflateLarge(benchmark::State& state) {
  const auto& rows = LargeRows();
  // One compressor, at the level given by Arg, serves every picture and pass, so its allocation
  // stays out of the timing.
  libdeflate_compressor* c = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> out;
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const auto& raw : rows) {
      // libdeflate returns 0 when the output does not fit, which would quietly lower the total. A
      // buffer of at least the bound rules that out.
      const std::size_t bound = libdeflate_zlib_compress_bound(c, raw.size());
      if (out.size() < bound) out.resize(bound);
      total += libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
    }
  }
  libdeflate_free_compressor(c);
  SetRowCounters(state, total);
}
BENCHMARK(BM_LibdeflateLarge)
    ->Arg(PngDeflateLevel)
    ->Arg(6)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Decoding alone: every picture of the workload shown in turn, as whole ShowPicture calls.
void BM_ShowAllLarge(benchmark::State& state) {
  static Session s;
  const auto& bytes = LargeBytes();
  s.image.LoadFromBuffer(bytes.data(), bytes.size());
  DiscoverPackTable(s);
  // Collected beforehand, so that the timed loop neither lists packs nor parses cells. It sets
  // activeTab directly in place of calling ChoosePack.
  std::vector<std::pair<int, std::uint32_t>> pictures;  // tab, address
  for (int j = 0; j < PackTabCount; ++j) {
    if (s.tabCaptions[static_cast<std::size_t>(j)].empty()) continue;
    ChoosePack(s, j);
    for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
      pictures.push_back({j, CellToAddress(s.grid.Cell(GridColumn::Address, row))});
    }
  }
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    pixels = 0;
    for (const auto& [tab, address] : pictures) {
      s.activeTab = tab;
      ShowPicture(s, address);
      // Widened before the multiplication, so the product is formed in 64 bits.
      pixels += static_cast<std::uint64_t>(s.currentPicture.Width()) * s.currentPicture.Height();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}
BENCHMARK(BM_ShowAllLarge)->Unit(benchmark::kMillisecond);

void BM_Encode256Colours(benchmark::State& state) {
  // 256 colours, but more colour-and-alpha pairs than that: columns 0 and 11 lie in different
  // alpha bands and hold 220 different colours each, which already makes 440 pairs.
  const sample::Rgba in = Colourful(256, true);
  Bitmap b;
  b.Resize(176, 220);
  PngPicture pic;
  pic.AssignFromBitmap(b);
  pic.AddAlpha();
  for (int y = 0; y < 220; ++y)
    for (int x = 0; x < 176; ++x) {
      const std::uint8_t* p = &in.pixels[(static_cast<std::size_t>(y) * 176 + x) * 4];
      // Packed with red in the low byte, the order in which SubFilteredRows takes a colour apart.
      pic.SetPixelColour(x, y, p[0] | (p[1] << 8) | (p[2] << 16));
      pic.AlphaRow(y)[x] = p[3];
    }
  for (auto _ : state) benchmark::DoNotOptimize(EncodeRlePicture(pic));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 176 * 220);
}
BENCHMARK(BM_Encode256Colours);

}  // namespace

BENCHMARK_MAIN();
