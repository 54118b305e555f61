#pragma once
// The endpoint's side of the agent browser: one tool call of a thread, with the files its uploads
// may reach, and the thread's "browser" item that follows the page.
#include <expected>
#include <string>
#include <string_view>

#include "browser/browser_tools.h"
#include "platform/json.h"

namespace pelko::db {
class Database;
class RunEventSink;
}  // namespace pelko::db

namespace pelko::approvals {

// Runs the tool on the thread's browser. An upload may attach files of the thread's working
// folder (and the browser's own screenshots), never the env file or an agent's home.
std::expected<browser::BrowserToolResult, std::string> call_browser_tool(
    db::Database& db, browser::BrowserRegistry& browsers, std::string_view thread_id,
    std::string_view tool, const nlohmann::json& arguments);

// Stores `url` as the data of the thread's newest "browser" item (a new item when it has none)
// and announces the item; failures are dropped.
void record_browser_tool_item(db::Database& db, db::RunEventSink* events,
                              std::string_view thread_id, const std::string& url);

}  // namespace pelko::approvals
