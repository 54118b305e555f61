// Starting, continuing and stopping turns: `thread_start`, `thread_send` and `thread_stop`, and the
// reader of the `thread_start` record.
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/reply_from.h"
#include "db/store.h"
#include "runs/thread_create.h"
#include "runs/turn.h"

namespace pelko::app::commands {

namespace {

constexpr std::array<std::string_view, 11> kNewThreadKeys = {
    "project_id", "workspace", "provider", "model", "effort",    "access",
    "worktree",   "base",      "origin",   "text",  "persona_id"};
constexpr std::array<bool, 11> kNewThreadRequired = {false, false, true,  true, false, true,
                                                     false, false, false, true, false};

std::string wrong_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

// Reads field `index` from `value` into `out`.
std::expected<void, std::string> read_new_thread_field(runs::NewThread& out, std::size_t index,
                                                       const Json& value) {
  auto text = [&](std::string& field) -> std::expected<void, std::string> {
    if (!value.is_string()) return std::unexpected(wrong_type(value, "a string"));
    field = value.get<std::string>();
    return {};
  };
  auto optional_text = [&](std::optional<std::string>& field) -> std::expected<void, std::string> {
    if (value.is_null()) return {};
    if (!value.is_string()) return std::unexpected(wrong_type(value, "a string"));
    field = value.get<std::string>();
    return {};
  };
  switch (index) {
    case 0:
      return text(out.project_id);
    case 1:
      return optional_text(out.workspace);
    case 2:
      return text(out.provider);
    case 3:
      return text(out.model);
    case 4:
      return text(out.effort);
    case 5:
      return text(out.access);
    case 6:
      if (!value.is_boolean()) return std::unexpected(wrong_type(value, "a boolean"));
      out.worktree = value.get<bool>();
      return {};
    case 7:
      return optional_text(out.base);
    case 8:
      if (!value.is_null()) out.origin = value;
      return {};
    case 9:
      return text(out.text);
    default:
      return optional_text(out.persona_id);
  }
}

runs::ThreadServices thread_services(const App& app) {
  return runs::ThreadServices{app.runs, app.db, app.events, {}};
}

std::expected<runs::NewThread, std::string> new_thread_from_json(const Json& value) {
  runs::NewThread out;
  if (value.is_array()) {
    if (value.size() != kNewThreadKeys.size()) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct NewThread with 11 elements", value.size()));
    }
    for (std::size_t i = 0; i < kNewThreadKeys.size(); ++i) {
      if (auto read = read_new_thread_field(out, i, value[i]); !read)
        return std::unexpected(read.error());
    }
    return out;
  }
  if (!value.is_object()) return std::unexpected(wrong_type(value, "struct NewThread"));
  for (std::size_t i = 0; i < kNewThreadKeys.size(); ++i) {
    auto it = value.find(std::string(kNewThreadKeys[i]));
    if (it == value.end()) {
      if (kNewThreadRequired[i])
        return std::unexpected(fmt::format("missing field `{}`", kNewThreadKeys[i]));
      continue;
    }
    if (auto read = read_new_thread_field(out, i, *it); !read) return std::unexpected(read.error());
  }
  return out;
}

}  // namespace

std::expected<void, std::string> check_new_thread(const Json& object) {
  return failure_of(new_thread_from_json(object));
}

Reply thread_start(Invocation& inv) {
  auto request = new_thread_from_json(inv.args.json("new"));
  if (!request) return std::unexpected(request.error());
  auto thread = runs::create_thread_and_start(*request, thread_services(*inv.app));
  if (!thread) return std::unexpected(thread.error());
  return reply(db::serialize_thread(*thread));
}

Reply thread_send(Invocation& inv) {
  const std::string& id = inv.args.text("id");
  if (auto r = db::set_thread_archived(*inv.app->db, false, id); !r)
    return std::unexpected(r.error());
  runs::TurnRequest turn{inv.app->runs,         inv.app->db,
                         inv.app->events,       id,
                         inv.args.text("text"), runs::turn_cloud_mcp_access()};
  auto thread = runs::start_turn(turn);
  if (!thread) return std::unexpected(thread.error());
  return reply(db::serialize_thread(*thread));
}

Reply thread_stop(Invocation& inv) {
  return reply(Json(runs::stop_run(*inv.app->runs, inv.args.text("id"))));
}

}  // namespace pelko::app::commands
