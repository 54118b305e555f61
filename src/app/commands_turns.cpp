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

std::string wrong_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

// The readers of the record's field types; the error is the reader's sentence.
std::expected<void, std::string> read_field(std::string& field, const Json& value) {
  // Null is not a string, so a plain text field refuses it.
  if (!value.is_string()) return std::unexpected(wrong_type(value, "a string"));
  field = value.get<std::string>();
  return {};
}
std::expected<void, std::string> read_field(std::optional<std::string>& field, const Json& value) {
  // Null counts as left out: the field keeps the empty value it had in the fresh record.
  if (value.is_null()) return {};
  if (!value.is_string()) return std::unexpected(wrong_type(value, "a string"));
  field = value.get<std::string>();
  return {};
}
std::expected<void, std::string> read_field(bool& field, const Json& value) {
  // Null is refused, and so are 0 and 1: a field of this type may be left out of an object but not
  // sent as null.
  if (!value.is_boolean()) return std::unexpected(wrong_type(value, "a boolean"));
  field = value.get<bool>();
  return {};
}
std::expected<void, std::string> read_field(std::optional<Json>& field, const Json& value) {
  // Any JSON other than null is kept as it came, with no check of its shape.
  if (!value.is_null()) field = value;
  return {};
}

// With the member as a template argument, every instance has the same plain signature and fits the
// table's function pointer. The member's type then selects the `read_field` overload.
template <auto member>
std::expected<void, std::string> read_member(runs::NewThread& out, const Json& value) {
  return read_field(out.*member, value);
}

// The `thread_start` record's fields in their order, which an array of them follows.
struct NewThreadField {
  std::string_view key;
  // Looked at only for an object; an array must supply all the fields, required or not.
  bool required;
  std::expected<void, std::string> (*read)(runs::NewThread& out, const Json& value);
};
using runs::NewThread;
// The order of the rows is the array form's layout, so moving a row changes which field each
// element fills. A new row also needs the size here and the 11 in the length error below changed.
constexpr std::array<NewThreadField, 11> kNewThreadFields = {{
    {"project_id", false, read_member<&NewThread::project_id>},
    {"workspace", false, read_member<&NewThread::workspace>},
    {"provider", true, read_member<&NewThread::provider>},
    {"model", true, read_member<&NewThread::model>},
    {"effort", false, read_member<&NewThread::effort>},
    {"access", true, read_member<&NewThread::access>},
    {"worktree", false, read_member<&NewThread::worktree>},
    {"base", false, read_member<&NewThread::base>},
    {"origin", false, read_member<&NewThread::origin>},
    {"text", true, read_member<&NewThread::text>},
    {"persona_id", false, read_member<&NewThread::persona_id>},
}};

// The last service is left at its empty value.
runs::ThreadServices thread_services(const App& app) {
  return runs::ThreadServices{app.runs, app.db, app.events, {}};
}

// Accepts the record as an object or as an array of its fields, and stops at the first field that
// cannot be read.
std::expected<runs::NewThread, std::string> new_thread_from_json(const Json& value) {
  runs::NewThread out;
  if (value.is_array()) {
    // The length must match exactly: 10 elements give "invalid length 10, expected struct
    // NewThread with 11 elements".
    if (value.size() != kNewThreadFields.size()) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct NewThread with 11 elements", value.size()));
    }
    // Element i is read by row i, so an omitted value still needs its place, for instance a null
    // where the field's reader takes one.
    for (std::size_t i = 0; i < kNewThreadFields.size(); ++i) {
      if (auto read = kNewThreadFields[i].read(out, value[i]); !read)
        return std::unexpected(read.error());
    }
    return out;
  }
  if (!value.is_object()) return std::unexpected(wrong_type(value, "struct NewThread"));
  // Walks the table, not the object, so errors come in table order and unknown keys are ignored.
  // An empty object passes `project_id` and `workspace`, then fails with "missing field
  // `provider`".
  for (const NewThreadField& field : kNewThreadFields) {
    auto it = value.find(std::string(field.key));
    if (it == value.end()) {
      if (field.required) return std::unexpected(fmt::format("missing field `{}`", field.key));
      continue;
    }
    if (auto read = field.read(out, *it); !read) return std::unexpected(read.error());
  }
  return out;
}

}  // namespace

std::expected<void, std::string> check_new_thread(const Json& object) {
  return failure_of(new_thread_from_json(object));
}

// Nothing is created until the whole record has been read.
Reply thread_start(Invocation& inv) {
  auto request = new_thread_from_json(inv.args.json("new"));
  if (!request) return std::unexpected(request.error());
  auto thread = runs::create_thread_and_start(*request, thread_services(*inv.app));
  if (!thread) return std::unexpected(thread.error());
  return reply(db::serialize_thread(*thread));
}

Reply thread_send(Invocation& inv) {
  const std::string& id = inv.args.text("id");
  // Sending brings an archived thread back before its turn starts. If this fails no turn is
  // started; if the turn then fails, nothing here archives the thread again.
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
