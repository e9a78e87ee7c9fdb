// Work spread over threads: one loop that the calling thread runs too.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quill {

// The worker count that jobs stands for on this machine (at least 1): jobs itself when above
// 0, one per core otherwise, and 1 in WebAssembly without threads.
unsigned WorkerCount(unsigned jobs);

// Runs work(k) for k from 0 to n - 1 on up to jobs threads; the first failure is raised once
// all have stopped (a cancel stops the others at their next picture).
template <class Work>
void ForEachParallel(std::size_t n, unsigned jobs, const Work& work,
                     const std::function<void(std::size_t)>& done = {}) {
  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(std::max(1u, WorkerCount(jobs)), n));
  if (threads <= 1) {
    for (std::size_t k = 0; k < n; ++k) {
      work(k);
      if (done) done(k + 1);
    }
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::exception_ptr failure;
  std::size_t finished = 0;
  std::vector<std::thread> pool;
  // The calling thread works too, and reports progress between its pictures.
  auto run = [&](bool reports) {
    for (;;) {
      if (failed.load()) return;
      const std::size_t k = next.fetch_add(1);
      if (k >= n) return;
      try {
        work(k);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        failed = true;
        return;
      }
      std::size_t now = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        now = ++finished;
      }
      if (reports && done) done(now);
    }
  };
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run, false);
  run(true);
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  if (done) done(n);
}

}  // namespace quill
