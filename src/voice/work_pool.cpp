#include "voice/work_pool.h"

#include "voice/blas.h"

namespace pelko::voice {

thread_local bool WorkPool::inside_ = false;
thread_local std::size_t WorkPool::index_ = 0;

// Takes the job's tasks while any is left. A task is claimed by moving claim_ from (generation,
// count, i) to (generation, count, i + 1), so a worker that comes late to a finished job claims
// nothing; the job's fields cannot change while a task of it is claimed and not done.
void WorkPool::drain(std::uint32_t generation) {
  std::uint64_t v = claim_.load(std::memory_order_acquire);
  for (;;) {
    if ((v >> 40) != (generation & 0xFFFFFFu)) return;
    const auto i = static_cast<std::uint32_t>(v & kMaxTasks);
    const auto count = static_cast<std::uint32_t>((v >> 20) & kMaxTasks);
    if (i >= count) return;
    // The width was stored before the claim word this one came from; a worker that reads a later
    // job's width fails its claim below, the word having moved on.
    if (index_ >= width_.load(std::memory_order_relaxed)) return;
    if (!claim_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
      continue;
    call_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed), i);
    if (done_.fetch_add(1) + 1 == count) done_.notify_one();
    v = claim_.load(std::memory_order_acquire);
  }
}

void WorkPool::work(std::size_t index) {
  inside_ = true;
  index_ = index;
  const std::atomic<std::uint32_t>& word = calls_[index - 1]->word;
  std::uint32_t seen = 0;
  for (;;) {
    wait_while(word, seen);
    seen = word.load();
    drain(posted_.load());
  }
}

WorkPool& pool() {
  static WorkPool& p = *new WorkPool(static_cast<std::size_t>(blas::threads()));
  return p;
}

}  // namespace pelko::voice
