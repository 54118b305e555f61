#pragma once
// The cost report of a cloud-launched turn: when a turn of a thread launched for a cloud work
// item has ended, its tokens, cost and duration go to the cloud tool `record_run`, and a "pelko"
// item tells the person whether the cloud took them. Each turn is reported at most once.
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"
#include "platform/lock.h"

namespace pelko::runs {

// Calls one cloud MCP tool: its answer, or the error text.
using CloudToolCall =
    std::function<std::expected<Json, std::string>(std::string_view name, const Json& arguments)>;
// Publishes a stored item ("thread-item").
using ItemEmitter = std::function<void(const db::ThreadItem& item)>;

// US dollars as whole cents, halves away from zero, clamped to the signed 64-bit range; 0 for
// anything that is not a number.
std::int64_t cost_cents(const Json& cost_usd);

// The member `key` of `value` when it is a string; "" otherwise.
std::string origin_text(const Json& value, std::string_view key);

// The turns (thread id and "result" item id) whose report is under way, and those the cloud has
// answered, which are never sent again while the process lives, even when their "pelko" item
// could not be stored.
struct ReportBook {
  struct Entries {
    std::set<std::string, std::less<>> in_flight;
    std::set<std::string, std::less<>> sent;
  };
  PoisonMutex<Entries> entries;
};

// The process's one book.
ReportBook& process_report_book();

// The report task. Blocks on the cloud call: run it as a task.
void record_run_cost(db::Database& db, std::string_view thread_id, const CloudToolCall& call,
                     const ItemEmitter& emit, ReportBook& book = process_report_book());

// The same with the real cloud client.
void record_run_cost(db::Database& db, std::string_view thread_id, const ItemEmitter& emit);

}  // namespace pelko::runs
