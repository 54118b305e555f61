#pragma once
// The workers the voice network spreads its products over: they sleep between jobs, and the
// caller works too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace pelko::voice {

// A moment's pause in a watch loop, which leaves the core's resources to its other thread.
inline void relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Waits until `word` differs from `value`: watches it for a few tens of microseconds, then sleeps
// in the kernel on the word itself. No lock is shared with the one that changes it, so a waker
// the machine holds back never holds a sleeper back, nor the other way round.
inline void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  for (int i = 1; word.load() == value; ++i) {
    relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
      while (word.load() == value) word.wait(value);
      return;
    }
  }
}

// A job is a count of tasks taken in turn by whoever is free, so a worker the machine holds back
// costs only its own task. A task that runs a job of its own runs it in place. After a job a
// worker watches for the next one for a few tens of microseconds before it sleeps: a decoder pass
// is some twenty jobs with a moment of work between them, and a wake-up costs as much as a small
// job. Each worker has its own word to sleep on, so a job wakes only the workers it takes.
class WorkPool {
 public:
  explicit WorkPool(std::size_t threads) {
    for (std::size_t i = 1; i < threads; ++i) calls_.push_back(std::make_unique<Call>());
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
  }

  std::size_t size() const { return workers_.size() + 1; }

  // Calls task(i) for every i in [0, count) and returns when all have returned, on at most
  // `width` threads (the caller's included; 0: all of them).
  template <typename Task>
  void run(std::size_t count, Task&& task, std::size_t width = 0) {
    if (count == 0) return;
    if (count == 1 || workers_.empty() || inside_ || count > kMaxTasks || width == 1) {
      for (std::size_t i = 0; i < count; ++i) task(i);
      return;
    }
    std::lock_guard submit(submit_);
    const std::uint32_t generation = ++generation_;
    width = std::min(width == 0 ? size() : width, std::min(size(), count));
    width_.store(width, std::memory_order_relaxed);
    context_.store(&task, std::memory_order_relaxed);
    call_.store(
        [](void* c, std::size_t i) { (*static_cast<std::remove_reference_t<Task>*>(c))(i); },
        std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    claim_.store(claim_word(generation, count, 0), std::memory_order_release);
    posted_.store(generation);
    for (std::size_t w = 1; w < width; ++w) {
      calls_[w - 1]->word.fetch_add(1);
      calls_[w - 1]->word.notify_one();
    }
    inside_ = true;
    drain(generation);
    inside_ = false;
    for (std::uint32_t d = done_.load(); d != count; d = done_.load()) wait_while(done_, d);
  }

 private:
  // The claim word holds the job's generation, its count and the next task, so that a worker
  // never pairs one job's next task with another job's count.
  static constexpr std::size_t kMaxTasks = (1u << 20) - 1;
  static std::uint64_t claim_word(std::uint32_t generation, std::size_t count, std::size_t next) {
    return (std::uint64_t{generation & 0xFFFFFFu} << 40) | (std::uint64_t{count} << 20) | next;
  }

  void drain(std::uint32_t generation);
  void work(std::size_t index);

  // A worker's word, on a cache line of its own: the jobs it was called to, counted.
  struct alignas(64) Call {
    std::atomic<std::uint32_t> word{0};
  };

  static thread_local bool inside_;
  static thread_local std::size_t index_;  // 0 for a caller, from 1 for the workers
  std::mutex submit_;                      // one job at a time
  std::uint32_t generation_ = 0;           // under submit_
  std::atomic<std::uint32_t> posted_{0};   // the last job's generation
  std::atomic<std::uint64_t> claim_{0};    // claim_word(generation, count, the next task)
  std::atomic<std::uint32_t> done_{0};
  std::atomic<std::size_t> width_{0};  // the job's threads: workers from index width_ on keep out
  std::atomic<void*> context_{nullptr};
  std::atomic<void (*)(void*, std::size_t)> call_{nullptr};
  std::vector<std::unique_ptr<Call>> calls_;
  std::vector<std::jthread> workers_;
};

// Made once, with the thread count read once; never torn down, like the BLAS library.
WorkPool& pool();

// Runs fn(begin, end) over [0, n) in pieces of at least `grain`, about two for each thread.
template <typename Fn>
void parallel_ranges(std::size_t n, std::size_t grain, Fn fn) {
  const std::size_t pieces =
      std::clamp<std::size_t>(n / std::max<std::size_t>(grain, 1), 1, 2 * pool().size());
  const std::size_t step = (n + pieces - 1) / pieces;
  pool().run((n + step - 1) / step,
             [&](std::size_t p) { fn(p * step, std::min(n, (p + 1) * step)); });
}

}  // namespace pelko::voice
