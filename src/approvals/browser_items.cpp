/*
 * Runs one browser tool call for a thread and keeps the thread's stored "browser" item on the
 * page's address. A call builds its upload policy afresh from the environment and the thread's
 * record, then hands tool, arguments and policy to the browser registry. Recording is a separate
 * step that the call does not make itself; it writes the database first and announces only an item
 * that was written.
 */
#include "approvals/browser_items.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "db/store.h"
#include "db/thread_events.h"
#include "pelko/env_file.h"

namespace pelko::approvals {

namespace {

// Files an agent's upload must never reach, whatever the thread's access level.
std::vector<std::filesystem::path> refused_upload_paths() {
  // A variable that is unset or empty adds no path.
  std::vector<std::filesystem::path> out{cloud::env_file_path()};
  if (const char* home = std::getenv("HOME"); home && *home) {
    out.emplace_back(std::filesystem::path(home) / ".claude");
    out.emplace_back(std::filesystem::path(home) / ".claude.json");
    out.emplace_back(std::filesystem::path(home) / ".codex");
  }
  for (const char* variable : {"CODEX_HOME", "CLAUDE_CONFIG_DIR"})
    if (const char* value = std::getenv(variable); value && *value) out.emplace_back(value);
  return out;
}

}  // namespace

std::expected<browser::BrowserToolResult, std::string> call_browser_tool(
    db::Database& db, browser::BrowserRegistry& browsers, std::string_view thread_id,
    std::string_view tool, const nlohmann::json& arguments) {
  browser::UploadPolicy uploads;
  uploads.refused = refused_upload_paths();
  // When the thread cannot be loaded or has no working folder, no root is added; the tool still
  // runs, with the refused paths set.
  if (auto thread = db::load_thread(db, thread_id); thread && !thread->cwd.empty())
    uploads.roots.emplace_back(thread->cwd);
  return browser::browser_tool_call(browsers, thread_id, tool, arguments, uploads);
}

void record_browser_tool_item(db::Database& db, db::RunEventSink* events,
                              std::string_view thread_id, const std::string& url) {
  nlohmann::json data{{"url", url}};
  auto latest = db::latest_browser_item(db, thread_id);
  // The lookup has two layers, whether it worked and whether an item exists, so both are tested
  // before the id is read. An update keeps one item per thread following the page instead of
  // adding one for each address.
  auto written = latest && *latest ? db::update_item_data(db, (*latest)->id, data)
                                   : db::insert_item(db, thread_id, "browser", data);
  if (written && events) events->item_added(*written);
}

}  // namespace pelko::approvals
