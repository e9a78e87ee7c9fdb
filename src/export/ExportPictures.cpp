#include "export/ExportPictures.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/Error.h"
#include "base/Files.h"
#include "picture/PngPicture.h"

namespace quill {

namespace {

// One picture on its way from the decoder to its file. The calling thread fills it and hands
// it over through the queue; a worker encodes and writes it and hands it back by its state.
struct Slot {
  enum class State { Free, Queued, Written, Skipped, Failed };
  State state = State::Free;
  std::size_t index = 0;
  PngPicture picture;
  std::unique_ptr<AtomicFile> file;  // written, not yet renamed into place
  std::string message;               // the skip reason or the failure
  Palette palette{};                 // as the decode of this picture left it
  std::optional<std::uint32_t> lastRleDataAddress;
};

// Encodes the slot's picture and writes it under a temporary name; the rename is left to
// the calling thread, which does them in order. Returns the slot's next state; the state
// itself is changed by the caller, under the workers' lock when there are workers.
Slot::State WriteSlot(Slot& slot, const std::string& path, PngEncoder* encoder) {
  try {
    if (encoder == nullptr) throw std::bad_alloc();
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

// The worker threads and the queue between them and the calling thread. Destroying it stops
// the workers once they have finished the picture they hold.
class Workers {
 public:
  Workers(unsigned count, int level, const std::vector<ExportTarget>& targets) : targets_(targets) {
    threads_.reserve(count);
    try {
      for (unsigned k = 0; k < count; ++k) threads_.emplace_back([this, level] { Loop(level); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~Workers() { Stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void Push(Slot& slot) {
    {
      std::lock_guard lock(mutex_);
      slot.state = Slot::State::Queued;
      queue_.push_back(&slot);
    }
    work_.notify_one();
  }

  // Waits until a worker has finished with the slot.
  void Wait(const Slot& slot) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return slot.state != Slot::State::Queued; });
  }

  bool Finished(const Slot& slot) {
    std::lock_guard lock(mutex_);
    return slot.state != Slot::State::Queued;
  }

  // Lets the workers finish the picture each holds, drops the rest of the queue, and joins.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      for (Slot* s : queue_) s->state = Slot::State::Free;
      queue_.clear();
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Loop(int level) {
    std::unique_ptr<PngEncoder> encoder;
    try {
      encoder = std::make_unique<PngEncoder>(level);
    } catch (const std::bad_alloc&) {
    }
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      // The slot is this worker's until its state changes, under the lock.
      const Slot::State done = WriteSlot(*slot, targets_[slot->index].path, encoder.get());
      {
        std::lock_guard lock(mutex_);
        slot->state = done;
      }
      finished_.notify_all();
    }
  }

  const std::vector<ExportTarget>& targets_;
  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<Slot*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

unsigned WorkerCount(unsigned jobs) {
  if (jobs != 0) return jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void ExportPictures(const FirmwareImage& image, const std::vector<ExportTarget>& targets,
                    const DecodeOptions& options, Palette& palette, PixelBitBuffer& bits,
                    const ExportSettings& settings, ExportRun& run,
                    const std::function<void(const ExportRun&)>& onProgress) {
  run = ExportRun{};
  if (targets.empty()) return;
  const unsigned workerCount = WorkerCount(settings.jobs);
  const bool inline_ = workerCount == 1;
  const std::size_t slotCount = inline_ ? 1 : workerCount * PicturesPerWorker;
  // Declared before the workers, so that the workers stop before the slots (and the
  // temporary files of their AtomicFiles) go.
  std::vector<Slot> slots(std::min(slotCount, targets.size()));
  std::unique_ptr<PngEncoder> encoder;
  std::unique_ptr<Workers> workers;
  if (inline_) {
    encoder = std::make_unique<PngEncoder>(settings.level);
  } else {
    workers = std::make_unique<Workers>(workerCount, settings.level, targets);
  }

  // Puts the oldest picture in flight into place (or records its skip) and frees its slot.
  auto commitHead = [&] {
    Slot& slot = slots[run.done % slots.size()];
    if (workers) workers->Wait(slot);
    if (slot.state == Slot::State::Written) {
      try {
        slot.file->Commit();
      } catch (const QuillError& e) {
        slot.message = e.what();
        slot.state = Slot::State::Failed;
      }
    }
    if (slot.state == Slot::State::Failed) {
      // A run of one picture after the other stops here, with this picture decoded.
      run.lastDecoded = slot.index;
      run.lastRleDataAddress = slot.lastRleDataAddress;
      const std::string message = slot.message;
      if (workers) {
        palette = slot.palette;
        workers->Stop();
      }
      slots.clear();  // with them the temporary files of the pictures after this one
      throw QuillError(message);
    }
    if (slot.state == Slot::State::Written) {
      ++run.saved;
    } else {
      run.skipped.push_back({slot.index, std::move(slot.message)});
    }
    run.lastDecoded = slot.index;
    run.lastRleDataAddress = slot.lastRleDataAddress;
    slot.file.reset();
    slot.message.clear();
    slot.state = Slot::State::Free;
    ++run.done;
    if (onProgress) onProgress(run);
  };

  std::optional<std::uint32_t> lastRle;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    while (run.done + slots.size() <= i) commitHead();
    while (run.done < i && (!workers || workers->Finished(slots[run.done % slots.size()]))) {
      commitHead();
    }
    Slot& slot = slots[i % slots.size()];
    slot.index = i;
    const DecodeResult r =
        DecodePicture(image, targets[i].address, options, palette, bits, slot.picture);
    if (r.rleDataAddress) lastRle = r.rleDataAddress;
    slot.lastRleDataAddress = lastRle;
    if (workers) slot.palette = palette;
    if (!r.Decoded()) {
      slot.message = r.EmptyReason();
      slot.state = Slot::State::Skipped;
    } else if (workers) {
      workers->Push(slot);
    } else {
      slot.state = WriteSlot(slot, targets[i].path, encoder.get());
    }
  }
  while (run.done < targets.size()) commitHead();
}

}  // namespace quill
