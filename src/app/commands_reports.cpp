/*
 * Answers calls for report data: it reads CSV, ClickHouse and GitLab sources, builds the local and
 * the workspace usage report, and publishes an artifact. Both reports pass their JSON filter
 * through `read_filter`, which yields a filter or a sentence naming the first problem;
 * `check_filter` runs the same reader and drops the value. Only the CSV read is handed to the
 * blocking pool here. A failure at any step becomes the error of the reply.
 */
#include "app/commands_reports.h"

#include <fmt/format.h>

#include <limits>

#include "app/app.h"
#include "app/reply_from.h"
#include "platform/clock.h"
#include "platform/tasks.h"
#include "sources/clickhouse.h"
#include "sources/csv.h"
#include "sources/merged_requests.h"
#include "sources/publish.h"
#include "sources/report_entries.h"
#include "sources/usage_report.h"

namespace pelko::app::commands {

namespace {

std::string unexpected_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

// Only `weeks` must be present. Other absent keys keep the defaults of `Filter`, and unknown keys
// are ignored. The first unreadable field ends the reading, in the order weeks, agent, project,
// time-zone offset.
std::expected<sources::Filter, std::string> read_filter(const Json& object) {
  sources::Filter filter;
  auto weeks = object.find("weeks");
  if (weeks == object.end()) return std::unexpected(std::string("missing field `weeks`"));
  // A parsed non-negative integer counts as unsigned, so the next branch sees only the negative
  // ones: 8 is stored, -1 gives "invalid value: integer `-1`, expected u64", and 8.5 or "8" ends
  // in the type error.
  if (weeks->is_number_unsigned()) {
    filter.weeks = weeks->get<std::uint64_t>();
  } else if (weeks->is_number_integer()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u64", weeks->get<std::int64_t>()));
  } else {
    return std::unexpected(unexpected_type(*weeks, "u64"));
  }
  // Each key is paired with the address of the field it fills, so both share one check. A null is
  // not a string and is refused; leave the key out instead.
  for (auto [key, field] : {std::pair{"agent", &filter.agent}, {"project", &filter.project}}) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (!it->is_string()) return std::unexpected(unexpected_type(*it, "a string"));
    *field = it->get<std::string>();
  }
  if (auto tz = object.find("tz_offset_min"); tz != object.end()) {
    // `is_number_integer` also accepts unsigned values, so those too large for a signed 64-bit
    // field must be caught before it: 9223372036854775808 is refused here, while 120 and -120 pass
    // on.
    if (tz->is_number_unsigned() &&
        tz->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(
          fmt::format("invalid value: integer `{}`, expected i64", tz->get<std::uint64_t>()));
    }
    if (!tz->is_number_integer()) return std::unexpected(unexpected_type(*tz, "i64"));
    filter.tz_offset_min = tz->get<std::int64_t>();
  }
  return filter;
}

}  // namespace

Reply source_csv(Invocation& inv) {
  std::string path = inv.args.text("path");
  auto done = tasks::spawn_blocking([path] { return sources::read_csv_source(path); }).get();
  // There are two layers: the outer failure is the pool's, the inner one is the reader's own. Both
  // must be ruled out before the table is taken.
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return std::unexpected(std::move(done->error()));
  return sources::source_table_json(**done);
}

Reply source_clickhouse(Invocation& inv) {
  return sources::source_clickhouse({inv.args.text("url"), inv.args.text("user"),
                                     inv.args.text("password"), inv.args.text("query")});
}

Reply source_gitlab(Invocation& inv) {
  auto list = sources::source_gitlab(inv.args.text("project"), inv.args.text("since"));
  if (!list) return std::unexpected(std::move(list.error()));
  return sources::merge_request_list_json(*list);
}

std::expected<void, std::string> check_filter(const Json& object) {
  return failure_of(read_filter(object));
}

Reply artifact_report(Invocation& inv) {
  // Without a filter: eight weeks, every agent and project, UTC.
  const Json& given = inv.args.json("filter");
  // Only a null filter gets the defaults; an object without `weeks` is still an error.
  auto filter = given.is_null() ? sources::Filter{} : read_filter(given);
  if (!filter) return std::unexpected(filter.error());
  auto report = sources::local_usage_report(*inv.app->db, now_millis(), *filter);
  if (!report) return std::unexpected(std::move(report.error()));
  return reply(sources::usage_report_json(*report));
}

Reply artifact_report_workspace(Invocation& inv) {
  // There is no default here, unlike in `artifact_report`: a null filter holds no `weeks` and is
  // answered with the missing-field error.
  auto filter = read_filter(inv.args.json("filter"));
  if (!filter) return std::unexpected(filter.error());
  auto report = sources::workspace_usage_report(*filter, [] { return now_millis(); });
  if (!report) return std::unexpected(std::move(report.error()));
  return reply(*report);
}

Reply artifact_publish(Invocation& inv) {
  auto saved = sources::artifact_publish(inv.args.text("title"), inv.args.text("markdown"));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return reply(*saved);
}

}  // namespace pelko::app::commands
