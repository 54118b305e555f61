/*
 * Sets up a store holding project p1 and gives schedule tests two ways in and two ways out. Tests
 * build an Input with input() for the commands, or write a row with put(), which skips the
 * commands' checks and so can store a past date or an odd flag. They then read one row with row()
 * or the whole table with table().
 */
#pragma once
// A prepared database with one project and helpers to read schedule rows as they are stored.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db_fixture.h"
#include "schedules/schedules.h"

namespace pelko::schedules::testing {

using db::testing::StoreTest;

struct Row {
  std::string input;
  std::int64_t enabled = 0;
  std::int64_t next_at = 0;
  std::optional<std::string> last_thread;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_at;
};

class ScheduleTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Inputs from input() and rows from put() name p1, so this row must exist before either is
    // used.
    sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'app', '/srv/app', 1)");
  }

  static Input input(std::int64_t next_at, std::string repeat = "daily") {
    return Input{"Nightly", "p1", "Check the build", "claude", "edit", next_at, std::move(repeat)};
  }

  // Stores a schedule row directly, as the loop would find it.
  void put(const std::string& id, std::int64_t next_at, const std::string& repeat, int enabled = 1,
           const std::string& prompt = "go") {
    Input in{"n-" + id, "p1", prompt, "claude", "edit", next_at, repeat};
    auto c = db_->lock();
    ASSERT_TRUE(c);
    auto s = (*c)->prepare(
        "INSERT INTO schedules (id, project_id, input, enabled, next_at) VALUES (?1, ?2, ?3, ?4, "
        "?5)");
    ASSERT_TRUE(s) << s.error();
    // The due time goes in twice, inside the input JSON and in its own column, and both start out
    // equal.
    s->bind(1, id).bind(2, "p1").bind(3, input_json_text(in)).bind(4, enabled).bind(5, next_at);
    ASSERT_TRUE(s->run());
  }

  std::optional<Row> row(const std::string& id) {
    auto c = db_->lock();
    auto s = (*c)->prepare(
        "SELECT input, enabled, next_at, last_thread, last_error, last_at FROM schedules WHERE id "
        "= ?1");
    s->bind(1, id);
    if (!*s->step()) return std::nullopt;
    Row r;
    r.input = *s->text(0);
    r.enabled = *s->integer(1);
    r.next_at = *s->integer(2);
    r.last_thread = *s->optional_text(3);
    r.last_error = *s->optional_text(4);
    // A NULL last_at stays nullopt; the type is tested first because integer() is read here as a
    // plain number.
    if (s->column_type(5) != SQLITE_NULL) r.last_at = *s->integer(5);
    return r;
  }

  // The whole table as text, to show that a failed command changed nothing.
  std::string table() {
    auto c = db_->lock();
    // An aggregate without GROUP BY yields one row even for an empty table, and the outer coalesce
    // turns its NULL into an empty text.
    auto s = (*c)->prepare(
        "SELECT coalesce(group_concat(id || '|' || input || '|' || enabled || '|' || next_at || "
        "'|' || coalesce(last_thread, '-') || '|' || coalesce(last_error, '-') || '|' || "
        "coalesce(last_at, '-'), char(10)), '') FROM (SELECT * FROM schedules ORDER BY id)");
    EXPECT_TRUE(*s->step());
    return *s->text(0);
  }
};

}  // namespace pelko::schedules::testing
