/*
 * Checks how finished turns become usage entries and then a weekly report, from two sources: the
 * local database and the runs a workspace returns. Local rows can go through local_usage_entries
 * and usage_report, or through local_usage_report in one pass, and both must give the same JSON.
 * The reading of a single row is held against the full JSON parse, down to the bits of its
 * numbers. Workspace runs pass through entries_from_runs, and runs_since decides how far back to
 * ask. The time is fixed at kNow, so the weeks in the golden files do not move.
 */
#include "sources/report_entries.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::sources {
namespace {

using testing::CloudEnv;
using testing::FakeCloud;
using testing::Reply;
using testing::TempFolder;

// Wednesday 2026-12-16 15:00 UTC.
constexpr std::int64_t kNow = 1797433200000;

// The final newlines of the stored file are cut off because the dumped report has none.
std::string golden(const char* name) {
  std::string text = testing::read_text(std::filesystem::path(PELKO_FIXTURES) / "sources" / name);
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

// Stored turns of three projects: threads with and without origins, result items whose data
// is partial or not JSON, and items of other kinds that never count.
constexpr const char* kFixtureTurns = R"sql(
INSERT INTO projects (id, name, path, created_at) VALUES
  ('p1', 'web', '/w', 0), ('p2', 'api', '/a', 0);
INSERT INTO threads (id, project_id, title, provider, access, cwd, status, origin, created_at, updated_at) VALUES
  ('th-a', 'p1', 'Checkout flow', 'claude', 'edit', '/w', 'idle', '{"tag":"UX","initiative":"Design pass"}', 0, 0),
  ('th-b', 'p1', 'Fix login', 'codex', 'edit', '/w', 'running', NULL, 0, 0),
  ('th-c', 'p2', 'Rate limits', 'claude', 'edit', '/a', 'archived', '{"tag":"UX","initiative":""}', 0, 0),
  ('th-d', 'p2', 'Broken origin', 'codex', 'edit', '/a', 'idle', 'not json', 0, 0),
  ('th-e', 'p2', 'Old work', 'claude', 'edit', '/a', 'idle', '{"tag":7,"initiative":"x"}', 0, 0);
INSERT INTO items (thread_id, kind, data, created_at) VALUES
  ('th-a', 'result', '{"cost_usd":0.1,"duration_ms":1200}', 1797433200000),
  ('th-a', 'result', '{"cost_usd":0.2,"duration_ms":800}', 1797204600000),
  ('th-a', 'message', '{"cost_usd":99}', 1797400000000),
  ('th-b', 'result', '{"cost_usd":1.5,"duration_ms":1500.5}', 1796828400000),
  ('th-b', 'result', '{"duration_ms":-20}', 1796828400001),
  ('th-c', 'result', '{"cost_usd":3,"duration_ms":61000}', 1796223600000),
  ('th-c', 'result', 'garbage', 1795000000000),
  ('th-d', 'result', '{"cost_usd":0.3,"duration_ms":9223372036854775807}', 1797433200001),
  ('th-d', 'result', '{"cost_usd":1e308,"duration_ms":5}', 1797420000000),
  ('th-d', 'result', '{"cost_usd":1e308,"duration_ms":5}', 1797420000000),
  ('th-e', 'result', '{"cost_usd":0.25,"duration_ms":100}', 1792972799999),
  ('th-e', 'result', '{"cost_usd":0.25,"duration_ms":100}', 1792972800000);
)sql";

class StoredTurns : public ::testing::Test {
 protected:
  // Runs before each test, so each has a fresh database. A failed ASSERT here keeps the test body
  // from running with an empty db.
  void SetUp() override {
    auto prepared = db::prepare_database(dir.path());
    ASSERT_TRUE(prepared) << prepared.error();
    db = *prepared;
    // The connection is held only until SetUp ends; the tests read through db afterwards.
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    auto filled = (*conn)->exec(kFixtureTurns);
    ASSERT_TRUE(filled) << filled.error();
  }
  // The two-step path: read all the entries, then build the report. If reading fails, an empty
  // list stands in, so the failure is reported without touching a missing value.
  std::string report(const Filter& filter) {
    auto entries = local_usage_entries(*db);
    EXPECT_TRUE(entries) << entries.error();
    return dump(usage_report_json(
        usage_report(entries ? *entries : std::vector<UsageEntry>{}, kNow, filter)));
  }

