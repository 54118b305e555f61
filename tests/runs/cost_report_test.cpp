// The cost report of cloud-launched turns, with the cloud call stood in for.
#include "runs/cost_report.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runs_support.h"

namespace pelko::runs {
namespace {

TEST(CostCents, RoundsHalvesAwayFromZeroAndClamps) {
  // 0.125 is 12.5 cents and becomes 13; 0.005 is half a cent and becomes 1, its negative -1.
  // Amounts outside the 64-bit range stop at its limits. A value that is not a JSON number counts
  // as 0, even the text "0.5".
  const std::vector<std::pair<Json, std::int64_t>> cases = {
      {0.125, 13},
      {0.005, 1},
      {-0.005, -1},
      {1.2345, 123},
      {2, 200},
      {1e30, std::numeric_limits<std::int64_t>::max()},
      {-1e30, std::numeric_limits<std::int64_t>::min()},
      {"0.5", 0},
      {nullptr, 0},
  };
  for (const auto& [value, cents] : cases) EXPECT_EQ(cost_cents(value), cents) << dump(value);
}

// Starts each test in the state where a report is due: a finished thread with a full origin and
// one result item. A test changes part of that state, calls report() and looks at what was sent,
// stored and emitted.
class CostReport : public testing::StoreWithThread {
 protected:
  void SetUp() override {
    StoreWithThread::SetUp();
    set_origin(R"({"project":"P","workItemId":"W","tag":"T-1","title":"Fix it","launchedBy":"x"})");
    sql("UPDATE threads SET status = 'done'");
    // The cost goes out as 13 cents. The token count 1.5 is not a whole number and is sent as 0.
    result_id_ =
        add_result(R"({"cost_usd":0.125,"duration_ms":42,"tokens_in":5,"tokens_out":1.5})");
  }

  // The text is placed between single quotes in the statement, so it must not contain one itself.
  void set_origin(const std::string& origin) {
    sql("UPDATE threads SET origin = '" + origin + "'");
  }

  // Adds one more finished turn to the thread. A failed insert fails the test but lets it run on,
  // with 0 as the id.
  std::int64_t add_result(const std::string& data) {
    auto item = db::insert_item(*db_, "t1", "result", Json::parse(data));
    EXPECT_TRUE(item);
    return item ? item->id : 0;
  }

  // Runs the report with the answer given; what was sent goes to `calls_`.
  void report(std::expected<Json, std::string> answer = Json{{"recorded", true}}) {
    // The first callback stands for the cloud call and the second receives the item once it is
    // stored. Passing the same book each time lets a later report know what an earlier one sent.
    record_run_cost(
        *db_, "t1",
        [&](std::string_view name, const Json& args) {
          std::lock_guard lock(mutex_);
          calls_.push_back({std::string(name), args});
          return answer;
        },
        [&](const db::ThreadItem& item) {
          std::lock_guard lock(mutex_);
          emitted_.push_back(item);
        },
        book_);
  }

  // Keeps the order of items(), so back() is the note of the latest report.
  std::vector<db::ThreadItem> pelko_items() {
    std::vector<db::ThreadItem> out;
    for (const auto& i : items()) {
      if (i.kind == "pelko") out.push_back(i);
    }
    return out;
  }

  ReportBook book_;
  std::int64_t result_id_ = 0;
  std::mutex mutex_;  // guards calls_ and emitted_
  std::vector<std::pair<std::string, Json>> calls_;
  std::vector<db::ThreadItem> emitted_;
};

TEST_F(CostReport, ReportsTheLastTurnOnceAndTellsThePerson) {
  report();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].first, "record_run");
  // The dump lists the keys alphabetically, so the whole text can be compared at once.
  EXPECT_EQ(dump(calls_[0].second),
            R"({"agent":"Claude Code on Pelko Desktop","costCents":13,"durationMs":42,)"
            R"("project":"P","tokensIn":5,"tokensOut":0,"workItemId":"W"})");
  auto pelko = pelko_items();
  ASSERT_EQ(pelko.size(), 1u);
  EXPECT_EQ(dump(pelko[0].data),
            R"({"recorded":true,"result":)" + std::to_string(result_id_) +
                R"(,"text":"This turn's cost is on the piece in Pelko (T-1 · Fix it)."})");
  // The callback gets the item as stored, with its database id, and only for the report that made
  // a call.
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].id, pelko[0].id);

  // Later updates of the thread report nothing more; the next turn is reported on its own.
  report();
  EXPECT_EQ(calls_.size(), 1u);
  add_result(R"({"cost_usd":1,"duration_ms":1,"tokens_in":1,"tokens_out":1})");
  report();
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].second["costCents"], 100);
  EXPECT_EQ(pelko_items().size(), 2u);
}

