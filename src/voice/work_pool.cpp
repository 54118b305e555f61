#include "voice/work_pool.h"

#include "voice/blas.h"

namespace pelko::voice {

thread_local bool WorkPool::inside_ = false;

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
    if (!claim_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
      continue;
    call_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed), i);
    if (done_.fetch_add(1) + 1 == count) done_gate_.open();
    v = claim_.load(std::memory_order_acquire);
  }
}

void WorkPool::work() {
  inside_ = true;
  std::uint32_t seen = 0;
  for (;;) {
    posted_gate_.wait([&] { return posted_.load() != seen; });
    seen = posted_.load();
    drain(seen);
  }
}

WorkPool& pool() {
  static WorkPool& p = *new WorkPool(static_cast<std::size_t>(blas::threads()));
  return p;
}

}  // namespace pelko::voice
