#include "schedules/schedules.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "db/store.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::schedules {

namespace {

using db::Statement;

constexpr std::array<const char*, 7> kInputKeys = {"name",   "project_id", "prompt", "provider",
                                                   "access", "next_at",    "repeat"};

// How the JSON reader names a value it did not expect.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      return fmt::format("string {}", dump(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  }
  return v.get<std::string>();
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(fmt::format("invalid type: {}, expected i64", describe(v)));
}

// Fills the field at `index` (declaration order) from `v`.
Result<void> read_field(Input& in, std::size_t index, const Json& v) {
  if (index == 5) {
    auto n = read_i64(v);
    if (!n) return std::unexpected(n.error());
    in.next_at = *n;
    return {};
  }
  auto t = read_text(v);
  if (!t) return std::unexpected(t.error());
  std::string* fields[] = {&in.name,   &in.project_id, &in.prompt, &in.provider,
                           &in.access, nullptr,        &in.repeat};
  *fields[index] = std::move(*t);
  return {};
}

template <typename F>
auto with_connection(db::Database& db, F body) -> decltype(body(std::declval<db::Connection&>())) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  return body(**conn);
}

// Runs one statement without rows; the number of rows it changed.
template <typename Bind>
Result<std::int64_t> execute(db::Database& db, std::string_view sql, Bind bind) {
  return with_connection(db, [&](db::Connection& c) -> Result<std::int64_t> {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    bind(*stmt);
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    return c.changes();
  });
}

