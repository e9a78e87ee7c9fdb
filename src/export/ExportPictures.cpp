#include "export/ExportPictures.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "base/Error.h"
#include "base/Files.h"
#include "decode/PictureHeader.h"
#include "picture/PngPicture.h"

namespace quill {
namespace {

// One picture on its way from the decoder to its file. The calling thread fills it and hands
// it over through the queue; a worker encodes and writes it and hands it back by its state.
struct Slot {
  enum class State { Free, Queued, Working, Written, Skipped, Failed };
  State state = State::Free;
  std::size_t index = 0;
  const std::string* path = nullptr;
  PngPicture picture;
  std::unique_ptr<AtomicFile> file;  // written, not yet renamed into place
  std::string message;               // the skip reason or the failure
  std::size_t cost = 0;              // of the budget's half for pictures in flight
  Palette palette{};                 // as the decode of this picture left it
  std::optional<std::uint32_t> lastRleDataAddress;
  std::uint64_t hash = 0;  // VisiblePixelHash of the picture, once it is written
};

// What the picture at address costs in flight: nothing when it will not be decoded.
std::size_t CostOf(const FirmwareImage& image, std::uint32_t address) {
  const PictureHeader h = ReadPictureHeader(image, address);
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  return pixels > MaxPicturePixels ? 0 : static_cast<std::size_t>(pixels) * ExportBytesPerPixel;
}

bool Settled(Slot::State s) {
  return s != Slot::State::Queued && s != Slot::State::Working;
}

// Encodes the slot's picture and writes it under a temporary name; the rename is left to the
// calling thread, which does them in order. Returns the slot's next state; the state itself
// is changed by the caller, under the pool's lock when there are workers.
Slot::State WriteSlot(Slot& slot, PngEncoder* encoder) {
  const std::string& path = *slot.path;
  try {
    if (encoder == nullptr) throw std::bad_alloc();
    slot.hash = VisiblePixelHash(slot.picture);
    const std::vector<std::uint8_t>* bytes = nullptr;
    try {
      bytes = &encoder->Encode(slot.picture);
    } catch (const QuillError& e) {
      throw QuillError("Cannot create file " + path + ": " + e.what());
    }
    auto file = std::make_unique<AtomicFile>(path);
    file->Write(bytes->data(), bytes->size());
    slot.file = std::move(file);
    return Slot::State::Written;
  } catch (const QuillError& e) {
    slot.message = e.what();
  } catch (const std::bad_alloc&) {
    slot.message = "Cannot write file " + path + ": out of memory";
  } catch (const std::exception& e) {
    slot.message = "Cannot write file " + path + ": " + e.what();
  }
  return Slot::State::Failed;
}

}  // namespace

// The slots in a ring (target i in slot i mod size), the worker threads and the queue between
// them and the calling thread.
struct ExportWorkers::Pool {
  explicit Pool(const ExportSettings& settings)
      : count(WorkerCount(settings.jobs)),
        slots(count == 1 ? 1 : count * PicturesPerWorker),
        inFlightLimit(settings.memoryBudget / 2),
        slotKeep(settings.memoryBudget / 4 / slots.size()),
        encoderKeep(settings.memoryBudget / 4 / count) {
    if (count == 1) {
      encoder = std::make_unique<PngEncoder>(settings.level);
      return;
    }
    threads.reserve(count);
    try {
      for (unsigned k = 0; k < count; ++k) {
        threads.emplace_back([this, level = settings.level] { Loop(level); });
      }
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~Pool() { Stop(); }

  Slot& SlotOf(std::size_t index) { return slots[index % slots.size()]; }

  void Push(Slot& slot) {
    {
      std::lock_guard lock(mutex);
      slot.state = Slot::State::Queued;
      queue.push_back(&slot);
    }
    work.notify_one();
  }

  bool IsSettled(const Slot& slot) {
    std::lock_guard lock(mutex);
    return Settled(slot.state);
  }

  // Waits until the slot of target from is settled and either the slots up to to - 1 are
  // too, or the workers have nothing left to start (so that they go on as soon as this
  // thread has put what is settled into place and decoded more). The workers wake this
  // thread only then, not for every picture.
  void WaitSettled(std::size_t from, std::size_t to) {
    std::unique_lock lock(mutex);
    waitFrom = from;
    waitTo = to;
    waiting = true;
    finished.wait(lock, [&] { return Ready(); });
    waiting = false;
  }

  // Ends a run early: drops the pictures still queued, waits for those the workers hold, and
  // discards their temporary files.
  void Cancel(std::size_t from, std::size_t to) {
    if (count > 1) {
      {
        std::lock_guard lock(mutex);
        for (Slot* s : queue) s->state = Slot::State::Free;
        queue.clear();
      }
      for (std::size_t i = from; i < to; ++i) WaitSettled(i, to);
    }
    for (std::size_t i = from; i < to; ++i) Free(SlotOf(i));
  }

  // Makes a settled slot ready for another picture, keeping only a small picture's storage.
  void Free(Slot& slot) {
    slot.file.reset();
    slot.message.clear();
    slot.cost = 0;
    slot.state = Slot::State::Free;
    if (slot.picture.StorageBytes() > slotKeep) slot.picture.ReleaseStorage();
  }

  const unsigned count;
  std::vector<Slot> slots;
  // The budget's parts: for pictures between decode and file, and for what each slot and
  // each encoder keeps between pictures.
  const std::size_t inFlightLimit, slotKeep, encoderKeep;
  std::unique_ptr<PngEncoder> encoder;  // the calling thread's, when there are no workers

 private:
  bool Ready() {
    if (!Settled(SlotOf(waitFrom).state)) return false;
    if (queue.empty()) return true;
    for (std::size_t i = waitFrom + 1; i < waitTo; ++i) {
      if (!Settled(SlotOf(i).state)) return false;
    }
    return true;
  }

  void Loop(int level) {
    std::unique_ptr<PngEncoder> own;
    try {
      own = std::make_unique<PngEncoder>(level);
    } catch (const std::bad_alloc&) {
    }
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) return;
        slot = queue.front();
        queue.pop_front();
        slot->state = Slot::State::Working;
      }
      const Slot::State done = WriteSlot(*slot, own.get());
      if (own) own->TrimBuffers(encoderKeep);
      bool wake = false;
      {
        std::lock_guard lock(mutex);
        slot->state = done;
        wake = waiting && Ready();
      }
      if (wake) finished.notify_one();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    work.notify_all();
    for (auto& t : threads) t.join();
    threads.clear();
  }

