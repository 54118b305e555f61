#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <iterator>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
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

TEST(RunBlocking, GivesATextFailureOnceAndWrapsOtherResults) {
  const auto caller = std::this_thread::get_id();
  auto value = run_blocking([caller] { return std::this_thread::get_id() != caller; });
  static_assert(std::is_same_v<decltype(value), std::expected<bool, std::string>>);
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value) << "the job ran on the caller's thread";

  auto refused = run_blocking([]() -> std::expected<int, std::string> {
    return std::unexpected(std::string("The folder is gone."));
  });
  static_assert(std::is_same_v<decltype(refused), std::expected<int, std::string>>);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The folder is gone.");

  auto thrown =
      run_blocking([]() -> std::expected<void, std::string> { throw std::runtime_error("boom"); });
  static_assert(std::is_same_v<decltype(thrown), std::expected<void, std::string>>);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "boom");

  // An expected whose error is not a text is the job's value, kept whole.
  auto other = run_blocking([]() -> std::expected<int, int> { return std::unexpected(3); });
  static_assert(
      std::is_same_v<decltype(other), std::expected<std::expected<int, int>, std::string>>);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->error(), 3);
}

TEST(Runtime, SpawnRunsOnTheSharedWorkers) {
  // Shared with the jobs, which may outlive a failed test.
  struct Seen {
    std::atomic<bool> ran{false}, elsewhere{false}, second{false}, first_saw_second{false};
  };
  auto seen = std::make_shared<Seen>();
  const auto caller = std::this_thread::get_id();
  spawn([seen, caller] {
    seen->elsewhere = std::this_thread::get_id() != caller;
    seen->ran = true;
  });
  ASSERT_TRUE(pelko::testing::wait_for(10s, [&] { return seen->ran.load(); }))
      << "the spawned task never ran";
  EXPECT_TRUE(seen->elsewhere);
  // A timer hands its job to the workers: one that waits does not hold up the next timer.
  run_after(1ms, [seen] {
    seen->first_saw_second = pelko::testing::wait_for(10s, [&] { return seen->second.load(); });
  });
  run_after(20ms, [seen] { seen->second = true; });
  EXPECT_TRUE(pelko::testing::wait_for(15s, [&] { return seen->first_saw_second.load(); }))
      << "the second timer did not fire while the first one's job waited";
}

}  // namespace
}  // namespace pelko::tasks
