/*
 * Checks usage_report, which turns a list of usage entries, a present time and a filter into
 * weekly totals, a heatmap, a thread ranking, initiatives and figures for the last seven days and
 * the seven before. Each test builds its entries in memory with a helper and passes a fixed
 * present, so results do not depend on the clock. Some tests go on to the JSON form, where number
 * formatting and non-finite costs matter. The limits of the time windows, the week count and the
 * clock offset are tested on both sides.
 */
#include "sources/usage_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelko::sources {
namespace {

// Wednesday 2026-12-16 15:00 UTC; its week's Monday is 2026-12-14.
constexpr std::int64_t kNow = 1797433200000;
// kNow is 226,800,000 ms later, which is 2 days and 15 hours.
constexpr std::int64_t kThisMonday = 1797206400000;
// Only 49 days before kThisMonday, because the running week is itself the eighth.
constexpr std::int64_t kEightWeeksFirst = 1792972800000;  // Monday 2026-10-26

// Builds one turn in project "p". The defaults give a Claude turn that costs 1, lasts 10 ms and
// belongs to no initiative, so a test names only what it is about.
UsageEntry entry(std::int64_t at, std::string thread = "t", double cost = 1,
                 std::int64_t duration = 10, std::string agent = "claude", std::string tag = "") {
  UsageEntry e;
  e.at = at;
  e.thread.id = thread;
  e.thread.title = "title " + thread;
  e.thread.status = "idle";
  e.thread.project_id = "p";
  e.cost_usd = cost;
  e.duration_ms = duration;
  e.agent = std::move(agent);
  e.thread.tag = std::move(tag);
  // Reads e.thread.tag because the parameter has already been moved from.
  e.initiative_title = e.thread.tag.empty() ? "" : "Initiative " + e.thread.tag;
  return e;
}

// An entry outside the reported weeks adds nothing here, so 0 shows that it was left out.
std::int64_t total_week_turns(const UsageReport& r) {
  std::int64_t n = 0;
  for (const auto& w : r.weeks) n += w.turns;
  return n;
}

std::int64_t heat_total(const UsageReport& r) {
  std::int64_t n = 0;
  for (const auto& row : r.heatmap)
    for (auto c : row) n += c;
  return n;
}

// With no entries the report still has all its weeks and a full grid of 7 rows by 24 hours, so a
// reader of the JSON need not handle missing cells. Costs are written as 0.0 and counts as 0.
TEST(UsageReport, NoEntriesGiveTheEmptyShape) {
  auto r = usage_report({}, kNow, {.weeks = 8});
  EXPECT_TRUE(
      dump(usage_report_json(r))
          .starts_with(R"({"weeks":[{"start":1792972800000,"claude_usd":0.0,"codex_usd":)"
                       R"(0.0,"turns":0,"claude_turns":0,"codex_turns":0,"median_ms":0},)"));
  ASSERT_EQ(r.weeks.size(), 8u);
  EXPECT_EQ(r.weeks.front().start, kEightWeeksFirst);
  EXPECT_EQ(r.weeks.back().start, kThisMonday);
  ASSERT_EQ(r.heatmap.size(), 7u);
  for (const auto& row : r.heatmap) EXPECT_EQ(row, std::vector<std::int64_t>(24, 0));
  std::string tail = dump(usage_report_json(r));
  EXPECT_TRUE(tail.ends_with(R"("threads":[],"initiatives":[]})")) << tail;
  EXPECT_NE(
      tail.find(
          R"("turns_now":0,"turns_before":0,"cost_now":0.0,"cost_before":0.0,"median_ms":0,"median_before_ms":0,)"),
      std::string::npos);
}

// The count is held between 1 and 52: 0 gives 1 and 53 gives 52. The last week must stay the
// running one, so a clamp may only drop or add weeks at the old end.
TEST(UsageReport, WeekCountsAreClamped) {
  struct {
    std::uint64_t asked;
    std::size_t made;
  } cases[] = {{0, 1}, {1, 1}, {8, 8}, {52, 52}, {53, 52}, {1000, 52}};
  for (auto c : cases) {
    auto r = usage_report({}, kNow, {.weeks = c.asked});
    EXPECT_EQ(r.weeks.size(), c.made) << c.asked;
    EXPECT_EQ(r.weeks.back().start, kThisMonday) << c.asked;
  }
}

// The weeks, heatmap and threads cover the time from the first Monday up to and including now. The
// two seven-day spans are separate from that: each leaves out its older end and includes its newer
// one, so an entry exactly a week back counts as before, and one a millisecond later counts as
// now.
TEST(UsageReport, WindowEdgesCountWhereThePartsOfTheReportSay) {
  struct Case {
    const char* name;
    std::int64_t at;
    std::uint64_t weeks;
    bool in_window;  // weeks, heatmap, threads
    int now_turns;
    int before_turns;
  };
  // The last case shows that the spans ignore the week count: with one week asked for, the window
  // starts this Monday, yet an entry ten days back still counts in the span before.
  const Case cases[] = {
      {"first monday", kEightWeeksFirst, 8, true, 0, 0},
      {"a millisecond before", kEightWeeksFirst - 1, 8, false, 0, 0},
      {"now", kNow, 8, true, 1, 0},
      {"a millisecond after now", kNow + 1, 8, false, 0, 0},
      {"exactly a week back", kNow - kWeekMs, 8, true, 0, 1},
      {"just inside the last week", kNow - kWeekMs + 1, 8, true, 1, 0},
      {"exactly two weeks back", kNow - 2 * kWeekMs, 8, true, 0, 0},
      {"ten days back, one week", kNow - 10 * kDayMs, 1, false, 0, 1},
  };
  for (const auto& c : cases) {
    auto r = usage_report({entry(c.at, "x", 2.5, 40)}, kNow, {.weeks = c.weeks});
    EXPECT_EQ(total_week_turns(r), c.in_window ? 1 : 0) << c.name;
    EXPECT_EQ(heat_total(r), c.in_window ? 1 : 0) << c.name;
    EXPECT_EQ(r.threads.size(), c.in_window ? 1u : 0u) << c.name;
    EXPECT_EQ(r.turns_now, c.now_turns) << c.name;
    EXPECT_EQ(r.turns_before, c.before_turns) << c.name;
    // With a single entry of cost 2.5 and 40 ms, the sum and the median are that entry's own
    // values, or 0 when it is not in the span.
    EXPECT_EQ(r.cost_before, c.before_turns * 2.5) << c.name;
    EXPECT_EQ(r.median_before_ms, c.before_turns * 40) << c.name;
  }
}

TEST(UsageReport, HeatmapIsLocalWhileWeeksStayUtc) {
  constexpr std::int64_t kSunday2330 = 1797204600000;  // 2026-12-13 23:30 UTC
  constexpr std::int64_t kWeekMinutes = 7 * 24 * 60;
  // Row 0 is Monday and the column is the local hour. An offset of 120 minutes moves Sunday 23:30
  // to Monday 01:30, row 0 column 1; -1440 moves it to Saturday, row 5. The last offset is about
  // 9.07e15 minutes, which fits in 64 bits, but the same span in milliseconds does not.
  struct {
    std::int64_t offset;
    std::size_t row;
    std::size_t column;
  } cases[] = {{0, 6, 23},
               {120, 0, 1},
               {-24 * 60, 5, 23},
               {-30, 6, 23},
               {30, 0, 0},
               // Whole weeks far away: the same cell, whether the shifted time fits in 64 bits,
               // before 1970 or not, or only the offset does, or neither.
               {kWeekMinutes * 15'000'000, 6, 23},
               {-kWeekMinutes * 15'250'000'000, 6, 23},
               {kWeekMinutes * 15'250'000'000, 6, 23},
               {-kWeekMinutes * 900'000'000'000, 6, 23}};
  for (auto c : cases) {
    auto r = usage_report({entry(kSunday2330)}, kNow, {.weeks = 2, .tz_offset_min = c.offset});
    EXPECT_EQ(r.heatmap[c.row][c.column], 1) << c.offset;
    // Two weeks are asked for, so index 0 is the week before the running one. Its count must not
    // move, even when the offset puts the entry on a local Monday.
    EXPECT_EQ(r.weeks[0].turns, 1) << "the week that ends on that Sunday, offset " << c.offset;
  }
  // Offsets at the ends of their type must not overflow.
  auto far = usage_report({entry(kNow)}, kNow,
                          {.weeks = 1, .tz_offset_min = std::numeric_limits<std::int64_t>::min()});
  EXPECT_EQ(heat_total(far), 1);
}

// An even count takes the mean of the middle two, rounded toward zero: 10 and 21 give 15, -3 and
// -4 give -3. The pair of INT64_MAX fails if the two are simply added in 64 bits.
TEST(UsageReport, Medians) {
  struct {
    std::vector<std::int64_t> values;
    std::int64_t median;
  } cases[] = {{{5}, 5},
               {{3, 1, 2}, 2},
               {{10, 20}, 15},
               {{10, 21}, 15},
               {{}, 0},
               {{-3, -4}, -3},
               {{INT64_MAX, INT64_MAX}, INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(median_of(c.values), c.median);
}

TEST(UsageReport, AgentAndProjectFilters) {
  std::vector<UsageEntry> entries = {entry(kNow, "a", 1, 1, "codex"), entry(kNow, "b", 1, 1, ""),
                                     entry(kNow, "c", 1, 1, "Codex"), entry(kNow, "d", 1, 1, "x")};
  // Only entry d leaves project "p", so the project cases can tell the two apart.
  entries[3].thread.project_id = "Q";
  // Only the exact text "codex" means Codex; an entry or a filter with any other non-empty agent
  // counts as Claude, and an entry without an agent does too. Thus "anything" with project "p"
  // finds b and c, but not a (Codex) or d (project "Q").
  struct {
    const char* agent;
    const char* project;
    std::int64_t turns;
  } cases[] = {{"", "", 4},  {"codex", "", 1}, {"claude", "", 3}, {"Codex", "", 3},
               {"", "Q", 1}, {"", "q", 0},     {"codex", "Q", 0}, {"anything", "p", 2}};
  for (auto c : cases) {
    auto r = usage_report(entries, kNow, {.weeks = 1, .agent = c.agent, .project = c.project});
    EXPECT_EQ(r.turns_now, c.turns) << c.agent << "/" << c.project;
  }
  auto all = usage_report(entries, kNow, {.weeks = 1});
  EXPECT_EQ(all.weeks[0].codex_turns, 1);
  EXPECT_EQ(all.weeks[0].claude_turns, 3);
}

// There are 13 threads, so the limit of twelve drops "cheapest". "new" and "old" both cost 5, and
// the later one comes first.
TEST(UsageReport, ThreadsSortByCostThenLatestAndKeepTwelve) {
  std::vector<UsageEntry> entries;
  for (int i = 0; i < 10; ++i)
    entries.push_back(entry(kNow - i * 1000, "t" + std::to_string(i), 10 + i));
  entries.push_back(entry(kNow - 50'000, "old", 5));
  entries.push_back(entry(kNow - 40'000, "new", 5));
  entries.push_back(entry(kNow - 60'000, "cheapest", 1));
  entries.push_back(entry(kNow - 30'000, "t0", 0.5));  // a second turn of t0
  auto r = usage_report(entries, kNow, {.weeks = 1});
  ASSERT_EQ(r.threads.size(), 12u);
  EXPECT_EQ(r.threads[0].id, "t9");
  EXPECT_EQ(r.threads[10].id, "new");
  EXPECT_EQ(r.threads[11].id, "old");
  auto t0 = std::find_if(r.threads.begin(), r.threads.end(), [](auto& t) { return t.id == "t0"; });
  ASSERT_NE(t0, r.threads.end());
  // The two turns of t0 cost 10 and 0.5. The second is 30 seconds older although it comes later in
  // the list, so last_at must be the maximum and not the last one read.
  EXPECT_EQ(t0->turns, 2);
  EXPECT_EQ(t0->cost_usd, 10.5);
  EXPECT_EQ(t0->last_at, kNow);
  EXPECT_EQ(t0->title, "title t0");
}

// Entry d has no tag and makes no initiative; e has the tag UX but lies 5 ms before the window, so
// it neither moves the start nor counts as a turn.
TEST(UsageReport, InitiativesSpanTheirEntriesInsideTheWindow) {
  std::vector<UsageEntry> entries = {
      entry(kNow - 3000, "a", 1, 1, "claude", "UX"), entry(kNow - 9000, "b", 2, 1, "codex", "UX"),
      entry(kNow - 1000, "c", 4, 1, "claude", "API"), entry(kNow - 500, "d", 8, 1, "claude", ""),
      entry(kEightWeeksFirst - 5, "e", 16, 1, "claude", "UX")};
  entries[1].initiative_title = "second title is not taken";
  auto r = usage_report(entries, kNow, {.weeks = 8});
  ASSERT_EQ(r.initiatives.size(), 2u);
  // UX comes before API although API costs more (4 against 3) and has the later turn. The title is
  // that of the first UX entry in the input.
  EXPECT_EQ(r.initiatives[0].tag, "UX");
  EXPECT_EQ(r.initiatives[0].title, "Initiative UX");
  EXPECT_EQ(r.initiatives[0].start, kNow - 9000);
  EXPECT_EQ(r.initiatives[0].end, kNow - 3000);
  EXPECT_EQ(r.initiatives[0].turns, 2);
  EXPECT_EQ(r.initiatives[1].tag, "API");
}

// The infinities of both signs add up to NaN in the totals, while each thread keeps its own
// infinite cost. JSON has no way to write either, hence null.
TEST(UsageReport, CostsThatAreNotFiniteAreWrittenAsNull) {
  double inf = std::numeric_limits<double>::infinity();
  auto r = usage_report({entry(kNow, "a", inf), entry(kNow, "b", -inf), entry(kNow, "c", 0.1)},
                        kNow, {.weeks = 1});
  OJson json = usage_report_json(r);
  EXPECT_TRUE(json["cost_now"].is_null());
  EXPECT_TRUE(json["weeks"][0]["claude_usd"].is_null());
  EXPECT_TRUE(json["threads"][0]["cost_usd"].is_null());
  EXPECT_EQ(r.threads[0].id, "a");  // +inf first, -inf last in the total order
  EXPECT_EQ(r.threads[2].id, "b");
  EXPECT_EQ(dump(json["threads"][1]["cost_usd"]), "0.1");
}

}  // namespace
}  // namespace pelko::sources
