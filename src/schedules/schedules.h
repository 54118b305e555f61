#pragma once
// Schedules: a message sent to a new thread of a project at a chosen time, once or repeating.
// The records, their JSON forms, the store operations and the four commands of the web UI.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::schedules {

using db::Result;

// clang-format off
inline constexpr const char* kNeedNameAndPrompt = "Give the schedule a name and a prompt.";
inline constexpr const char* kFutureDate = "Choose a date in the future.";
inline constexpr const char* kChooseRepeat = "Choose once, hourly, daily or weekly.";
inline constexpr const char* kChooseProvider = "Choose Claude Code or Codex.";
inline constexpr const char* kScheduleGone = "This schedule no longer exists.";
inline constexpr const char* kLaunchInterrupted = "Launch interrupted before its outcome was saved.";
// clang-format on

// The latest first due time a schedule may have (the largest date JavaScript can hold).
inline constexpr std::int64_t kLatestDueTime = 8'640'000'000'000'000;

inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kWeekMs = 604'800'000;

// What the person fills in. Stored as JSON text in this field order and never rewritten.
struct Input {
  std::string name;
  std::string project_id;
  std::string prompt;
  std::string provider;
  std::string access;
  std::int64_t next_at = 0;
  std::string repeat;

  bool operator==(const Input&) const = default;
};

// One row of table `schedules` with its decoded input; `next_at` is the current due time.
struct Schedule : Input {
  std::string id;
  bool enabled = false;
  std::optional<std::string> last_thread;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_at;

  bool operator==(const Schedule&) const = default;
};

// The column `input`: the input's JSON text, read into the record's input.
db::Result<void> read_input_column(const db::Statement& row, int col, Schedule& out);
void bind_input_column(db::Statement& stmt, int index, const Schedule& in);
// The input's keys, written into the record's JSON form.
void write_input_keys(OJson& object, std::string_view key, const Schedule& in);

}  // namespace pelko::schedules

namespace pelko::db {

template <>
struct RecordTable<schedules::Schedule> {
  using Schedule = schedules::Schedule;
  using F = FieldsOf<Schedule>;
  static constexpr const char* table = "schedules";
  // The input column comes before the current due time, which replaces the input's first one.
  static constexpr std::array fields = {
      F::of<&Schedule::id>("id"),
      Field<Schedule>{"input", schedules::read_input_column, schedules::bind_input_column,
                      schedules::write_input_keys},
      F::of<&Schedule::enabled>("enabled"),
      F::column<&Schedule::next_at>("next_at"),
      F::of<&Schedule::last_thread>("last_thread"),
      F::of<&Schedule::last_error>("last_error"),
      F::of<&Schedule::last_at>("last_at"),
  };
};

}  // namespace pelko::db

namespace pelko::schedules {

// Reads an `Input` from a parsed value: an object with all seven keys (others ignored), or an array
// of the seven values in field order. Fails with the reader's sentence ("missing field `name`",
// ...).
Result<Input> input_from_json(const Json& value);
// The same from JSON text, which also refuses a key given twice ("duplicate field `name`").
Result<Input> input_from_text(std::string_view text);
// The compact JSON text that is stored in column `input`.
std::string input_json_text(const Input& input);

OJson serialize_schedule(const Schedule& s);
// The same, so that `OJson j = schedule;` and a list of schedules convert.
inline void to_json(OJson& out, const Schedule& s) {
  out = serialize_schedule(s);
}

// The step of a repeat kind in milliseconds; none for "once".
Result<std::optional<std::int64_t>> parse_repeat(std::string_view repeat);

// Store operations; each statement takes the Database lock for itself.
Result<std::vector<Schedule>> list_schedules(db::Database& db);
Result<Schedule> create_schedule(db::Database& db, Input input, std::int64_t now);
Result<void> insert_schedule(db::Database& db, std::string_view id, const Input& input);
Result<void> set_schedule_enabled(db::Database& db, std::string_view id, bool enabled);
Result<void> delete_schedule(db::Database& db, std::string_view id);

// Commands: JSON results (null for none) or one sentence.
Result<OJson> schedules_list(db::Database& db);
Result<OJson> schedule_create(db::Database& db, const Input& input);
Result<OJson> schedule_enable(db::Database& db, std::string_view id, bool enabled);
Result<OJson> schedule_delete(db::Database& db, std::string_view id);

}  // namespace pelko::schedules