Result<std::optional<std::int64_t>> optional_integer(const Statement& row, int col) {
  if (row.column_type(col) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto v = row.integer(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<Schedule> read_schedule_row(const Statement& row) {
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  auto input_text = row.text(1);
  if (!input_text) return std::unexpected(input_text.error());
  auto input = input_from_text(*input_text);
  if (!input) {
    return std::unexpected(
        fmt::format("Conversion error from type Text at index: 1, {}", input.error()));
  }
  auto enabled = row.integer(2);
  if (!enabled) return std::unexpected(enabled.error());
  auto next_at = row.integer(3);
  if (!next_at) return std::unexpected(next_at.error());
  auto last_thread = row.optional_text(4);
  if (!last_thread) return std::unexpected(last_thread.error());
  auto last_error = row.optional_text(5);
  if (!last_error) return std::unexpected(last_error.error());
  auto last_at = optional_integer(row, 6);
  if (!last_at) return std::unexpected(last_at.error());

  Schedule s;
  s.id = std::move(*id);
  s.name = std::move(input->name);
  s.project_id = std::move(input->project_id);
  s.prompt = std::move(input->prompt);
  s.provider = std::move(input->provider);
  s.access = std::move(input->access);
  s.next_at = *next_at;
  s.repeat = std::move(input->repeat);
  s.enabled = *enabled != 0;
  s.last_thread = std::move(*last_thread);
  s.last_error = std::move(*last_error);
  s.last_at = *last_at;
  return s;
}

template <typename T>
OJson optional_json(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

Result<OJson> null_or_error(Result<void> r) {
  if (!r) return std::unexpected(r.error());
  return OJson(nullptr);
}

}  // namespace

Result<Input> input_from_json(const Json& value) {
  Input in;
  if (value.is_array()) {
    if (value.size() != kInputKeys.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Input with 7 elements", value.size()));
    }
    for (std::size_t i = 0; i < kInputKeys.size(); ++i) {
      if (auto r = read_field(in, i, value[i]); !r) return std::unexpected(r.error());
    }
    return in;
  }
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct Input", describe(value)));
  }
  for (std::size_t i = 0; i < kInputKeys.size(); ++i) {
    auto it = value.find(kInputKeys[i]);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", kInputKeys[i]));
    if (auto r = read_field(in, i, *it); !r) return std::unexpected(r.error());
  }
  return in;
}

Result<Input> input_from_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::unexpected(value.error());
  return input_from_json(*value);
}

std::string input_json_text(const Input& input) {
  OJson o;
  o["name"] = input.name;
  o["project_id"] = input.project_id;
  o["prompt"] = input.prompt;
  o["provider"] = input.provider;
  o["access"] = input.access;
  o["next_at"] = input.next_at;
  o["repeat"] = input.repeat;
  return dump(o);
}

OJson serialize_schedule(const Schedule& s) {
  OJson o;
  o["id"] = s.id;
  o["name"] = s.name;
  o["project_id"] = s.project_id;
  o["prompt"] = s.prompt;
  o["provider"] = s.provider;
  o["access"] = s.access;
  o["next_at"] = s.next_at;
  o["repeat"] = s.repeat;
  o["enabled"] = s.enabled;
  o["last_thread"] = optional_json(s.last_thread);
  o["last_error"] = optional_json(s.last_error);
  o["last_at"] = optional_json(s.last_at);
  return o;
}

Result<std::optional<std::int64_t>> parse_repeat(std::string_view repeat) {
  if (repeat == "once") return std::optional<std::int64_t>();
  if (repeat == "hourly") return kHourMs;
  if (repeat == "daily") return kDayMs;
  if (repeat == "weekly") return kWeekMs;
  return std::unexpected(std::string(kChooseRepeat));
}

Result<std::vector<Schedule>> list_schedules(db::Database& db) {
  return with_connection(db, [&](db::Connection& c) -> Result<std::vector<Schedule>> {
    auto stmt = c.prepare(
        "SELECT id, input, enabled, next_at, last_thread, last_error, last_at FROM schedules "
        "ORDER BY next_at, id");
    if (!stmt) return std::unexpected(stmt.error());
    return db::collect_rows(*stmt, read_schedule_row);
  });
}

Result<Schedule> create_schedule(db::Database& db, Input input, std::int64_t now) {
  input.name = std::string(text::trim(input.name));
  input.prompt = std::string(text::trim(input.prompt));
  if (input.name.empty() || input.prompt.empty()) {
    return std::unexpected(std::string(kNeedNameAndPrompt));
  }
  if (input.next_at <= now || input.next_at > kLatestDueTime) {
    return std::unexpected(std::string(kFutureDate));
  }
  if (auto r = parse_repeat(input.repeat); !r) return std::unexpected(r.error());
  if (auto r = db::parse_access_level(input.access); !r) return std::unexpected(r.error());
  if (input.provider != "claude" && input.provider != "codex") {
    return std::unexpected(std::string(kChooseProvider));
  }
  if (auto p = db::load_project(db, input.project_id); !p) return std::unexpected(p.error());

  std::string id = new_uuid_v4();
  if (auto r = insert_schedule(db, id, input); !r) return std::unexpected(r.error());

  Schedule s;
  s.id = std::move(id);
  s.name = std::move(input.name);
  s.project_id = std::move(input.project_id);
  s.prompt = std::move(input.prompt);
  s.provider = std::move(input.provider);
  s.access = std::move(input.access);
  s.next_at = input.next_at;
  s.repeat = std::move(input.repeat);
  s.enabled = true;
  return s;
}

Result<void> insert_schedule(db::Database& db, std::string_view id, const Input& input) {
  std::string text = input_json_text(input);
  auto r = execute(db,
                   "INSERT INTO schedules(id, project_id, input, enabled, next_at) VALUES (?1, ?2, "
                   "?3, 1, ?4)",
                   [&](Statement& s) {
                     s.bind(1, id).bind(2, input.project_id).bind(3, text).bind(4, input.next_at);
                   });
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> set_schedule_enabled(db::Database& db, std::string_view id, bool enabled) {
  auto changed = execute(db, "UPDATE schedules SET enabled = ?2 WHERE id = ?1",
                         [&](Statement& s) { s.bind(1, id).bind(2, enabled ? 1 : 0); });
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return std::unexpected(std::string(kScheduleGone));
  return {};
}

Result<void> delete_schedule(db::Database& db, std::string_view id) {
  auto r = execute(db, "DELETE FROM schedules WHERE id = ?1", [&](Statement& s) { s.bind(1, id); });
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<OJson> schedules_list(db::Database& db) {
  auto list = list_schedules(db);
  if (!list) return std::unexpected(list.error());
  OJson arr = OJson::array();
  for (const auto& s : *list) arr.push_back(serialize_schedule(s));
  return arr;
}

Result<OJson> schedule_create(db::Database& db, const Input& input) {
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
