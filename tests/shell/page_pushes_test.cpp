// The queue of messages on their way to one page: what goes in one evaluation, and when.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/page_bridge.h"
#include "shell/page_pushes.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Evaluations {
  std::vector<std::string> scripts;
  std::vector<Clock::time_point> times;
};

shell::PagePushes pushes_into(Evaluations& out) {
  return shell::PagePushes([&out](const std::string& script) {
    out.scripts.push_back(script);
    out.times.push_back(Clock::now());
  });
}

// Turns the default main context until `done` or the limit.
bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

std::string message(int n) {
  return "{\"event\":\"e\",\"payload\":" + std::to_string(n) + "}";
}

TEST(PagePushes, MessagesQueuedTogetherGoInOneEvaluationInTheirOrder) {
  Evaluations got;
  auto pushes = pushes_into(got);
  std::vector<std::string> sent;
  for (int n = 0; n < 5; ++n) {
    sent.push_back(message(n));
    pushes.add(message(n));
  }
  EXPECT_TRUE(got.scripts.empty()) << "an evaluation went before the main loop turned";
  ASSERT_TRUE(turn_until([&] { return !got.scripts.empty(); }, 2s));
  // Nothing more is left to go.
  turn_until([] { return false; }, 50ms);
  ASSERT_EQ(got.scripts.size(), 1u);
  EXPECT_EQ(got.scripts[0], shell::batch_push_script(sent));
  EXPECT_EQ(pushes.queued(), 0u);
}

TEST(PagePushes, WhileMessagesKeepComingThePageGetsOneEvaluationAFrame) {
  Evaluations got;
  auto pushes = pushes_into(got);
  int next = 0;
  auto end = Clock::now() + 300ms;
  while (Clock::now() < end) {
    pushes.add(message(next++));
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_TRUE(turn_until([&] { return pushes.queued() == 0; }, 2s));
  ASSERT_GE(got.scripts.size(), 2u);
  // About one a frame: at most one more than the frames in the time, a frame apart on average (a
  // busy machine may run one timer late and the next on time).
  EXPECT_LE(got.scripts.size(), 300ms / shell::kPushFrame + 2);
  if (got.times.size() >= 2) {
    const auto span = got.times.back() - got.times.front();
    EXPECT_GE(span / static_cast<long>(got.times.size() - 1), shell::kPushFrame - 2ms);
  }
  // Every message went, once, in its order.
  std::string all;
  for (const std::string& script : got.scripts) all += script;
  std::size_t at = 0;
  for (int n = 0; n < next; ++n) {
    std::size_t found = all.find(message(n), at);
    ASSERT_NE(found, std::string::npos) << "message " << n << " is missing or out of order";
    at = found + 1;
  }
}

TEST(PagePushes, AFlushCarriesTheQueueAtOnceAndAQueueLetGoOfCarriesNothing) {
  Evaluations got;
  {
    auto pushes = pushes_into(got);
    pushes.flush();
    EXPECT_TRUE(got.scripts.empty()) << "an empty queue was evaluated";
    pushes.add(message(1));
    pushes.add(message(2));
    pushes.flush();
    ASSERT_EQ(got.scripts.size(), 1u);
    EXPECT_EQ(got.scripts[0], shell::batch_push_script(std::vector{message(1), message(2)}));
    // Right after a push, the next waits for the frame: let go of before then, it never goes.
    pushes.add(message(3));
  }
  turn_until([] { return false; }, 3 * shell::kPushFrame);
  EXPECT_EQ(got.scripts.size(), 1u);
}

}  // namespace
}  // namespace pelko::testing
