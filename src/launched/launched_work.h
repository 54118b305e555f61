#pragma once
// Launched work: whether this machine takes work that the cloud launches (the setting
// "take_launched_work") and which piece is in progress ("launched_work_active"), with the readers
// the job loop shares and the messages it reports for a thread's items.
#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::launched {

inline constexpr const char* kTakeLaunchedWork = "take_launched_work";
inline constexpr const char* kUnknownChoice = "Unknown choice for launched work.";

// "edit" or "full" when the setting holds exactly that; "off" for anything else, a missing row or
// an unreadable setting.
std::string launched_work_mode(db::Database& db);

// The setting "launched_work_active" (db::kLaunchedWorkActive) as JSON; none when missing,
// unreadable or not JSON.
std::optional<Json> read_launched_work_active(db::Database& db);

// The member's text when `value` is an object and the member a text; empty otherwise.
std::string json_str_field(const Json& value, std::string_view key);

// Stores "edit", "full" or "off" (exactly); any other text is refused and changes nothing.
std::expected<void, std::string> launched_work_set(db::Database& db, std::string_view mode);

// The answer of `launched_work`: {"mode", "thread"}, the thread null when no piece is in
// progress or the stored value has no text "thread".
OJson launched_work_state(db::Database& db);

// The piece in progress, as the job loop writes it.
struct ActiveLaunchedWork {
  std::string job;
  std::string thread;
  std::int64_t sent = 0;  // the newest item id already reported
};

// A missing or non-text "job" or "thread" reads as empty, a missing or non-integer "sent" as 0.
ActiveLaunchedWork parse_active_launched_work(const Json& value);
// {"job", "sent", "thread"}, keys in ascending order.
Json active_launched_work_json(const ActiveLaunchedWork& active);

// Whether an item is a reply of the agent itself: kind "assistant" and no "parent" (or a null
// one) in its data.
bool is_own_reply(const db::ThreadItem& item);

// The message records for the cloud of the qualifying items, in item order, produced as the
// range is walked: {"agent", "kind": "message", "session", "text"}. Items held by reference
// must outlive the range.
template <std::ranges::viewable_range Items>
auto build_job_messages(Items&& items, std::string session, std::string agent) {
  return std::views::all(std::forward<Items>(items)) | std::views::filter(is_own_reply) |
         std::views::transform(
             [session = std::move(session), agent = std::move(agent)](const db::ThreadItem& item) {
               return Json{{"session", session},
                           {"agent", agent},
                           {"kind", "message"},
                           {"text", json_str_field(item.data, "text")}};
             });
}

}  // namespace pelko::launched