  // Declared before db so that the database is released before its folder is removed.
  TempFolder dir;
  db::DatabasePtr db;
};

TEST_F(StoredTurns, TheReportMatchesItsGoldenForm) {
  EXPECT_EQ(report({.weeks = 8, .tz_offset_min = 120}), golden("usage_local.json"));
}

// Only th-d fits this filter, since th-b is codex too but belongs to p1. Its two costs of 1e308
// together exceed the largest double, and one of its rows lies a millisecond after kNow.
TEST_F(StoredTurns, FiltersReachTheStoredTurns) {
  EXPECT_EQ(report({.weeks = 2, .agent = "codex", .project = "p2", .tz_offset_min = -300}),
            golden("usage_local_codex_p2.json"));
}

// The report made while the rows are read is the report of the entries read first.
TEST_F(StoredTurns, TheReportMadeWhileReadingIsTheReportOfTheEntries) {
  // Runs from the defaults to a full year, with zones on both sides of UTC; 14 * 60 is a day that
  // starts 14 hours early.
  const Filter filters[] = {
      {},
      {.weeks = 8, .tz_offset_min = 120},
      {.weeks = 2, .agent = "codex", .project = "p2", .tz_offset_min = -300},
      {.weeks = 52, .agent = "claude"},
      {.weeks = 1, .project = "p1", .tz_offset_min = 14 * 60},
  };
  for (const auto& filter : filters) {
    auto made = local_usage_report(*db, kNow, filter);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(dump(usage_report_json(*made)), report(filter)) << filter.weeks;
  }
  // Ties the one-pass report to the golden file as well, so the two paths cannot drift together
  // unnoticed. The loop has already asserted that this filter succeeds, so the result is read
  // directly.
  EXPECT_EQ(
      dump(usage_report_json(*local_usage_report(*db, kNow, {.weeks = 8, .tz_offset_min = 120}))),
      golden("usage_local.json"));
}

TEST_F(StoredTurns, AnEmptyStoreGivesTheEmptyReport) {
  {
    // The inner block gives the connection back before the entries are read. Only items are
    // deleted: the threads stay and must yield no entry by themselves.
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("DELETE FROM items"));
  }
  auto entries = local_usage_entries(*db);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(ResultRows, ReadCostAndDurationFromTheDataAlone) {
  // A value of the wrong type counts as zero and leaves the other field alone. When a key is
  // repeated the last one wins, so a cost of 1 followed by null is 0, and null followed by 1.5 is
  // 1.5. Members of nested objects are ignored. Text that is not one complete JSON object gives
  // zero for both, even when a cost was already read before the fault.
  struct {
    const char* data;
    double cost;
    // Must be a whole number that fits 64 signed bits: 1500.5 and 9223372036854775808 both give 0,
    // though the cost column takes large unsigned values.
    std::int64_t duration;
  } cases[] = {
      {R"({"cost_usd":0.25,"duration_ms":1200})", 0.25, 1200},
      {R"({"cost_usd":2,"duration_ms":-20})", 2, -20},
      {R"({"duration_ms":1500.5})", 0, 0},
      {R"({"cost_usd":"1","duration_ms":"5"})", 0, 0},
      {R"({"cost_usd":1,"cost_usd":null,"duration_ms":3,"duration_ms":4})", 0, 4},
      {R"({"cost_usd":null,"cost_usd":1.5})", 1.5, 0},
      {R"({"cost_usd":{"cost_usd":3},"duration_ms":[7],"x":{"duration_ms":9}})", 0, 0},
      {R"({"duration_ms":9223372036854775807})", 0, INT64_MAX},
      {R"({"cost_usd":18446744073709551615,"duration_ms":9223372036854775808})",
       18446744073709551615.0, 0},
      {R"({"duration_ms":99999999999999999999})", 0, 0},
      {R"([{"cost_usd":1}])", 0, 0},
      {R"({"cost_usd":1} trailing)", 0, 0},
      {R"({"cost_usd":1)", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    auto entry = entry_from_result_row(
        {1, "claude", c.data, {.id = "t", .project_id = "p", .status = "idle"}, std::nullopt});
    EXPECT_EQ(entry.cost_usd, c.cost) << c.data;
    EXPECT_EQ(entry.duration_ms, c.duration) << c.data;
  }
}

// The data is read without building its value; nesting and numbers that the full parse refuses
// still leave the row at zero, and nesting within the limit does not hide the members after it.
TEST(ResultRows, WhatTheFullParseRefusesCountsAsNothing) {
  // Exactly as many nested arrays as the parser allows, and below it one more.
  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string deeper = "[" + deep + "]";
  struct {
    std::string data;
    double cost;
    std::int64_t duration;
  } cases[] = {
      {R"({"x":)" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') +
           R"(,"cost_usd":0.5,"duration_ms":2})",
       0.5, 2},
      {R"({"cost_usd":0.5,"x":)" + deep + R"(,"duration_ms":2})", 0, 0},
      {R"({"cost_usd":0.5,"x":)" + deeper + "}", 0, 0},
      {R"({"cost_usd":0.5,"x":1e400})", 0, 0},
      {R"({"cost_usd":0.5,"x":{"cost_usd":2,"duration_ms":3},"duration_ms":4})", 0.5, 4},
      {R"({"cost_usd":-0.0,"duration_ms":-9223372036854775808})", 0, INT64_MIN},
      {R"({"cost_\u0075sd":0.75})", 0.75, 0},
      {R"(0.5)", 0, 0},
  };
  for (const auto& c : cases) {
    auto entry = entry_from_result_row(
        {1, "claude", c.data, {.id = "t", .project_id = "p", .status = "idle"}, std::nullopt});
    // Only the start is printed, since the nested rows can be very long.
    EXPECT_EQ(entry.cost_usd, c.cost) << c.data.substr(0, 80);
    EXPECT_EQ(entry.duration_ms, c.duration) << c.data.substr(0, 80);
  }
}

// The scan converts the numbers itself where that is exact; every one must be the full parse's
// value to the bit, on both sides of where that shortcut ends, and a whole duration likewise.
TEST(ResultRows, NumbersAreTheFullParsesToTheBit) {
  // Picked around the edges of exact conversion. 2^53 is 9007199254740992, and the next whole
  // number has no double of its own; 1e22 is the last power of ten that a double holds exactly.
  // Others lie at the smallest and largest doubles, at 18 and 19 digits, and at both ends of the
  // signed and unsigned 64-bit ranges.
  std::vector<std::string> numbers = {"0.1",
                                      "0.3",
                                      "-0.0",
                                      "0.006",
                                      "1.5",
                                      "2.5E+3",
                                      "2.5e-3",
                                      "1e22",
                                      "1e23",
                                      "1e-22",
                                      "1e-23",
                                      "9007199254740992.0",
                                      "9007199254740993.0",
                                      "900719925474099.3",
                                      "9007199254740993e-1",
                                      "1234567890123456e-22",
                                      "1234567890123456e6",
                                      "123456789012345678e-5",
                                      "0.0000000000000001",
                                      "0.00000000000000001",
                                      "1.7976931348623157e308",
                                      "4.9e-324",
                                      "5e-325",
                                      "1e0001",
                                      "1e400",
                                      "3.14159265358979323846",
                                      "0",
                                      "-0",
                                      "7",
                                      "-20",
                                      "123456789012345678",
                                      "999999999999999999",
                                      "1000000000000000000",
                                      "-999999999999999999",
                                      "9223372036854775807",
                                      "-9223372036854775808",
                                      "9223372036854775808",
                                      "-9223372036854775809",
                                      "18446744073709551615",
                                      "18446744073709551616"};
  // Decimals of 1 to 19 digits with the point anywhere, some with an exponent.
  std::mt19937_64 random(31);
  // The seed is fixed and the engine's sequence is set by the standard, so a failing number comes
  // back on the next run.
  for (int n = 0; n < 20'000; ++n) {
    // The first digit is never 0, because JSON allows no leading zeros. Up to 18 more follow.
    std::string digits = std::to_string(random() % 9 + 1);
    for (auto k = random() % 19; k > 0; --k) digits += static_cast<char>('0' + random() % 10);
    std::string number = random() % 4 == 0 ? "-" : "";
    // With the digits 123, point 0 gives 0.123, point 1 gives 1.23, and point 3 gives the whole
    // number 123 without a point.
    auto point = random() % (digits.size() + 1);
    if (point == 0) {
      number += "0." + digits;
    } else {
      number += digits.substr(0, point);
      if (point < digits.size()) number += "." + digits.substr(point);
    }
    // About one number in three gets an exponent from 0 to 29, positive or negative.
    if (random() % 3 == 0) {
      number += random() % 2 ? "e" : "E-";
      number += std::to_string(random() % 30);
    }
    numbers.push_back(number);
  }
  for (const auto& number : numbers) {
    // The same text serves as cost and as duration, so each number tests both conversions.
    const std::string data = R"({"cost_usd":)" + number + R"(,"duration_ms":)" + number + "}";
    // The full parse is the reference. When it refuses the text, as with 1e400, both expected
    // values stay zero.
    auto parsed = parse_json(data);
    double cost = 0;
    std::int64_t duration = 0;
    if (parsed) {
      const Json& value = (*parsed)["cost_usd"];
      cost = value.get<double>();
      // is_number_integer is also true for unsigned values, so those are excluded here and taken
      // below only if they fit in a signed 64-bit number.
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        duration = value.get<std::int64_t>();
      } else if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) {
        duration = static_cast<std::int64_t>(value.get<std::uint64_t>());
      }
    }
    auto entry = entry_from_result_row(
        {1, "claude", data, {.id = "t", .project_id = "p", .status = "idle"}, std::nullopt});
    // Compares bits because == calls -0.0 and 0.0 equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(entry.cost_usd), std::bit_cast<std::uint64_t>(cost))
        << number << " gave " << entry.cost_usd << " for " << cost;
    EXPECT_EQ(entry.duration_ms, duration) << number;
  }
}

