#include "background/background.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "platform/clock.h"
#include "schedules/schedules.h"

namespace pelko::background {
namespace {

TEST(PollInterval, FromTheVariable) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t ms;
  } cases[] = {
      {std::nullopt, 15000},
      {"50", 200},
      {"0", 200},
      {"200", 200},
      {"201", 201},
      {"+5000", 5000},
      {"5000", 5000},
      {"005000", 5000},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 15000},
      {"5s", 15000},
      {" 5000", 15000},
      {"5000 ", 15000},
      {"-5", 15000},
      {"", 15000},
      {"+", 15000},
      {"++5", 15000},
      {"5e3", 15000},
      {"\xff", 15000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(poll_interval_ms(c.value), c.ms) << (c.value ? std::string(*c.value) : "unset");
  }

  unsetenv("PELKO_DESKTOP_POLL_MS");
  EXPECT_EQ(read_poll_interval(), 15000u);
  setenv("PELKO_DESKTOP_POLL_MS", "50", 1);
  EXPECT_EQ(read_poll_interval(), 200u);
  unsetenv("PELKO_DESKTOP_POLL_MS");
}

// Records what the loop did, in order, and lets the test wait for it.
class Recorder {
 public:
  void add(std::string what) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(what));
    cv_.notify_all();
  }
  // Waits (generously) until `count` events of `what` have been seen.
  bool wait_for(const std::string& what, std::size_t count) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), what)) >= count;
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  std::mutex m_;  // guards events_
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

class Loop : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'app', '/srv/app', 1)");
    setenv("PELKO_DESKTOP_POLL_MS", "200", 1);
  }
  void TearDown() override { unsetenv("PELKO_DESKTOP_POLL_MS"); }

  void put_due(const std::string& id, const std::string& prompt, const std::string& repeat) {
    schedules::Input in{"n", "p1", prompt, "claude", "edit", now_millis() - 1000, repeat};
    auto c = db_->lock();
    auto s = (*c)->prepare(
        "INSERT INTO schedules (id, project_id, input, enabled, next_at) VALUES (?1, 'p1', ?2, 1, "
        "?3)");
    s->bind(1, id).bind(2, schedules::input_json_text(in)).bind(3, in.next_at);
    ASSERT_TRUE(s->run());
  }
  schedules::Schedule schedule(const std::string& id) {
    auto listed = schedules::list_schedules(*db_);
    EXPECT_TRUE(listed) << listed.error();
    for (auto& s : *listed) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no schedule " << id;
    return {};
  }
  LoopContext context(schedules::ThreadStarter start) {
    return LoopContext{db_, std::move(start), [this] { recorder.add("jobs"); }, {}};
  }

  Recorder recorder;
};

TEST_F(Loop, FailedLaunchIsStoredAndSwitchesTheScheduleOff) {
  put_due("s", "Run the nightly checks", "daily");
  auto loop = start_background_loop(
      context([this](const schedules::ThreadLaunch& l) -> std::expected<db::Thread, std::string> {
        recorder.add("launch: " + l.text);
        return std::unexpected(std::string("This project's folder no longer exists."));
      }),
      read_poll_interval());
  ASSERT_TRUE(recorder.wait_for("jobs", 2));
  loop->stop();

  auto events = recorder.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "launch: Run the nightly checks");
  EXPECT_EQ(events[1], "jobs") << "the job poll comes after the schedules";
  EXPECT_EQ(std::count(events.begin(), events.end(), "launch: Run the nightly checks"), 1)
      << "switched off after the failure";

  auto s = schedule("s");
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.last_error, "This project's folder no longer exists.");
  EXPECT_EQ(s.last_thread, std::nullopt);
  EXPECT_TRUE(s.last_at.has_value());
}

TEST_F(Loop, SuccessfulLaunchKeepsRepeatingScheduleOn) {
  put_due("s", "hello", "hourly");
  auto loop = start_background_loop(
      context([this](const schedules::ThreadLaunch& l) -> std::expected<db::Thread, std::string> {
        recorder.add("launch: " + l.text);
        db::Thread t;
        t.id = "t-new";
        return t;
      }),
      200);
  ASSERT_TRUE(recorder.wait_for("jobs", 1));
  loop.reset();

  auto s = schedule("s");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.last_thread, "t-new");
  EXPECT_EQ(s.last_error, std::nullopt);
  EXPECT_GT(s.next_at, now_millis());
}

TEST_F(Loop, AFaultInOnePassDoesNotEndTheLoop) {
  put_due("a", "first", "once");
  int calls = 0;
  auto loop = start_background_loop(
      context([&](const schedules::ThreadLaunch& l) -> std::expected<db::Thread, std::string> {
        if (++calls == 1) {
          put_due("b", "second", "once");
          throw std::runtime_error("starter fault");
        }
        recorder.add("launch: " + l.text);
        db::Thread t;
        t.id = "t2";
        return t;
      }),
      200);
  ASSERT_TRUE(recorder.wait_for("launch: second", 1));
  loop->stop();
  EXPECT_EQ(schedule("a").last_error, "Launch interrupted before its outcome was saved.");
  EXPECT_FALSE(schedule("a").enabled);
  EXPECT_EQ(schedule("b").last_thread, "t2");
}

TEST_F(Loop, StopBeforeTheFirstPassRunsNothing) {
  put_due("s", "never", "once");
  bool launched = false;
  auto loop = start_background_loop(
      context([&](const schedules::ThreadLaunch&) -> std::expected<db::Thread, std::string> {
        launched = true;
        return std::unexpected(std::string("no"));
      }),
      60'000);
  loop->stop();
  loop->stop();
  EXPECT_FALSE(launched);
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_TRUE(schedule("s").enabled);
}

TEST_F(Loop, OnePassOnTheCallersThreadGoesByTheContextsClock) {
  put_due("s", "due by the wall clock", "once");  // next_at a second before now
  auto ctx =
      context([this](const schedules::ThreadLaunch& l) -> std::expected<db::Thread, std::string> {
        recorder.add("launch: " + l.text);
        db::Thread t;
        t.id = "t-1";
        return t;
      });
  // An hour earlier nothing is due yet, and the job poll still runs.
  ctx.clock = [] { return now_millis() - 3'600'000; };
  run_background_pass(ctx);
  EXPECT_EQ(recorder.events(), std::vector<std::string>{"jobs"});
  EXPECT_TRUE(schedule("s").enabled);

  ctx.clock = {};
  ctx.poll_cloud_jobs = [] { throw std::runtime_error("job poll fault"); };
  EXPECT_NO_THROW(run_background_pass(ctx));
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"jobs", "launch: due by the wall clock"}));
  EXPECT_EQ(schedule("s").last_thread, "t-1");
}

}  // namespace
}  // namespace pelko::background
