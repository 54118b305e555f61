// The waits of the tests: they end as soon as the condition holds, and not before their deadline
// when it never does.
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

TEST(Wait, EndsWhenTheConditionComesToHoldOrAtTheDeadline) {
  std::atomic<bool> set{false};
  std::jthread setter([&] {
    std::this_thread::sleep_for(50ms);  // the late condition under test
    set = true;
  });
  auto started = WaitClock::now();
  EXPECT_TRUE(wait_for(20s, [&] { return set.load(); }));
  EXPECT_LT(WaitClock::now() - started, 10s);

  started = WaitClock::now();
  EXPECT_FALSE(wait_for(100ms, [] { return false; }));
  EXPECT_GE(WaitClock::now() - started, 100ms);

  // A condition that holds only once the deadline has passed still counts.
  const auto deadline = WaitClock::now() + 30ms;
  EXPECT_TRUE(wait_until(
      deadline, [&] { return WaitClock::now() >= deadline; }, 50ms));
}

TEST(Wait, HoldsForTheWholeSpanOrFailsAsSoonAsItBreaks) {
  auto started = WaitClock::now();
  EXPECT_TRUE(holds_for(100ms, [] { return true; }));
  EXPECT_GE(WaitClock::now() - started, 100ms);

  int looks = 0;
  started = WaitClock::now();
  EXPECT_FALSE(holds_for(20s, [&] { return ++looks < 3; }));
  EXPECT_EQ(looks, 3);
  EXPECT_LT(WaitClock::now() - started, 10s);
}

}  // namespace
}  // namespace pelko::testing
