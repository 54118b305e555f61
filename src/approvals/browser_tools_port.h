#pragma once
// What the endpoint asks of the agent browser, which lives on a higher floor: the browser tools'
// descriptors for "tools/list", and the call of one tool for a thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace pelko::db {
class Database;
class RunEventSink;
}  // namespace pelko::db

namespace pelko::approvals {

struct BrowserToolAnswer {
  std::string text;
  std::optional<std::string> url;  // the page the thread's browser shows after the tool
};

struct BrowserToolsPort {
  nlohmann::json catalog = nlohmann::json::array();
  std::function<std::expected<BrowserToolAnswer, std::string>(
      std::string_view thread_id, std::string_view tool, const nlohmann::json& arguments)>
      call;
};

// Stores `url` as the data of the thread's newest "browser" item (a new item when it has none)
// and announces the item; failures are dropped.
void record_browser_tool_item(db::Database& db, db::RunEventSink* events,
                              std::string_view thread_id, const std::string& url);

}  // namespace pelko::approvals
