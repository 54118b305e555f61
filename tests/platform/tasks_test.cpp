#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/procfs.h"
#include "support/wait.h"

namespace pelko::tasks {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, RunsJobsAndSurvivesOneThatThrows) {
  ThreadPool pool("test", 2, 2, 1s);
  std::latch done(3);
  pool.post([&] { done.count_down(); });
  pool.post([&] {
    done.count_down();
    throw std::runtime_error("boom");
  });
  pool.post([&] { done.count_down(); });
  done.wait();
  std::latch after(1);
  pool.post([&] { after.count_down(); });
  after.wait();
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(ThreadPool, GrowsWhileEveryThreadIsBusy) {
  ThreadPool pool("test", 1, 8, 1s);
  // Four jobs that each wait for all four to have started: they can only finish together.
  std::latch started(4);
  std::latch done(4);
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      started.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_GE(pool.thread_count(), 4u);
}

// The threads of this process as the system counts them.
std::size_t os_threads() {
  return pelko::testing::proc::thread_count();
}

// The thread count once it has come down to `expected`, or after 5 s. A joined thread has ended,
// but the kernel may list it under /proc for a moment longer on a busy machine.
std::size_t os_threads_settled(std::size_t expected) {
  std::size_t count = os_threads();
  pelko::testing::wait_for(
      5s, [&] { return (count = os_threads()) <= expected; }, 5ms);
  return count;
}

TEST(ThreadPool, DestructionWaitsForRunningJobsDropsQueuedOnesAndJoinsEveryThread) {
  const std::size_t before = os_threads();
  std::atomic<int> finished{0};
  std::atomic<bool> queued_ran{false};
  {
    ThreadPool pool("test", 2, 2, 1s);
    std::latch started(2);
    for (int i = 0; i < 2; ++i) {
      pool.post([&] {
        started.count_down();
        // Long enough that the pool is destroyed while both still run, even on a busy machine:
        // the job's own length, under test.
        std::this_thread::sleep_for(500ms);
        ++finished;
      });
    }
    pool.post([&] { queued_ran = true; });
    started.wait();
    EXPECT_EQ(os_threads(), before + 2);
  }
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(queued_ran);
  // Joined, not merely told to end: none of the pool's threads is left.
  EXPECT_EQ(os_threads_settled(before), before);
}

TEST(ThreadPool, ThreadsAboveTheMinimumEndWhenIdleAndAreJoined) {
  const std::size_t before = os_threads();
  ThreadPool pool("test", 1, 4, 50ms);
  std::latch together(4);
  std::latch done(4);
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      together.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(pool.thread_count(), 4u);
  pelko::testing::wait_for(10s, [&] { return pool.thread_count() <= 1; });
  EXPECT_EQ(pool.thread_count(), 1u);
  // The next post joins the last of them to end; the others joined one another.
  std::latch after(1);
  pool.post([&] { after.count_down(); });
  after.wait();
  EXPECT_EQ(os_threads_settled(before + 1), before + 1);
}

TEST(SpawnBlocking, GivesTheResultOrTheFailureText) {
  ThreadPool pool("test", 0, 4, 100ms);
  auto value = spawn_blocking_on(pool, [] { return 42; }).get();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  auto failed =
      spawn_blocking_on(pool, []() -> int { throw std::runtime_error("job failed"); }).get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "job failed");
  auto nothing = spawn_blocking_on(pool, [] {}).get();
  EXPECT_TRUE(nothing);
}

TEST(Timers, FireInDueOrderAndCancelledOnesNever) {
  ThreadPool pool("test", 1, 1, 1s);
  Timers timers(pool);
  std::mutex m;
  std::vector<int> order;
  std::latch fired(2);
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(m);
      order.push_back(n);
      fired.count_down();
    };
  };
  timers.run_after(60ms, record(2));
  TimerId cancelled = timers.run_after(30ms, record(99));
  timers.run_after(10ms, record(1));
  EXPECT_TRUE(timers.cancel(cancelled));
  EXPECT_FALSE(timers.cancel(cancelled));
  fired.wait();
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Timers, DestructionDropsPendingTimersWithoutWaitingForThem) {
  ThreadPool pool("test", 1, 1, 1s);
  std::atomic<bool> fired{false};
  auto asked = std::chrono::steady_clock::now();
  {
    Timers timers(pool);
    timers.run_after(500ms, [&] { fired = true; });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 400ms);
  EXPECT_TRUE(pelko::testing::holds_for(600ms, [&] { return !fired; }));
}

TEST(Runtime, SpawnRunsOnTheSharedWorkers) {
  std::latch done(1);
  spawn([&] { done.count_down(); });
  done.wait();
  std::latch later(1);
  run_after(1ms, [&] { later.count_down(); });
  later.wait();
}

}  // namespace
}  // namespace pelko::tasks
