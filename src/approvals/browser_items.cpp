#include "approvals/browser_tools_port.h"

#include "db/store.h"
#include "db/thread_events.h"

namespace pelko::approvals {

void record_browser_tool_item(db::Database& db, db::RunEventSink* events,
                              std::string_view thread_id, const std::string& url) {
  nlohmann::json data{{"url", url}};
  auto latest = db::latest_browser_item(db, thread_id);
  auto written = latest && *latest ? db::update_item_data(db, (*latest)->id, data)
                                   : db::insert_item(db, thread_id, "browser", data);
  if (written && events) events->item_added(*written);
}

}  // namespace pelko::approvals
