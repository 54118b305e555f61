/*
 * Reports the tokens, cost and duration of a thread's latest turn to the cloud and leaves an item
 * in the thread saying how that went. record_run_cost checks that the turn qualifies, claims a
 * slot in the book, makes the call, stores the item, frees the slot and then emits the item. Two
 * records stop a second report: the stored "pelko" item, which outlasts the process, and the book,
 * which covers tasks running at the same time and answered turns whose item could not be stored.
 */
#include "runs/cost_report.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "agent/agent_text.h"
#include "db/store.h"
#include "pelko/mcp.h"
#include "platform/lock.h"

namespace pelko::runs {

namespace {

// A turn is named by its thread and its "result" item.
std::string report_key(std::string_view thread_id, std::int64_t result_id) {
  return fmt::format("{}#{}", thread_id, result_id);
}

bool has_pelko_item(const std::vector<db::ThreadItem>& items, std::int64_t result_id) {
  for (const auto& item : items) {
    if (item.kind != "pelko" || !item.data.is_object()) continue;
    if (agent::json_int64(agent::json_member(item.data, "result")) == result_id) return true;
  }
  return false;
}

// Both sets change under one lock, so no other task can find an answered turn in neither of them
// and send it again.
void release_slot(ReportBook& book, const std::string& key, bool sent) {
  auto guard = book.entries.lock();
  if (!guard) return;
  (*guard)->in_flight.erase(key);
  if (sent) (*guard)->sent.insert(key);
}

}  // namespace

ReportBook& process_report_book() {
  // Never freed, so a task still running while the process exits does not find the book destroyed.
  static ReportBook* book = new ReportBook();
  return *book;
}

std::int64_t cost_cents(const Json& cost_usd) {
  if (!cost_usd.is_number()) return 0;
  // For example 0.125 dollars is 12.5 cents and becomes 13.
  double cents = std::round(cost_usd.get<double>() * 100.0);
  constexpr double kTop = 9223372036854775807.0;  // rounds to 2^63
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(cents)) return 0;
  // The largest signed 64-bit value has no exact double; the nearest is 2^63, one too high. Hence
  // >= rather than >, so that 2^63 itself is clamped and not cast. Infinities are clamped here
  // too.
  if (cents >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (cents <= -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(cents);
}

std::string origin_text(const Json& value, std::string_view key) {
  return agent::json_string_field(value, key);
}

void record_run_cost(db::Database& db, std::string_view thread_id, const CloudToolCall& call,
                     const ItemEmitter& emit, ReportBook& book) {
  auto thread = db::load_thread(db, thread_id);
  if (!thread) return;
  auto items = db::list_thread_items(db, thread_id);
  if (!items) return;
  if (!thread->origin) return;
  const Json& origin = *thread->origin;
  const std::string project = origin_text(origin, "project");
  const std::string work_item = origin_text(origin, "workItemId");
  if (thread->status == "running" || project.empty() || work_item.empty()) return;
  if (!origin_text(origin, "jobId").empty()) return;

  // Points into `items`, which must stay alive and unchanged while the result's data is read
  // below. The search runs from the back, so the last "result" in the list is the one reported.
  const db::ThreadItem* result = nullptr;
  for (auto it = items->rbegin(); it != items->rend(); ++it) {
    if (it->kind == "result") {
      result = &*it;
      break;
    }
  }
  if (!result) return;
  const std::int64_t result_id = result->id;
  if (has_pelko_item(*items, result_id)) return;

  const Json& data = result->data;
  const Json arguments{{"project", project},
                       {"workItemId", work_item},
                       {"agent", agent::provider_label(thread->provider) + " on Pelko Desktop"},
                       {"tokensIn", agent::json_count_field(data, "tokens_in")},
                       {"tokensOut", agent::json_count_field(data, "tokens_out")},
                       {"costCents", cost_cents(agent::json_member(data, "cost_usd"))},
                       {"durationMs", agent::json_count_field(data, "duration_ms")}};

  const std::string key = report_key(thread_id, result_id);
  {
    // The check and the insert share one hold of the lock, so of two tasks for the same turn only
    // one goes on. The hold ends before the cloud call, leaving reports of other turns free to
    // proceed.
    auto guard = book.entries.lock();
    if (!guard) return;
    if ((*guard)->in_flight.contains(key) || (*guard)->sent.contains(key)) return;
    (*guard)->in_flight.insert(key);
  }
  // Another task may have stored its item between the first look and taking the slot.
  auto again = db::list_thread_items(db, thread_id);
  if (!again || has_pelko_item(*again, result_id)) {
    // Nothing was sent, so the turn is not marked as sent and a later task may claim it.
    release_slot(book, key, false);
    return;
  }

  auto answer = call("record_run", arguments);
  const std::string piece =
      fmt::format("{} \u00b7 {}", origin_text(origin, "tag"), origin_text(origin, "title"));
  // An answer counts as success unless it holds `recorded` as a plain false; one without that
  // member is taken as recorded.
  bool recorded = true;
  std::string message;
  if (!answer) {
    recorded = false;
    message = "This turn's cost could not be sent to Pelko: " + answer.error();
  } else if (answer->is_object() && answer->contains("recorded") &&
             (*answer)["recorded"].is_boolean() && !(*answer)["recorded"].get<bool>()) {
    recorded = false;
    message = "Pelko did not take this turn's cost: " + origin_text(*answer, "reason");
  } else {
    message = fmt::format("This turn's cost is on the piece in Pelko ({}).", piece);
  }

  auto stored =
      db::insert_item(db, thread_id, "pelko",
                      Json{{"result", result_id}, {"recorded", recorded}, {"text", message}});
  // Freed only after the insert, so a later task finds the stored item or the sent mark. A failed
  // call sets no mark, yet its stored item still bars another try; the turn can be sent again only
  // if storing the item failed as well.
  release_slot(book, key, answer.has_value());
  if (stored) emit(*stored);
}

void record_run_cost(db::Database& db, std::string_view thread_id, const ItemEmitter& emit) {
  record_run_cost(
      db, thread_id,
      [](std::string_view name, const Json& arguments) {
        return cloud::call_mcp_tool(name, arguments);
      },
      emit);
}

}  // namespace pelko::runs
