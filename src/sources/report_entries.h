#pragma once
// The entries of the usage report: this machine's stored turn results, or the workspace's runs
// as the cloud lists them.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "platform/json.h"
#include "sources/usage_report.h"

namespace pelko::sources {

// One stored "result" item with its thread's columns.
struct ResultRow {
  std::int64_t created_at = 0;
  std::string provider;
  std::string data;
  ThreadFacts thread;  // its tag is read from the origin
  std::optional<std::string> origin;
};

UsageEntry entry_from_result_row(const ResultRow& row);

// Every result item ever stored, in the order the database gives them. Holds the database lock
// only while reading.
std::expected<std::vector<UsageEntry>, std::string> local_usage_entries(db::Database& db);

// The report of those entries, made while reading them (none is kept).
std::expected<UsageReport, std::string> local_usage_report(db::Database& db, std::int64_t now,
                                                           const Filter& filter);

// Milliseconds of an ISO 8601 date and time (lenient, ranges unchecked); none without a "T" or
// with a part that cannot be read.
std::optional<std::int64_t> read_run_time(std::string_view text);

// One run of the cloud's list; none when it is not an object or its "at" cannot be read.
std::optional<UsageEntry> entry_from_run(const Json& run);

// The answer's "runs" (or the answer itself) when that is an array, else none.
std::vector<UsageEntry> entries_from_runs(const Json& answer);

// "since" of the runs request: Monday 00:00 UTC of the report's first week less one week, and
// never less than two full weeks back, so the seven days before the last seven are all there.
std::string runs_since(std::int64_t now, std::uint64_t weeks);

// The report of the workspace's runs; blocks on the cloud. `now` is read after the answer.
std::expected<OJson, std::string> workspace_usage_report(const Filter& filter,
                                                         const std::function<std::int64_t()>& now);

}  // namespace pelko::sources
