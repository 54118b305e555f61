/*
 * Keeps schedules in the database and turns them to and from JSON. What the person filled in is
 * stored whole as JSON text in the column `input`, while the project and the due time also have
 * columns of their own. Reading a row decodes that text first and then lays the current due time
 * over it. The command functions at the end wrap the store operations and turn their results into
 * JSON.
 */
#include "schedules/schedules.h"

#include <array>

#include <fmt/format.h>

#include "db/input_fields.h"
#include "db/query.h"
#include "db/store.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::schedules {

namespace {

using db::Statement;

// The input's keys, in the order of its stored JSON text and of its array form.
using K = db::fields::KeysOf<Input>;
// The order matters for data already written: an array is read by position, so its third value is
// the prompt, and moving a key here would change what such an array means.
constexpr auto kInputKeys = db::fields::every_key_required(
    std::array{PELKO_INPUT_KEYS(name, project_id, prompt, provider, access, next_at, repeat)});

// For commands that have nothing to answer: success becomes JSON null and an error passes through.
Result<OJson> null_or_error(Result<void> r) {
  if (!r) return std::unexpected(r.error());
  return OJson(nullptr);
}

}  // namespace

Result<Input> input_from_json(const Json& value) {
  if (value.is_array()) return db::fields::read_array(value, "Input", kInputKeys);
  return db::fields::read_object(value, "Input", kInputKeys);
}

Result<Input> input_from_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::unexpected(value.error());
  return input_from_json(*value);
}

std::string input_json_text(const Input& input) {
  OJson o = OJson::object();
  db::fields::write_keys(o, kInputKeys, input);
  return dump(o);
}

// Only the `Input` part of `out` is assigned, so the id read before it stays. If the text says
// next_at 1000 and the row's own column says 5000, this sets 1000 and the later column replaces it
// with 5000.
db::Result<void> read_input_column(const db::Statement& row, int col, Schedule& out) {
  auto text = row.text(col);
  if (!text) return std::unexpected(text.error());
  auto input = input_from_text(*text);
  if (!input) {
    return std::unexpected(
        fmt::format("Conversion error from type Text at index: {}, {}", col, input.error()));
  }
  static_cast<Input&>(out) = std::move(*input);
  return {};
}

// The record is passed as its `Input` base, so the id, the enabled mark and the last_ fields stay
// out of the text.
void bind_input_column(db::Statement& stmt, int index, const Schedule& in) {
  stmt.bind(index, input_json_text(in));
}

// The key's name is ignored because the input's keys go straight into the record's object, not
// into a nested "input".
void write_input_keys(OJson& object, std::string_view, const Schedule& in) {
  db::fields::write_keys(object, kInputKeys, static_cast<const Input&>(in));
}

OJson serialize_schedule(const Schedule& s) {
  return db::record_json(s);
}

// There are two levels to test: an error means an unknown kind, while a success holding an empty
// optional means "once". A caller that tests only the outer level cannot tell "once" from a
// repeating kind.
Result<std::optional<std::int64_t>> parse_repeat(std::string_view repeat) {
  if (repeat == "once") return std::optional<std::int64_t>();
  if (repeat == "hourly") return kHourMs;
  if (repeat == "daily") return kDayMs;
  if (repeat == "weekly") return kWeekMs;
  return std::unexpected(std::string(kChooseRepeat));
}

// `run_due_schedules` launches in this order, so the earliest due comes first; the id settles
// ties.
Result<std::vector<Schedule>> list_schedules(db::Database& db) {
  return db::query_list(
      db, fmt::format("SELECT {} FROM schedules ORDER BY next_at, id", db::select_list<Schedule>()),
      db::no_params, db::read_row<Schedule>);
}

// The checks run in order and the first that fails is the answer; nothing is written before all
// have passed. The trimmed name and prompt are what gets stored.
Result<Schedule> create_schedule(db::Database& db, Input input, std::int64_t now) {
  input.name = std::string(text::trim(input.name));
  input.prompt = std::string(text::trim(input.prompt));
  if (input.name.empty() || input.prompt.empty()) {
    return std::unexpected(std::string(kNeedNameAndPrompt));
  }
  // The due time must be later than `now`: with now at 1000, 1000 is refused and 1001 is accepted.
  // kLatestDueTime itself is still allowed.
  if (input.next_at <= now || input.next_at > kLatestDueTime) {
    return std::unexpected(std::string(kFutureDate));
  }
  if (auto r = parse_repeat(input.repeat); !r) return std::unexpected(r.error());
  if (auto r = db::parse_access_level(input.access); !r) return std::unexpected(r.error());
  if (input.provider != "claude" && input.provider != "codex") {
    return std::unexpected(std::string(kChooseProvider));
  }
  if (auto p = db::load_project(db, input.project_id); !p) return std::unexpected(p.error());

  Schedule s;
  s.id = new_uuid_v4();
  // The insert reads `input`, so it has to come before the move below.
  if (auto r = insert_schedule(db, s.id, input); !r) return std::unexpected(r.error());
  static_cast<Input&>(s) = std::move(input);
  // Matches the 1 that the insert writes for `enabled`, so the answer agrees with the stored row
  // without reading it back.
  s.enabled = true;
  return s;
}

// The due time goes in twice. Claiming a run moves only the column forward, and the JSON text
// keeps the first due time.
Result<void> insert_schedule(db::Database& db, std::string_view id, const Input& input) {
  return db::drop_count(db::execute(
      db,
      "INSERT INTO schedules(id, project_id, input, enabled, next_at) VALUES (?1, ?2, ?3, 1, ?4)",
      [&](Statement& s) {
        s.bind(1, id)
            .bind(2, input.project_id)
            .bind(3, input_json_text(input))
            .bind(4, input.next_at);
      }));
}

// The due time is left alone, so a schedule enabled again after its time has passed is due at the
// next pass of `run_due_schedules`.
Result<void> set_schedule_enabled(db::Database& db, std::string_view id, bool enabled) {
  auto changed = db::execute(db, "UPDATE schedules SET enabled = ?2 WHERE id = ?1",
                             [&](Statement& s) { s.bind(1, id).bind(2, enabled ? 1 : 0); });
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return std::unexpected(std::string(kScheduleGone));
  return {};
}

// The row count is dropped, so deleting an unknown id succeeds, unlike enabling one.
Result<void> delete_schedule(db::Database& db, std::string_view id) {
  return db::drop_count(db::execute(db, "DELETE FROM schedules WHERE id = ?1", db::bind_key(id)));
}

Result<OJson> schedules_list(db::Database& db) {
  auto list = list_schedules(db);
  if (!list) return std::unexpected(list.error());
  return OJson(*list);
}

Result<OJson> schedule_create(db::Database& db, const Input& input) {
  // The clock is read here and passed on, so `create_schedule` itself depends only on its
  // arguments.
  auto s = create_schedule(db, input, now_millis());
  if (!s) return std::unexpected(s.error());
  return serialize_schedule(*s);
}

Result<OJson> schedule_enable(db::Database& db, std::string_view id, bool enabled) {
  return null_or_error(set_schedule_enabled(db, id, enabled));
}

Result<OJson> schedule_delete(db::Database& db, std::string_view id) {
  return null_or_error(delete_schedule(db, id));
}

}  // namespace pelko::schedules
