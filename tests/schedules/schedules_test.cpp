/*
 * Tests schedules from JSON text to stored row and back. The ScheduleInput tests need no database:
 * they cover reading an input, writing it in compact form, the JSON of a whole schedule and the
 * repeat words. The ScheduleCommands tests run create, list, enable and delete against the
 * fixture's store, seeding rows with put and checking storage with row and table. A due time is
 * kept both in the input JSON and in the next_at column, and the column is what a list shows.
 * create_schedule is handed the current time, which lets its limits be tested to the millisecond,
 * while schedule_create reads the clock.
 */
#include "schedules/schedules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/project_commands.h"
#include "platform/clock.h"
#include "schedules/schedule_fixture.h"

namespace pelko::schedules::testing {
namespace {

// A due time of 5 is long past, yet this text reads well: input_from_text checks shape and types,
// and create_schedule checks the values.
constexpr const char* kValid =
    R"({"name":"N","project_id":"p1","prompt":"P","provider":"codex","access":"read","next_at":5,"repeat":"once"})";

// Collects keys in the object's own iteration order, so comparing the result also compares the
// order of the fields.
std::vector<std::string> keys_of(const OJson& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(ScheduleInput, ReadsObjectsAndArrays) {
  Input want{"N", "p1", "P", "codex", "read", 5, "once"};
  EXPECT_EQ(*input_from_text(kValid), want);
  EXPECT_EQ(
      *input_from_text(
          R"({"repeat":"once","extra":[1,2],"next_at":5,"access":"read","provider":"codex","prompt":"P","project_id":"p1","name":"N"})"),
      want)
      << "key order does not matter and other keys are ignored";
  // The array form has no keys, so position alone decides the field: name, project_id, prompt,
  // provider, access, next_at, repeat.
  EXPECT_EQ(*input_from_text(R"(["N","p1","P","codex","read",5,"once"])"), want);
  // The lowest 64-bit value must survive reading unchanged, as range limits on dates are not the
  // reader's concern.
  EXPECT_EQ(
      input_from_text(
          R"({"name":"N","project_id":"p1","prompt":"P","provider":"codex","access":"read","next_at":-9223372036854775808,"repeat":"once"})")
          ->next_at,
      INT64_MIN);
}

// Pins the exact sentence for each refusal. Of several missing fields the first in declared order
// is named: an object with only a name reports project_id. The integer 9223372036854775808 is one
// above the 64-bit maximum, so it is an invalid value, not an invalid type. The deeply nested case
// shows that an ignored key is still parsed and still counts towards the depth limit.
TEST(ScheduleInput, RefusesWithTheReadersSentence) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":1,"repeat":"r"})",
       "missing field `name`"},
      {R"({"name":"N","project_id":"p1","prompt":"P","provider":"c","access":"a","repeat":"r"})",
       "missing field `next_at`"},
      {R"({"name":"N"})", "missing field `project_id`"},
      {R"({"name":"N","name":"M","project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":1,"repeat":"r"})",
       "duplicate field `name`"},
      {R"({"name":1,"project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":1,"repeat":"r"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"N","project_id":null,"prompt":"P","provider":"c","access":"a","next_at":1,"repeat":"r"})",
       "invalid type: null, expected a string"},
      {R"({"name":"N","project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":"1","repeat":"r"})",
       "invalid type: string \"1\", expected i64"},
      {R"({"name":"N","project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":1.5,"repeat":"r"})",
       "invalid type: floating point `1.5`, expected i64"},
      // A whole number written as a float is named as the other commands' readers name it.
      {R"({"name":"N","project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":1000.0,"repeat":"r"})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"name":"N","project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":9223372036854775808,"repeat":"r"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"N","project_id":"p1","prompt":"P","provider":"c","access":"a","next_at":1,"repeat":true})",
       "invalid type: boolean `true`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct Input"},
      {R"(null)", "invalid type: null, expected struct Input"},
      {R"(["N","p1"])", "invalid length 2, expected struct Input with 7 elements"},
      {R"(["N","p1","P","codex","read","5","once"])", "invalid type: string \"5\", expected i64"},
      // A valid input but for an ignored member nested far too deep.
      {R"({"name":"N","project_id":"p1","prompt":"P","provider":"codex","access":"read",)"
       R"("next_at":5,"repeat":"once","extra":)" +
           std::string(100'000, '[') + std::string(100'000, ']') + "}",
       kJsonTooDeep},
  };
  for (const auto& c : cases) {
    auto r = input_from_text(c.text);
    // ASSERT ends the test here if a bad text was accepted, because the next line reads an error
    // that would not exist.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ScheduleInput, StoredTextIsCompactInFieldOrder) {
  // The quotes and the line break have to be escaped in the stored text, and the 13-digit time
  // must stay a plain integer.
  Input in{"a \"b\"", "p1", "line\nnext", "claude", "full", 1700000000000, "weekly"};
  EXPECT_EQ(
      input_json_text(in),
      R"({"name":"a \"b\"","project_id":"p1","prompt":"line\nnext","provider":"claude","access":"full","next_at":1700000000000,"repeat":"weekly"})");
  // Reading the stored text back must give an equal Input, since the list rebuilds schedules from
  // it.
  EXPECT_EQ(*input_from_text(input_json_text(in)), in);
}

TEST(ScheduleInput, ScheduleJsonKeepsDeclaredOrder) {
  // The inner braces fill the Input part; after it come id, enabled, last_thread, last_error and
  // last_at. The JSON order differs from this: id moves to the front, ahead of the input's fields.
  // An empty optional is written as null rather than left out.
  Schedule s{{"N", "p1", "P", "codex", "read", 7, "once"}, "s1", true, std::nullopt, "why", 3};
  OJson o = serialize_schedule(s);
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"id", "name", "project_id", "prompt", "provider",
                                                  "access", "next_at", "repeat", "enabled",
                                                  "last_thread", "last_error", "last_at"}));
  EXPECT_EQ(
      dump(o),
      R"({"id":"s1","name":"N","project_id":"p1","prompt":"P","provider":"codex","access":"read","next_at":7,"repeat":"once","enabled":true,"last_thread":null,"last_error":"why","last_at":3})");
}

