#pragma once
// How many of the work pool's threads a decoder pass, and the token choice after it, spread over.
// A pass is some twenty jobs, each ending when its last task does: on a machine whose other work
// holds threads back, one held mid-task stalls the job, and fewer threads go faster. So the count
// is chosen by the time recent passes took per float they read: the quickest count so far, the
// next one down or up tried now and then as the machine's load changes. The values do not depend
// on it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "voice/work_pool.h"

namespace pelko::voice {

class ThreadChoice {
 public:
  std::size_t pick() {
    std::lock_guard lock(mutex_);
    const std::size_t width = choose();
    last_.store(width, std::memory_order_relaxed);
    return width;
  }

  // The count of the last pick (0, all of them, before any).
  std::size_t last() const { return last_.load(std::memory_order_relaxed); }

  void record(std::size_t width, double seconds_a_float) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < widths_.size(); ++i)
      if (widths_[i] == width)
        cost_[i] = cost_[i] == 0.0 ? seconds_a_float : 0.7 * cost_[i] + 0.3 * seconds_a_float;
  }

 private:
  static constexpr std::size_t kTryEvery = 16;

  std::size_t choose() {
    if (widths_.empty()) {
      for (std::size_t w = 1; w < pool().size(); w *= 2) widths_.push_back(w);
      widths_.push_back(pool().size());
      cost_.assign(widths_.size(), 0.0);
    }
    ++passes_;
    for (std::size_t i = 0; i < widths_.size(); ++i)
      if (cost_[i] == 0.0) return widths_[i];
    const auto best =
        static_cast<std::size_t>(std::min_element(cost_.begin(), cost_.end()) - cost_.begin());
    if (passes_ % kTryEvery == 0) {
      const bool down = passes_ / kTryEvery % 2 == 0;
      if (down && best > 0) return widths_[best - 1];
      if (!down && best + 1 < widths_.size()) return widths_[best + 1];
    }
    return widths_[best];
  }

  std::mutex mutex_;
  std::vector<std::size_t> widths_;
  std::vector<double> cost_;  // 0 until tried
  std::size_t passes_ = 0;
  std::atomic<std::size_t> last_{0};
};

// One for the process, like the pool.
inline ThreadChoice& thread_choice() {
  static ThreadChoice& choice = *new ThreadChoice();
  return choice;
}

}  // namespace pelko::voice
