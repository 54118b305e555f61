#include "app/commands_reports.h"

#include "platform/tasks.h"
#include "sources/clickhouse.h"
#include "sources/csv.h"
#include "sources/merged_requests.h"

namespace pelko::app::commands {

Reply source_csv(Invocation& inv) {
  std::string path = inv.args.text("path");
  auto done = tasks::spawn_blocking([path] { return sources::read_csv_source(path); }).get();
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

}  // namespace pelko::app::commands
