/*
 * Runs passes over stored schedules at times the test chooses and checks what is launched and what
 * each row holds afterwards. A test puts rows in the table, calls pass with a fixed time, and
 * reads the recorded launches and the row back. The starter stands in for thread creation: it can
 * fail, or change the table in the middle of a launch. Rows and launches carry over between the
 * passes of one test, so later passes build on the earlier ones. The arithmetic of the next due
 * time is tested apart, without a database.
 */
#include "schedules/runner.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedules/schedule_fixture.h"

namespace pelko::schedules::testing {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNine = 1'700'038'800'000;  // a day at 09:00 UTC
// What a row holds as its error from the claim until the outcome is written over it.
constexpr const char* kInterrupted = "Launch interrupted before its outcome was saved.";

// The answer is the first whole number of steps after next_at, at least one, that lies past now.
// Three days and an hour late with a daily step gives four days on; a now that falls exactly on a
// step gives the one after it.
TEST(NextRun, FirstStepAfterNow) {
  struct Case {
    std::int64_t next_at, step, now;
    // Empty when that time does not fit in 64 bits. An hourly step from kMax - kHourMs lands
    // exactly on kMax and is still valid; from one millisecond later it is not.
    std::optional<std::int64_t> want;
  } cases[] = {
      {kNine, kDayMs, kNine + 7'000, kNine + kDayMs},
      {kNine, kDayMs, kNine + 3 * kDayMs + 3'600'000, kNine + 4 * kDayMs},
      {kNine, kHourMs, kNine, kNine + kHourMs},
      {kNine, kHourMs, kNine + kHourMs, kNine + 2 * kHourMs},
      {kNine, kHourMs, kNine + kHourMs - 1, kNine + kHourMs},
      {kNine, kWeekMs, kNine - 5, kNine + kWeekMs},  // not yet due: one step on
      // 2^63 ms late: the next time past 0 is one day minus what is left of 2^63 in days.
      {std::numeric_limits<std::int64_t>::min(), kDayMs, 0,
       kDayMs - static_cast<std::int64_t>((std::uint64_t{1} << 63) % kDayMs)},
      {kMax - kHourMs, kHourMs, kMax - kHourMs, kMax},
      {kMax - kHourMs + 1, kHourMs, kMax - 10, std::nullopt},
      {kMax - 100, kWeekMs, kMax, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_run_at(c.next_at, c.step, c.now), c.want)
        << c.next_at << " + " << c.step << " at " << c.now;
  }
}

class Runner : public ScheduleTest {
 protected:
  // A starter that records each launch and answers a new thread id, or fails with `fail_with`.
  ThreadStarter starter() {
    return [this](const ThreadLaunch& l) -> std::expected<db::Thread, std::string> {
      // Recorded before the hook and before a failure, so launches counts the attempts and not the
      // successes.
      launches.push_back(l);
      if (on_launch) on_launch(l);
      if (fail_with) return std::unexpected(*fail_with);
      db::Thread t;
      // Numbered by attempts: after one failed launch the next thread is "thread-2". The thread is
      // only answered, not stored, so a test that needs its status adds the row with thread().
      t.id = "thread-" + std::to_string(launches.size());
      return t;
    };
  }
  // One pass with the clock standing still at now, so the times written can be checked exactly.
  void pass(std::int64_t now) {
    run_due_schedules(*db_, starter(), [now] { return now; });
  }
  // Replaces a row with the same id, so a second call changes the thread's status.
  void thread(const std::string& id, const std::string& status) {
    sql("INSERT OR REPLACE INTO threads (id, project_id, title, provider, access, cwd, status, "
        "created_at, updated_at) VALUES ('" +
        id + "', 'p1', 't', 'claude', 'edit', '/srv/app', '" + status + "', 1, 1)");
  }

  std::vector<ThreadLaunch> launches;
  // Stays in force for later launches until the test resets it.
  std::optional<std::string> fail_with;
  std::function<void(const ThreadLaunch&)> on_launch;
};

TEST_F(Runner, DueRepeatingScheduleLaunchesAndMovesOn) {
  put("s", kNine, "daily", 1, "Check the build");
  // Changes the stored input, which is where the launch takes its provider and access from.
  sql("UPDATE schedules SET input = json_set(input, '$.provider', 'codex', '$.access', 'full')");
  pass(kNine + 7'000);

  ASSERT_EQ(launches.size(), 1u);
  const ThreadLaunch& l = launches[0];
  EXPECT_EQ(l.project_id, "p1");
  EXPECT_EQ(l.provider, "codex");
  EXPECT_EQ(l.access, "full");
  EXPECT_EQ(l.text, "Check the build");
  EXPECT_EQ(l.model, "");
  EXPECT_EQ(l.effort, "");
  EXPECT_FALSE(l.worktree);

  Row r = *row("s");
  // Counted from the due time and not from the pass, so running 7 seconds late does not shift the
  // schedule.
  EXPECT_EQ(r.next_at, kNine + kDayMs);
  EXPECT_EQ(r.enabled, 1);
  EXPECT_EQ(r.last_at, kNine + 7'000);
  EXPECT_EQ(r.last_thread, "thread-1");
  EXPECT_EQ(r.last_error, std::nullopt);

  pass(kNine + 8'000);
  EXPECT_EQ(launches.size(), 1u) << "waiting until the next day";

  // Three days closed: one run, and the due time jumps past now.
  pass(kNine + 4 * kDayMs + 60'000);
  ASSERT_EQ(launches.size(), 2u);
  // The second run was due after one day and came after four days and a minute. The missed days
  // are not made up, and the next time is the first daily step past now.
  EXPECT_EQ(row("s")->next_at, kNine + 5 * kDayMs);
  EXPECT_EQ(input_from_text(row("s")->input)->next_at, kNine)
      << "the stored input is never rewritten";
  EXPECT_EQ((*schedules_list(*db_))[0]["next_at"], kNine + 5 * kDayMs);
}

// A schedule is due at its own millisecond, not only after it, and then moves on by one step.
TEST_F(Runner, HourlyDueExactlyNow) {
  put("s", kNine, "hourly");
  pass(kNine);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(row("s")->next_at, kNine + 3'600'000);
}

// With no step to move by, a single run switches the schedule off and leaves next_at in the past.
// That is why switching it on again makes it due at once.
TEST_F(Runner, OnceRunsOnceUntilSwitchedOn) {
  put("s", kNine, "once");
  pass(kNine + 1);
  Row r = *row("s");
  EXPECT_EQ(r.enabled, 0);
  EXPECT_EQ(r.next_at, kNine);
  EXPECT_EQ(r.last_thread, "thread-1");
  pass(kNine + 2);
  EXPECT_EQ(launches.size(), 1u);

  ASSERT_TRUE(schedule_enable(*db_, "s", true));
  pass(kNine + 3);
  EXPECT_EQ(launches.size(), 2u);
  EXPECT_EQ(row("s")->last_thread, "thread-2");
  EXPECT_EQ(row("s")->enabled, 0);
}

TEST_F(Runner, WaitingAndOffSchedulesStay) {
  put("later", kNine + 1, "daily");
  put("off", kNine - 1, "daily", 0);
  // The whole table is compared, so a pass may not write to a row that is not due or is off.
  std::string before = table();
  pass(kNine);
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(table(), before);
}

// A due schedule whose last thread still runs is neither launched nor moved, so it stays due and
// starts with the first pass after that thread ends.
TEST_F(Runner, HeldWhileItsLastThreadRuns) {
  put("s", kNine, "hourly");
  pass(kNine);
  thread("thread-1", "running");
  pass(kNine + 5 * kHourMs + 5);
  pass(kNine + 5 * kHourMs + 6);
  EXPECT_EQ(launches.size(), 1u);
  EXPECT_EQ(row("s")->next_at, kNine + kHourMs) << "held, not moved";

  thread("thread-1", "done");
  pass(kNine + 5 * kHourMs + 7);
  ASSERT_EQ(launches.size(), 2u);
  // Counted from the pass that launched it, 5 hours and 7 ms after the first due time, so the
  // sixth hour is next.
  EXPECT_EQ(row("s")->next_at, kNine + 6 * kHourMs);
}

// A failure clears the old thread id, keeps the message and switches the schedule off. The due
// time has moved on all the same, since that is stored before the launch.
TEST_F(Runner, FailedLaunchIsRecordedAndSwitchesOff) {
  put("s", kNine, "daily");
  sql("UPDATE schedules SET last_thread = 'old-thread'");
  fail_with = "This project's folder no longer exists.";
  pass(kNine + 1);
  Row r = *row("s");
  EXPECT_EQ(r.last_thread, std::nullopt);
  EXPECT_EQ(r.last_error, "This project's folder no longer exists.");
  EXPECT_EQ(r.enabled, 0);
  EXPECT_EQ(r.next_at, kNine + kDayMs);
  EXPECT_EQ(r.last_at, kNine + 1);

  // Switched on again, it runs and clears the error.
  fail_with.reset();
  ASSERT_TRUE(schedule_enable(*db_, "s", true));
  // Exactly the moved due time, so switching it on was all it needed.
  pass(kNine + kDayMs);
  r = *row("s");
  EXPECT_EQ(r.last_thread, "thread-2");
  EXPECT_EQ(r.last_error, std::nullopt);
  EXPECT_EQ(r.enabled, 1);
}

// The row is claimed first: moved to its next time and marked as interrupted. If the process ends
// during the launch, the schedule is not launched again for the same time and the row tells what
// happened.
TEST_F(Runner, ClaimIsStoredBeforeTheLaunchWithoutHoldingTheLock) {
  put("s", kNine, "weekly");
  std::optional<Row> during;
  on_launch = [&](const ThreadLaunch&) { during = row("s"); };  // would deadlock under the lock
  pass(kNine + 10);
  // Set only by the hook, so this also proves that a launch took place.
  ASSERT_TRUE(during);
  EXPECT_EQ(during->last_error, kInterrupted);
  EXPECT_EQ(during->last_at, kNine + 10);
  EXPECT_EQ(during->next_at, kNine + kWeekMs);
  EXPECT_EQ(row("s")->last_error, std::nullopt);
}

// The earliest due time goes first. Of the two rows due together, a comes before b although b was
// stored first.
TEST_F(Runner, SchedulesOfOnePassRunEarliestFirst) {
  put("b", kNine, "daily", 1, "second");
  put("a", kNine, "daily", 1, "first");
  put("c", kNine - 10, "daily", 1, "zeroth");
  pass(kNine);
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0].text, "zeroth");
  EXPECT_EQ(launches[1].text, "first");
  EXPECT_EQ(launches[2].text, "second");
}

// A pass lists the due schedules first and launches them one by one, so a row can change in
// between. The first launch deletes b and moves c, and neither may then start.
TEST_F(Runner, ChangedOrDeletedAfterTheListingIsSkipped) {
  put("a", kNine - 2, "daily", 1, "first");
  put("b", kNine - 1, "daily", 1, "deleted");
  put("c", kNine, "daily", 1, "moved");
  on_launch = [&](const ThreadLaunch& l) {
    if (l.text != "first") return;
    ASSERT_TRUE(schedule_delete(*db_, "b"));
    // One millisecond later is still due at the time of this pass, so c is skipped because it
    // differs from what was listed.
    sql("UPDATE schedules SET next_at = next_at + 1 WHERE id = 'c'");
  };
  pass(kNine + 5);
  ASSERT_EQ(launches.size(), 1u);
  Row c = *row("c");
  EXPECT_EQ(c.next_at, kNine + 1);
  EXPECT_EQ(c.last_at, std::nullopt);
}

// An unknown repeat and a next time that does not fit each rule out their own row only. Both come
// before "good" in due order or have no next time, and "good" still runs.
TEST_F(Runner, UnusableSchedulesAreSkippedAndOthersRun) {
  put("bad-repeat", kNine - 3, "monthly");
  put("overflow", kMax - 100, "hourly");
  put("good", kNine, "once");  // no step, so no overflow
  Row overflow_before = *row("overflow");
  Row bad = *row("bad-repeat");

  // Late enough for the overflow row to be due, while one hour past kMax - 100 is beyond the
  // largest value.
  pass(kMax - 10);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(row("overflow")->next_at, overflow_before.next_at);
  EXPECT_EQ(row("overflow")->last_at, std::nullopt);
  EXPECT_EQ(row("bad-repeat")->last_at, bad.last_at);
  EXPECT_EQ(row("good")->last_thread, "thread-1");
}

// An input that cannot be read stops the whole pass, even for the good row, unlike the rows above
// that are passed over one by one.
TEST_F(Runner, UnreadableListingLaunchesNothing) {
  put("good", kNine, "hourly");
  sql("INSERT INTO schedules (id, project_id, input, enabled, next_at) VALUES ('x', 'p1', '{}', 1, "
      "1)");
  std::string before = table();
  pass(kNine);
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(table(), before);
}

}  // namespace
}  // namespace pelko::schedules::testing