  std::mutex mutex;
  std::condition_variable work, finished;
  std::deque<Slot*> queue;
  bool stop = false;
  bool waiting = false;
  std::size_t waitFrom = 0, waitTo = 0;
  std::vector<std::thread> threads;
};

ExportWorkers::ExportWorkers(const ExportSettings& settings)
    : pool_(std::make_unique<Pool>(settings)) {}

ExportWorkers::~ExportWorkers() = default;

void ExportPictures(const FirmwareImage& image, const std::vector<ExportTarget>& targets,
                    const DecodeOptions& options, Palette& palette, PixelBitBuffer& bits,
                    ExportWorkers& workers, ExportRun& run,
                    const std::function<void(const ExportRun&)>& onProgress,
                    const std::atomic<bool>* cancel) {
  run = ExportRun{};
  run.pixelHashes.assign(targets.size(), 0);
  ExportWorkers::Pool& pool = workers.Threads();
  const bool threaded = pool.count > 1;
  const std::size_t ring = pool.slots.size();
  std::size_t decoded = 0;
  std::size_t inFlight = 0;  // the costs of the pictures decoded and not yet put into place

  // Whatever ends the run early, no worker keeps one of its pictures and no temporary file
  // stays behind.
  struct Cleanup {
    ExportWorkers::Pool& pool;
    ExportRun& run;
    std::size_t& decoded;
    ~Cleanup() {
      if (run.done < decoded) pool.Cancel(run.done, decoded);
    }
  } cleanup{pool, run, decoded};

  // Puts the oldest picture in flight into place (or records its skip) and frees its slot.
  auto commitHead = [&] {
    Slot& slot = pool.SlotOf(run.done);
    if (slot.state == Slot::State::Written) {
      try {
        slot.file->Commit();
      } catch (const QuillError& e) {
        slot.message = e.what();
        slot.state = Slot::State::Failed;
      }
    }
    run.lastDecoded = slot.index;
    run.lastRleDataAddress = slot.lastRleDataAddress;
    inFlight -= slot.cost;
    if (slot.state == Slot::State::Failed) {
      // A run of one picture after the other stops here, with this picture decoded.
      const std::string message = slot.message;
      if (threaded) palette = slot.palette;
      pool.Cancel(run.done, decoded);
      decoded = run.done;
      throw QuillError(message);
    }
    if (slot.state == Slot::State::Written) {
      ++run.saved;
      run.pixelHashes[slot.index] = slot.hash;
    } else {
      run.skipped.push_back({slot.index, std::move(slot.message)});
    }
    pool.Free(slot);
    ++run.done;
    if (onProgress) onProgress(run);
  };

  std::optional<std::uint32_t> lastRle;
  // A cancelled run decodes nothing more; the pictures already in flight are still written.
  std::size_t end = targets.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      end = i;
      run.cancelled = true;
      break;
    }
    if (threaded) {
      // With every slot in flight, wait for the older half to be written.
      if (i - run.done == ring)
        pool.WaitSettled(run.done, run.done + std::max<std::size_t>(1, ring / 2));
      while (run.done < i && pool.IsSettled(pool.SlotOf(run.done))) commitHead();
    }
    const std::size_t cost = CostOf(image, targets[i].address);
    if (threaded) {
      // Within the budget: wait for the oldest pictures to be written until this one fits
      // beside those still in flight (alone when it is larger than the budget's half).
      while (run.done < i && inFlight + cost > pool.inFlightLimit) {
        pool.WaitSettled(run.done, run.done + 1);
        while (run.done < i && pool.IsSettled(pool.SlotOf(run.done))) commitHead();
      }
    }
    Slot& slot = pool.SlotOf(i);
    slot.index = i;
    slot.cost = cost;
    inFlight += cost;
    slot.path = &targets[i].path;
    const DecodeResult r =
        DecodePicture(image, targets[i].address, options, palette, bits, slot.picture);
    decoded = i + 1;
    if (r.rleDataAddress) lastRle = r.rleDataAddress;
    slot.lastRleDataAddress = lastRle;
    if (threaded) slot.palette = palette;
    if (!r.Decoded()) {
      slot.message = r.EmptyReason();
      slot.state = Slot::State::Skipped;
      if (!threaded) commitHead();
    } else if (threaded) {
      pool.Push(slot);
    } else {
      slot.state = WriteSlot(slot, pool.encoder.get());
      if (pool.encoder) pool.encoder->TrimBuffers(pool.encoderKeep);
      commitHead();
    }
  }
  while (run.done < end) {
    pool.WaitSettled(run.done, end);
    while (run.done < end && pool.IsSettled(pool.SlotOf(run.done))) commitHead();
  }
}

}  // namespace quill