// Rows of many threads whose ids are of every length around the eight-byte steps of their hash,
// or alike but for one byte: each row is counted in its own thread, with that thread's columns.
TEST(StoredThreads, EachRowReachesItsOwnThread) {
  // The empty id is a valid case of its own. In all there are 298 different ids: this one, 40 by
  // length, 57 with a single changed byte, and 200 short ones.
  std::vector<std::string> ids = {""};
  for (std::size_t n = 1; n <= 40; ++n) ids.push_back(std::string(n, 'a'));
  // Lengths just below, at and above one and two steps of eight bytes, with the differing byte in
  // every position.
  for (std::size_t n : {7u, 8u, 9u, 16u, 17u}) {
    for (std::size_t k = 0; k < n; ++k) {
      std::string id(n, 'a');
      id[k] = 'b';
      ids.push_back(id);
    }
  }
  for (int n = 0; n < 200; ++n) ids.push_back("th" + std::to_string(n));

  std::string sql = "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 0);";
  // Title and provider follow from the thread's index, so an entry that was given another thread's
  // columns shows up below.
  for (std::size_t t = 0; t < ids.size(); ++t) {
    sql +=
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
        "updated_at) VALUES ('" +
        ids[t] + "', 'p', 'T:" + ids[t] + "', '" + (t % 2 ? "codex" : "claude") +
        "', 'edit', '/p', 0, 0);";
  }
  // Three rounds over every thread, then runs of four rows of one thread.
  std::map<std::int64_t, std::size_t> thread_at;
  // Each row is one second older than the row before, which makes its time unique and lets
  // thread_at find the thread it belongs to.
  std::int64_t at = kNow;
  // The cost is the thread's index, a second mark of ownership that is independent of the time.
  auto add_row = [&](std::size_t t) {
    at -= 1000;
    thread_at[at] = t;
    sql += "INSERT INTO items (thread_id, kind, data, created_at) VALUES ('" + ids[t] +
           "', 'result', '{\"cost_usd\":" + std::to_string(t) + ",\"duration_ms\":7}', " +
           std::to_string(at) + ");";
  };
  // Here each row belongs to another thread than the row before it; the loop after this one
  // repeats a thread four times in a row. Together they cover lookups that change and lookups that
  // stay.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t t = 0; t < ids.size(); ++t) add_row(t);
  }
  for (std::size_t t = 0; t < ids.size(); t += 5) {
    for (int k = 0; k < 4; ++k) add_row(t);
  }

  TempFolder dir;
  auto db = db::prepare_database(dir.path());
  ASSERT_TRUE(db) << db.error();
  {
    auto conn = (*db)->lock();
    ASSERT_TRUE(conn);
    auto filled = (*conn)->exec(sql);
    ASSERT_TRUE(filled) << filled.error();
  }
  auto entries = local_usage_entries(**db);
  ASSERT_TRUE(entries) << entries.error();
  // With equal sizes and each time known, no row was dropped and none was invented.
  ASSERT_EQ(entries->size(), thread_at.size());
  for (const auto& entry : *entries) {
    // Must come before the lookup, as operator[] would add a missing time with thread 0.
    ASSERT_TRUE(thread_at.contains(entry.at)) << entry.at;
    const std::size_t t = thread_at[entry.at];
    EXPECT_EQ(entry.thread.id, ids[t]) << entry.at;
    EXPECT_EQ(entry.thread.title, "T:" + ids[t]);
    EXPECT_EQ(entry.agent, t % 2 ? "codex" : "claude") << ids[t];
    EXPECT_EQ(entry.cost_usd, static_cast<double>(t)) << ids[t];
  }
  // Keeps the threads with an odd index and checks again that the one-pass report agrees with the
  // two-step one.
  const Filter filter{.weeks = 1, .agent = "codex"};
  auto made = local_usage_report(**db, kNow, filter);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(dump(usage_report_json(*made)),
            dump(usage_report_json(usage_report(*entries, kNow, filter))));
}

