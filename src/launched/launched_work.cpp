/*
 * Reads launched-work state from two settings: the person's choice of mode, and a JSON record of
 * the piece in progress. Reads are lenient, so a bad stored value looks like "off" or like no
 * piece at all, while launched_work_set refuses an unknown mode. The record passes through
 * parse_active_launched_work and active_launched_work_json, whose key names must stay the same on
 * both sides.
 */
#include "launched/launched_work.h"

#include "agent/agent_text.h"
#include "db/store.h"
#include "platform/json_record.h"

namespace pelko::launched {

std::string launched_work_mode(db::Database& db) {
  auto stored = db::get_setting(db, kTakeLaunchedWork);
  if (!stored || !*stored) return "off";
  const std::string& mode = **stored;
  if (mode == "edit" || mode == "full") return mode;
  return "off";
}

std::optional<Json> read_launched_work_active(db::Database& db) {
  auto stored = db::get_setting(db, db::kLaunchedWorkActive);
  if (!stored || !*stored) return std::nullopt;
  auto value = parse_json(**stored);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string json_str_field(const Json& value, std::string_view key) {
  return json_text(value, key);
}

std::expected<void, std::string> launched_work_set(db::Database& db, std::string_view mode) {
  if (mode != "edit" && mode != "full" && mode != "off")
    return std::unexpected(std::string(kUnknownChoice));
  return db::set_setting(db, kTakeLaunchedWork, mode);
}

namespace {

// The person's choice and the thread that works on launched work now, if any.
struct LaunchedWorkState {
  std::string mode;
  std::optional<std::string> thread;
};
PELKO_JSON_WRITER(LaunchedWorkState, mode, thread)

}  // namespace

OJson launched_work_state(db::Database& db) {
  // The two settings are read separately, so a piece still in progress keeps its thread in the
  // answer even when the mode is "off".
  LaunchedWorkState state{.mode = launched_work_mode(db)};
  if (auto active = read_launched_work_active(db)) state.thread = json_string(*active, "thread");
  return state;
}

ActiveLaunchedWork parse_active_launched_work(const Json& value) {
  ActiveLaunchedWork active;
  active.job = json_str_field(value, "job");
  active.thread = json_str_field(value, "thread");
  if (const Json* sent = json_find(value, "sent"))
    active.sent = agent::json_int64(*sent).value_or(0);
  return active;
}

Json active_launched_work_json(const ActiveLaunchedWork& active) {
  return Json{{"job", active.job}, {"sent", active.sent}, {"thread", active.thread}};
}

bool is_own_reply(const db::ThreadItem& item) {
  if (item.kind != "assistant") return false;
  // A reply whose "parent" holds a text fails this test, so build_job_messages leaves it out.
  const Json* parent = json_find(item.data, "parent");
  return parent == nullptr || parent->is_null();
}

}  // namespace pelko::launched