TEST_F(CostReport, ThreadsThatAreNotReported) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"cloud job", [&] { set_origin(R"({"project":"P","workItemId":"W","jobId":"j"})"); }},
      {"no project", [&] { set_origin(R"({"workItemId":"W"})"); }},
      {"empty work item", [&] { set_origin(R"({"project":"P","workItemId":""})"); }},
      {"work item not text", [&] { set_origin(R"({"project":"P","workItemId":7})"); }},
      {"no origin", [&] { sql("UPDATE threads SET origin = NULL"); }},
      {"still running", [&] { sql("UPDATE threads SET status = 'running'"); }},
      {"no turn yet", [&] { sql("DELETE FROM items"); }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    // Earlier cases leave the origin or the status changed, so each case first returns to a thread
    // that would be reported; arrange() then takes away one condition. It runs after add_result()
    // because the last case deletes the turn again.
    sql("DELETE FROM items; UPDATE threads SET status = 'done'");
    set_origin(R"({"project":"P","workItemId":"W"})");
    add_result(R"({"cost_usd":1})");
    arrange();
    report();
    // The list is not cleared between cases, so one unwanted call also fails the cases after it.
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(pelko_items().empty());
  }
}

TEST_F(CostReport, OutcomesOfTheCall) {
  struct Case {
    std::expected<Json, std::string> answer;
    bool recorded;
    std::string text;
  };
  // An error means the call failed, and "recorded": false means it was refused. Any other answer
  // counts as recorded, even one without that field or one that is not an object. A refusal
  // without a reason ends after the colon.
  const std::vector<Case> cases = {
      {std::unexpected(std::string("Sign in to Pelko first.")), false,
       "This turn's cost could not be sent to Pelko: Sign in to Pelko first."},
      {Json{{"recorded", false}, {"reason", "closed piece"}}, false,
       "Pelko did not take this turn's cost: closed piece"},
      {Json{{"recorded", false}}, false, "Pelko did not take this turn's cost: "},
      {Json{{"ok", true}}, true, "This turn's cost is on the piece in Pelko (T-1 · Fix it)."},
      {Json("fine"), true, "This turn's cost is on the piece in Pelko (T-1 · Fix it)."},
  };
  for (const auto& c : cases) {
    // Each case needs a turn of its own, since a turn already reported would not be sent again. A
    // cost of 0 is still reported.
    add_result(R"({"cost_usd":0})");
    report(c.answer);
    auto pelko = pelko_items();
    ASSERT_FALSE(pelko.empty());
    EXPECT_EQ(pelko.back().data["recorded"], c.recorded);
    EXPECT_EQ(pelko.back().data["text"], c.text);
  }
  // Without tag and title the parentheses hold only the separator.
  set_origin(R"({"project":"P","workItemId":"W"})");
  add_result(R"({"cost_usd":0})");
  report();
  EXPECT_EQ(pelko_items().back().data["text"], "This turn's cost is on the piece in Pelko ( · ).");
}

// Eight threads report the same turn through one book. Looking for a stored note would not be
// enough here, because none exists until the slow call returns; the turn has to be claimed before
// the call.
TEST_F(CostReport, ConcurrentReportsOfOneTurnCallOnce) {
  std::atomic<int> calls{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&] {
      record_run_cost(
          *db_, "t1",
          [&](std::string_view, const Json&) -> std::expected<Json, std::string> {
            ++calls;
            // A slow call, so that the reports overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return Json{{"recorded", true}};
          },
          [](const db::ThreadItem&) {}, book_);
    });
  }
  // The threads use locals of this test by reference, so they must end before the counts are read
  // and the test returns.
  for (auto& t : tasks) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(pelko_items().size(), 1u);
}

// With no note in the database, only the book can tell the second report that the cost has already
// gone out. The trigger refuses just the "pelko" kind, so add_result() still works below.
TEST_F(CostReport, ASentCostIsNotSentAgainWhenItsItemCannotBeStored) {
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON items WHEN NEW.kind = 'pelko' "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  report();
  EXPECT_EQ(calls_.size(), 1u);
  // An item that could not be stored is not emitted either.
  EXPECT_TRUE(emitted_.empty());
  report();
  EXPECT_EQ(calls_.size(), 1u);

  // A call that failed is tried again by a later report when its item was not stored.
  add_result(R"({"cost_usd":0})");
  report(std::unexpected(std::string("offline")));
  report(std::unexpected(std::string("offline")));
  // One call for the first turn, whose cost was sent, and two for the second, whose calls both
  // failed.
  EXPECT_EQ(calls_.size(), 3u);
}

}  // namespace
}  // namespace pelko::runs