TEST(ScheduleInput, RepeatKindsAreExact) {
  // Two layers are told apart here: the outer result says the word is valid, and the empty
  // optional inside says there is no interval to repeat after.
  EXPECT_EQ(*parse_repeat("once"), std::nullopt);
  // Intervals are in milliseconds: 60 * 60 * 1000 = 3,600,000 for an hour, 24 times that for a day
  // and 7 days, 604,800,000, for a week.
  EXPECT_EQ(*parse_repeat("hourly"), std::optional<std::int64_t>(3'600'000));
  EXPECT_EQ(*parse_repeat("daily"), std::optional<std::int64_t>(86'400'000));
  EXPECT_EQ(*parse_repeat("weekly"), std::optional<std::int64_t>(604'800'000));
  // Nothing is trimmed or lowercased first, so a trailing space or a capital is refused just like
  // an unknown word.
  for (const char* bad : {"Hourly", "DAILY", "daily ", "", "monthly", "Once"}) {
    auto r = parse_repeat(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Choose once, hourly, daily or weekly.") << bad;
  }
}

class ScheduleCommands : public ScheduleTest {};

// The checks run in a fixed order: name and prompt, date, repeat, access, provider, project. Cases
// that break two neighbouring checks prove the order, because only the earlier one's sentence may
// come back.
TEST_F(ScheduleCommands, CreateChecksInOrderAndStoresNothingOnFailure) {
  const std::int64_t now = 1'700'000'000'000;
  // Starts from an input that passes every check, so whatever the change breaks is the sole cause
  // of the refusal.
  auto with = [&](auto change) {
    Input in = input(now + 1000);
    change(in);
    return in;
  };
  struct Case {
    const char* what;
    Input in;
    const char* error;
  } cases[] = {
      {"blank name", with([](Input& i) { i.name = " \t\u00a0\u3000"; }),
       "Give the schedule a name and a prompt."},
      {"blank prompt", with([](Input& i) { i.prompt = "\n\n"; }),
       "Give the schedule a name and a prompt."},
      {"blank name wins over a past date and more", with([&](Input& i) {
         // Four fields are wrong at once, and the blank name is still the one reported.
         i.name = "";
         i.next_at = now - 1;
         i.repeat = "x";
         i.provider = "x";
       }),
       "Give the schedule a name and a prompt."},
      {"due now", with([&](Input& i) { i.next_at = now; }), "Choose a date in the future."},
      {"past", with([&](Input& i) { i.next_at = INT64_MIN; }), "Choose a date in the future."},
      {"beyond the last date", with([](Input& i) { i.next_at = 8'640'000'000'000'001; }),
       "Choose a date in the future."},
      {"date wins over repeat", with([&](Input& i) {
         i.next_at = now;
         i.repeat = "Hourly";
       }),
       "Choose a date in the future."},
      {"capitalised repeat", with([](Input& i) { i.repeat = "Hourly"; }),
       "Choose once, hourly, daily or weekly."},
      {"repeat wins over access", with([](Input& i) {
         i.repeat = "DAILY";
         i.access = "root";
       }),
       "Choose once, hourly, daily or weekly."},
      {"access", with([](Input& i) { i.access = "Edit"; }), "Unknown access level."},
      {"access wins over provider", with([](Input& i) {
         i.access = "";
         i.provider = "gpt";
       }),
       "Unknown access level."},
      {"capitalised provider", with([](Input& i) { i.provider = "Claude"; }),
       "Choose Claude Code or Codex."},
      {"provider wins over project", with([](Input& i) {
         i.provider = "codex ";
         i.project_id = "nope";
       }),
       "Choose Claude Code or Codex."},
      {"unknown project", with([](Input& i) { i.project_id = "nope"; }),
       "This project no longer exists."},
  };
  for (const auto& c : cases) {
    auto r = create_schedule(*db_, c.in, now);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // One look after the loop covers all cases: a row left behind by any of them would show up here.
  EXPECT_EQ(table(), "");
}

TEST_F(ScheduleCommands, CreateTrimsAndStoresTheInput) {
  const std::int64_t now = 1'700'000'000'000;
  Input in = input(now + 1, "hourly");
  // An em space and a line break around the name are trimmed as well as plain spaces, while the
  // tab inside the prompt stays.
  in.name = "\u2003 Morning run \n";
  in.prompt = "  Run the tests\tand report.  ";
  auto s = create_schedule(*db_, in, now);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "Morning run");
  EXPECT_EQ(s->prompt, "Run the tests\tand report.");
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->next_at, now + 1);
  // A new schedule has not run, so all three last_ fields must be empty; the condition is false
  // only then.
  EXPECT_FALSE(s->last_thread || s->last_error || s->last_at);
  EXPECT_EQ(s->id.size(), 36u);

  auto stored = row(s->id);
  ASSERT_TRUE(stored);
  // The trimmed words are what gets stored, not the text as it was passed in.
  EXPECT_EQ(
      stored->input,
      R"({"name":"Morning run","project_id":"p1","prompt":"Run the tests\tand report.","provider":"claude","access":"edit","next_at":1700000000001,"repeat":"hourly"})");
  EXPECT_EQ(stored->enabled, 1);
  EXPECT_EQ(stored->next_at, now + 1);

  // The latest allowed date, and every repeat kind, provider and access level.
  Input last = input(8'640'000'000'000'000, "once");
  last.provider = "codex";
  last.access = "full";
  auto far = create_schedule(*db_, last, now);
  ASSERT_TRUE(far) << far.error();

  OJson listed = *schedules_list(*db_);
  ASSERT_EQ(listed.size(), 2u);
  // The list is rebuilt from the stored rows, so equality shows that create returns what a later
  // list will show. The first schedule is due at now + 1 and therefore comes before the far one.
  EXPECT_EQ(listed[0], serialize_schedule(*s));
  EXPECT_EQ(listed[1], serialize_schedule(*far));
}

TEST_F(ScheduleCommands, CommandCreateUsesTheClock) {
  // The command reads the clock after this argument is worked out, so one millisecond back is
  // already past.
  auto past = schedule_create(*db_, input(now_millis() - 1));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "Choose a date in the future.");
  // A minute ahead leaves room for a slow run; a margin of a few milliseconds could pass before
  // the command checks it.
  auto made = schedule_create(*db_, input(now_millis() + 60'000));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["enabled"], true);
  EXPECT_TRUE((*made)["last_at"].is_null());
}

TEST_F(ScheduleCommands, ListOrdersByDueTimeThenId) {
  // With no rows the result is an empty array, not null.
  EXPECT_EQ(*schedules_list(*db_), OJson::array());
  // b is stored before a with the same due time, so a list in insertion order would fail. The
  // result must be c at 50, then a and b, both at 100, by id. The disabled a is listed like the
  // others.
  put("b", 100, "daily");
  put("a", 100, "once", 0);
  put("c", 50, "weekly", 7);
  OJson listed = *schedules_list(*db_);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "c");
  EXPECT_EQ(listed[0]["enabled"], true) << "any non-zero flag is on";
  EXPECT_EQ(listed[1]["id"], "a");
  EXPECT_EQ(listed[1]["enabled"], false);
  EXPECT_EQ(listed[2]["id"], "b");
}

TEST_F(ScheduleCommands, ListShowsTheCurrentDueTimeNotTheFirst) {
  put("s", 100, "daily");
  // Changes the columns alone; the input JSON keeps the first due time of 100, as the last line
  // checks.
  sql("UPDATE schedules SET next_at = 999, last_at = 5, last_thread = 't', last_error = 'e'");
  OJson s = (*schedules_list(*db_))[0];
  EXPECT_EQ(s["next_at"], 999);
  EXPECT_EQ(s["last_at"], 5);
  EXPECT_EQ(s["last_thread"], "t");
  EXPECT_EQ(s["last_error"], "e");
  EXPECT_EQ(input_from_text(row("s")->input)->next_at, 100);
}

// One bad row fails the whole list even though the row good is readable, so a caller gets an error
// instead of a shortened list. The index in each sentence counts the list query's columns from 0:
// input is 1, enabled 2 and last_at 6.
TEST_F(ScheduleCommands, ListFailsAsAWholeOnAnUnreadableRow) {
  put("good", 1, "daily");
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"INSERT INTO schedules (id, project_id, input, enabled, next_at) VALUES ('bad', 'p1', "
       "'{\"name\":\"x\"}', 1, 2)",
       "Conversion error from type Text at index: 1, missing field `project_id`"},
      {"INSERT INTO schedules (id, project_id, input, enabled, next_at) VALUES ('bad', 'p1', "
       "'not json', 1, 2)",
       nullptr},
      {"INSERT INTO schedules (id, project_id, input, enabled, next_at) SELECT 'bad', 'p1', "
       "input, 'yes', 2 FROM schedules",
       "Invalid column type Text at index: 2, name: enabled (expected Integer)"},
      {"INSERT INTO schedules (id, project_id, input, enabled, next_at, last_at) SELECT 'bad', "
       "'p1', input, 1, 2, 'soon' FROM schedules",
       "Invalid column type Text at index: 6, name: last_at (expected Integer)"},
  };
  for (const auto& c : cases) {
    // Must come before the insert: it frees the id, and it leaves good as the only row, so the
    // cases that insert by SELECT from schedules add exactly one row.
    sql("DELETE FROM schedules WHERE id = 'bad'");
    sql(c.sql);
    auto listed = schedules_list(*db_);
    ASSERT_FALSE(listed) << c.sql;
    // For text that is not JSON the parser's wording is not pinned; just the start of the sentence
    // is checked below.
    if (c.error) {
      EXPECT_EQ(listed.error(), c.error);
    }
    EXPECT_TRUE(listed.error().starts_with("Conversion error") ||
                listed.error().starts_with("Invalid column type"))
        << listed.error();
  }
}

TEST_F(ScheduleCommands, EnableAndDelete) {
  put("s", 100, "daily");
  // Fills in the last run's fields so that the comparison below would notice if switching the flag
  // cleared them.
  sql("UPDATE schedules SET last_error = 'old', last_at = 4");
  std::string before = table();

  ASSERT_TRUE(schedule_enable(*db_, "s", false)->is_null());
  EXPECT_EQ(row("s")->enabled, 0);
  ASSERT_TRUE(schedule_enable(*db_, "s", false)) << "the same value again is no failure";
  ASSERT_TRUE(schedule_enable(*db_, "s", true));
  EXPECT_EQ(table(), before) << "only the flag changes";

  // Ids are matched by exact case, so S does not find s.
  auto missing = schedule_enable(*db_, "S", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This schedule no longer exists.");

  // Deleting is repeatable: the second round finds no row and still answers null. Enabling a
  // missing schedule, by contrast, is an error.
  for (int i = 0; i < 2; ++i) {
    auto deleted = schedule_delete(*db_, "s");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(deleted->is_null());
  }
  EXPECT_FALSE(row("s"));
  auto after = schedule_enable(*db_, "s", true);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "This schedule no longer exists.");
}

TEST_F(ScheduleCommands, RemovingTheProjectRemovesItsSchedules) {
  sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p2', 'other', '/srv/o', 1)");
  put("mine", 100, "daily");
  put("theirs", 100, "daily");
  // put stores p1 for every row, so this one is moved by its column. Its input JSON still names
  // p1, and its survival shows that the column decides which schedules go with a project.
  sql("UPDATE schedules SET project_id = 'p2' WHERE id = 'theirs'");
  ASSERT_TRUE(db::project_remove(*db_, "p1", [](std::string_view) {}));
  OJson listed = *schedules_list(*db_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "theirs");
}

TEST_F(ScheduleCommands, PoisonedLockIsReported) {
  put("s", 100, "daily");
  try {
    // The guard is destroyed while the exception unwinds, and that is what marks the lock as
    // poisoned for everyone who locks it later.
    auto guard = db_->lock();
    throw std::runtime_error("a task failed");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(schedules_list(*db_).error(), poisoned);
  EXPECT_EQ(schedule_enable(*db_, "s", false).error(), poisoned);
  EXPECT_EQ(schedule_delete(*db_, "s").error(), poisoned);
  // Due at 10 with the time given as 1, the input passes each check ahead of the project check,
  // which is the first to need the store.
  EXPECT_EQ(create_schedule(*db_, input(10), 1).error(), "This project no longer exists.")
      << "the project check reads through the store";
}

}  // namespace
}  // namespace pelko::schedules::testing
