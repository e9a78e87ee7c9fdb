// Saving the pictures of a pack as PNG files on every core. Decoding stays on the calling
// thread, in order, because consecutive decodes share the palette; filtering, deflate, the
// checksums and the writing of each file run on worker threads; the files are put in place in
// order on the calling thread. The result is the same as decoding and saving one picture
// after the other, file for file and byte for byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Parallel.h"
#include "decode/DecodePicture.h"
#include "picture/PngWriter.h"

namespace quill {

class FirmwareImage;

// What export may hold in memory at once, by default (ExportSettings::memoryBudget).
inline constexpr std::size_t ExportMemoryBudget = std::size_t{256} << 20;

// Bytes a picture costs from its decode until its file is written: its pixels with alpha (4)
// and the encoder's filtered rows (4), deflate room (4) and file (4).
inline constexpr std::size_t ExportBytesPerPixel = 16;

struct ExportSettings {
  // Worker threads for filtering, deflate, checksums and writing. 0: one per core. 1: no
  // thread at all, every step on the calling thread one picture after the other (the
  // slowest, and the reference the others match). Each worker costs a thread and a
  // compressor (about 1 MB at level 7); more workers than cores gain nothing, fewer leave
  // cores to other work.
  unsigned jobs = 0;
  // The deflate level of the files (PngWriter.h says what it trades).
  int level = PngDeflateLevel;
  // The bytes the pictures may hold, whatever the image and the worker count: half for the
  // pictures between their decode and their file (ExportBytesPerPixel a pixel), a quarter for
  // the storage the slots keep for the next pictures, a quarter for the buffers the workers'
  // encoders keep. A picture costing more than the half on its own goes through alone.
  // The compressors and the threads' stacks come on top.
  std::size_t memoryBudget = ExportMemoryBudget;
};

// Pictures decoded ahead of the writers, per worker, at most: enough that the decoding
// thread hands over half of them at a time (a thread woken once per half, not once per
// picture) and that a large picture holding up the ones after it leaves the other workers
// busy. Large pictures are held back further by the memory budget.
inline constexpr std::size_t PicturesPerWorker = 16;

// The workers of ExportPictures with their encoders and picture buffers, kept from one run to
// the next: a run over many packs starts its threads and fills its buffers once. Costs
// WorkerCount(settings.jobs) threads (none for 1) until it is destroyed.
class ExportWorkers {
 public:
  explicit ExportWorkers(const ExportSettings& settings = {});
  ~ExportWorkers();
  ExportWorkers(const ExportWorkers&) = delete;
  ExportWorkers& operator=(const ExportWorkers&) = delete;

  struct Pool;
  Pool& Threads() { return *pool_; }

 private:
  std::unique_ptr<Pool> pool_;
};

struct ExportTarget {
  std::uint32_t address = 0;  // the picture's header
  std::string path;           // the file it is saved as
};

struct SkippedPicture {
  std::size_t index = 0;  // into the targets
  std::string reason;     // DecodeResult::EmptyReason()
};

// How far a run went. Filled as it goes, so that it also tells where a failed run stopped.
struct ExportRun {
  std::size_t done = 0;   // targets 0 .. done - 1 are saved or skipped, in order
  std::size_t saved = 0;  // files written (a path named twice is written twice)
  std::vector<SkippedPicture> skipped;
  // The last picture decoded as a run of one picture after the other would have it: the
  // last target, or the one whose file failed. Nothing while no picture has been decoded.
  std::optional<std::size_t> lastDecoded;
  // The stream address of the last run-length picture decoded up to lastDecoded.
  std::optional<std::uint32_t> lastRleDataAddress;
  // The run stopped early because it was asked to: targets from done on were left alone.
  bool cancelled = false;
  // VisiblePixelHash of each target's picture as saved (0 for one skipped or not reached).
  std::vector<std::uint64_t> pixelHashes;
};

// Decodes the pictures at the targets' addresses in order (sharing palette and bits as
// consecutive decodes do) and saves each as a PNG file at its path through AtomicFile. A
// picture that cannot be saved (empty, or beyond the decoder's limits) is skipped and named
// with its reason in run.skipped. Files are renamed into place in target order: a path named
// twice ends with the later picture, and a failure leaves exactly the files of the targets
// before the failing one. onProgress, when given, runs on the calling thread after targets
// are done, in order.
// On return, and on failure, palette holds what a run of one picture after the other leaves.
// Raises the first failure in target order ("Cannot create file <path>: <reason>", "Cannot
// write file <path>: <reason>") once no worker holds a picture of the run any more and no
// temporary file is left.
// When cancel is given and becomes true (from any thread), no further picture is decoded; the
// pictures already decoded are written and put in place as usual, run.cancelled is set and
// the call returns normally: every file written is complete, none is half there.
// Costs one decode per picture on the calling thread and one PngEncoder::Encode per picture
// spread over the workers; memory: settings.memoryBudget for the pictures, plus the
// compressors.
void ExportPictures(const FirmwareImage& image, const std::vector<ExportTarget>& targets,
                    const DecodeOptions& options, Palette& palette, PixelBitBuffer& bits,
                    ExportWorkers& workers, ExportRun& run,
                    const std::function<void(const ExportRun&)>& onProgress = {},
                    const std::atomic<bool>* cancel = nullptr);

}  // namespace quill
