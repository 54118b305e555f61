/*
 * Tests two mutexes that own the value they guard. PoisonMutex refuses further locking once a
 * holder has been unwound by an exception, and Guarded hands out guards that can be moved. The
 * value is reached through the guard, and the guard's end releases the lock.
 */
#include "platform/lock.h"

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(PoisonMutex, GuardsValueAcrossThreads) {
  PoisonMutex<int> m(0);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto g = m.lock();
        ASSERT_TRUE(g);
        // The first star takes the guard out of the result, the second reaches the number.
        ++**g;
      }
    });
  }
  // Clearing joins the threads, so the sum of 8 times 1000 is complete when it is read.
  threads.clear();
  EXPECT_EQ(**m.lock(), 8000);
}

TEST(PoisonMutex, UnwindingHolderPoisonsForGood) {
  PoisonMutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
  }
  EXPECT_FALSE(m.poisoned());
  // The guard is destroyed by the exception, unlike the one above, which left its scope normally.
  try {
    auto g = m.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  // Later calls get an error in place of a guard, so a half-changed value is not handed on.
  auto again = m.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(PoisonMutex, LockTakenDuringUnwindingIsNotPoisonedByIt) {
  PoisonMutex<int> m(1);
  // What counts is whether unwinding began while the guard lived. Merely asking at release whether
  // an exception is in flight would poison this lock wrongly.
  struct Cleanup {
    PoisonMutex<int>& m;
    ~Cleanup() {
      // Taken and released while another exception unwinds: not a fault inside this lock.
      auto g = m.lock();
    }
  };
  try {
    Cleanup c{m};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(Guarded, TheLockIsHeldWhileAGuardLivesAndMovesWithIt) {
  Guarded<std::vector<int>> g;
  std::optional<Guarded<std::vector<int>>::Guard> outer;
  {
    auto held = g.lock();
    held->push_back(1);
    // Tried from another thread: trying a mutex one holds is not allowed.
    std::jthread([&] { EXPECT_FALSE(g.try_lock().has_value()); }).join();
    // The moved-from guard ends with this block and must not unlock.
    outer.emplace(std::move(held));
  }
  // The moved guard still holds it.
  std::jthread([&] { EXPECT_FALSE(g.try_lock().has_value()); }).join();
  (*outer)->push_back(2);
  outer.reset();
  // This thread no longer holds the lock, so it may try it itself.
  auto again = g.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, (std::vector<int>{1, 2}));
}

TEST(Guarded, ChangesFromManyThreadsAllLand) {
  Guarded<int> g(0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // The temporary guard lives to the end of the statement, so reading, adding and storing
        // happen under one lock.
        for (int i = 0; i < 1000; ++i) ++*g.lock();
      });
  }
  EXPECT_EQ(g.copy(), 8000);
}

}  // namespace
}  // namespace pelko