TEST(RunTimes, AreReadLeniently) {
  // A missing zone means UTC, and an offset is subtracted: 10:20:30 at -02:30 is 150 minutes later
  // in UTC. Fractions are cut to milliseconds, so .999999 gives 999. Text after a complete date
  // part or after Z is ignored.
  struct {
    const char* text;
    // Empty means that the text is no time. The date needs three numeric parts and the clock an
    // hour and a minute. Seconds or offset hours that are present but unreadable refuse the whole
    // text, while unreadable offset minutes count as 0.
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-12-14T10:20:30.5+01:00", 1797240030500},
      {"2026-12-14T10:20Z", 1797243600000},
      {"2026-12-14T10:20:30", 1797243630000},
      {"2026-12-14T10:20:30ZZ", 1797243630000},
      {"2026-12-14T10:20:30-02:30", 1797243630000 + 150 * 60'000},
      {"2026-12-14T10:20:30+02", 1797243630000 - 120 * 60'000},
      {"2026-12-14T10:20:30+02:xx", 1797243630000 - 120 * 60'000},
      {"2026-12-14T10:20:30.999999", 1797243630999},
      {"2026-13-01T00:00:00Z", 1798761600000},  // month 13 is January of the next year
      {"2026-12-14-further-parts T10:20", 1797243600000},
      {"+2026-+12-14T10:20", 1797243600000},
      {"1969-12-31T23:59:59Z", -1000},
      {"2026-12-14", std::nullopt},
      {"2026-12T10:20", std::nullopt},
      {"2026-xx-14T10:20", std::nullopt},
      {"2026-12-14T10", std::nullopt},
      {"2026-12-14T10:xx", std::nullopt},
      {"2026-12-14T10:20:abc", std::nullopt},
      {"2026-12-14T10:20:30+xx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_run_time(c.text), c.ms) << c.text;
}

TEST(Runs, BecomeEntriesByTheirKeys) {
  // The last three are dropped: a date without a clock, a time that is a number, and an entry that
  // is no object. The first four stay, in order.
  auto runs = Json::parse(R"({"runs":[
    {"at":"2026-12-14T10:20Z","agent":"OpenAI CODEX cli","workItemId":"abcdefghij","costCents":1234,"durationMs":5,"project":"web","initiative":"UX","initiativeTitle":"Design"},
    {"at":"2026-12-14T10:20Z","id":"r1","workItemTitle":"","costCents":"1234","durationMs":1.5},
    {"at":"2026-12-14T10:20Z","id":"short"},
    {"at":"2026-12-14T10:20Z","agent":7},
    {"at":"2026-12-14"},
    {"at":5},
    "not a run"
  ]})");
  auto entries = entries_from_runs(runs);
  ASSERT_EQ(entries.size(), 4u);
  // The agent is found inside a longer name, whatever its case; a missing agent or one that is no
  // string becomes claude.
  EXPECT_EQ(entries[0].agent, "codex");
  EXPECT_EQ(entries[0].thread.id, "abcdefghij");
  EXPECT_EQ(entries[0].thread.title, "Design");
  // 1234 cents are 12.34 dollars. The second run has its cents in quotes and a fractional
  // duration, so both count as 0.
  EXPECT_EQ(entries[0].cost_usd, 12.34);
  EXPECT_EQ(entries[0].duration_ms, 5);
  EXPECT_EQ(entries[0].thread.tag, "UX");
  EXPECT_EQ(entries[0].thread.status, "idle");
  EXPECT_EQ(entries[1].agent, "claude");
  // A work item title that is present but empty is kept; the names made from an id apply only when
  // there is no title.
  EXPECT_EQ(entries[1].thread.title, "");
  EXPECT_EQ(entries[1].cost_usd, 0);
  EXPECT_EQ(entries[1].duration_ms, 0);
  EXPECT_EQ(entries[2].thread.title, "Piece short");
  EXPECT_EQ(entries[3].thread.title, "A run");
  EXPECT_EQ(entries[3].agent, "claude");
  Json piece = {{"at", "2026-12-14T10:20Z"}, {"workItemId", "abcdefghij"}};
  // An id in a made-up title is cut to eight characters, while the thread keeps the full id, as
  // the first run shows.
  EXPECT_EQ(entry_from_run(piece)->thread.title, "Piece abcdefgh");

  // The bare list is read like the object around it. Other shapes give no entries and no error.
  EXPECT_EQ(entries_from_runs(runs["runs"]).size(), 4u);
  EXPECT_TRUE(entries_from_runs(Json{{"runs", Json::object()}}).empty());
  EXPECT_TRUE(entries_from_runs(Json{{"other", Json::array()}}).empty());
  EXPECT_TRUE(entries_from_runs(Json("text")).empty());
}

TEST(Runs, TheRequestReachesBackAtLeastTwoFullWeeks) {
  // Counts back from Monday 2026-12-14, the start of the week of kNow. Eight weeks before it is
  // 2026-10-19. The number of weeks is held between 2 and 52, so 0 and 1 reach back as far as 2,
  // and 60 stops at 2025-12-15.
  struct {
    std::uint64_t weeks;
    const char* since;
  } cases[] = {{8, "2026-10-19T00:00:00Z"}, {0, "2026-11-30T00:00:00Z"},
               {1, "2026-11-30T00:00:00Z"}, {2, "2026-11-30T00:00:00Z"},
               {3, "2026-11-23T00:00:00Z"}, {60, "2025-12-15T00:00:00Z"}};
  for (auto c : cases) EXPECT_EQ(runs_since(kNow, c.weeks), c.since) << c.weeks;
  // On Monday just after midnight the seven days before begin 13 days back, in the week before
  // the last.
  constexpr std::int64_t kMondayMorning = 1797206400000 + 1000;
  EXPECT_EQ(runs_since(kMondayMorning, 1), "2026-11-30T00:00:00Z");
}

class WorkspaceRuns : public ::testing::Test {
 protected:
  // Each test gets the workspace acme. The members exist before this body runs, so cloud can take
  // the answer here.
  WorkspaceRuns() {
    cloud.on("GET", "/v1/workspaces/layout",
             Reply::json(Json::array({Json{{"slug", "acme"}, {"projects", Json::array()}}})));
  }
  FakeCloud cloud;
  CloudEnv env{cloud, {"PELKO_LICENSE_KEY=key-1", "PELKO_DESKTOP_MCP_TOKEN=mcp-1"}};
};

TEST_F(WorkspaceRuns, TheReportMatchesItsGoldenFormAndAsksForTheRightSpan) {
  cloud.on_tool("list_runs",
                Reply::mcp_result(Json::parse(testing::read_text(
                    std::filesystem::path(PELKO_FIXTURES) / "sources" / "list_runs.json"))));
  int reads = 0;
  // The clock is passed in as a function, so the test can fix the time and count how often it is
  // read.
  auto report = workspace_usage_report({.weeks = 4, .project = "web", .tz_offset_min = 60}, [&] {
    ++reads;
    return kNow;
  });
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(dump(*report), golden("usage_workspace.json"));
  EXPECT_EQ(reads, 2);
  auto calls = cloud.tool_calls("list_runs");
  ASSERT_EQ(calls.size(), 1u);
  // Four weeks before Monday 2026-12-14 is 2026-11-16. The offset of 60 minutes does not move the
  // start that is asked for.
  EXPECT_EQ(dump(calls[0].json()["params"]["arguments"]),
            R"({"project":"web","since":"2026-11-16T00:00:00Z","workspace":"acme"})");
}

TEST_F(WorkspaceRuns, NoProjectSendsNoProjectAndFailuresPassUnchanged) {
  cloud.on_tool("list_runs", Reply::mcp_result(Json{{"runs", Json::array()}}));
  auto empty = workspace_usage_report({.weeks = 1}, [] { return kNow; });
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->at("turns_now"), 0);
  auto calls = cloud.tool_calls("list_runs");
  ASSERT_EQ(calls.size(), 1u);
  // Without a project the argument is left out altogether, not sent as null or as empty text.
  EXPECT_FALSE(calls[0].json()["params"]["arguments"].contains("project"));

  cloud.on_tool("list_runs", Reply::mcp_text("the runs are resting", true));
  auto refused = workspace_usage_report({.weeks = 1}, [] { return kNow; });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("the runs are resting"), std::string::npos) << refused.error();

  // Removes the key and the token, so this must be the last step: the calls above need both.
  env.write_lines({"PELKO_CLOUD_URL=" + cloud.base_url()});
  auto signed_out = workspace_usage_report({.weeks = 1}, [] { return kNow; });
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Sign in to Pelko first.");
}

}  // namespace
}  // namespace pelko::sources
