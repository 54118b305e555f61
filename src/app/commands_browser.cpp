#include "app/commands_browser.h"

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/commands.h"
#include "browser/browser_tools.h"
#include "db/store.h"
#include "pelko/env_file.h"

namespace pelko::app {

namespace {

// Files an agent's upload must never reach, whatever the thread's access level.
std::vector<std::filesystem::path> refused_upload_paths() {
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

approvals::BrowserToolsPort browser_tools_port(std::shared_ptr<db::Database> db,
                                               std::shared_ptr<browser::BrowserRegistry> browsers) {
  approvals::BrowserToolsPort port;
  port.catalog = browser::browser_tool_catalog();
  port.call = [db, browsers](std::string_view thread_id, std::string_view tool,
                             const nlohmann::json& arguments)
      -> std::expected<approvals::BrowserToolAnswer, std::string> {
    browser::UploadPolicy uploads;
    uploads.refused = refused_upload_paths();
    if (auto thread = db::load_thread(*db, thread_id); thread && !thread->cwd.empty())
      uploads.roots.emplace_back(thread->cwd);
    auto result = browser::browser_tool_call(*browsers, thread_id, tool, arguments, uploads);
    if (!result) return std::unexpected(result.error());
    return approvals::BrowserToolAnswer{std::move(result->text), std::move(result->url)};
  };
  return port;
}

namespace commands {

Reply browser_close(Invocation& inv) {
  return reply(Json(browser::remove_thread_browser(*inv.app->browsers, inv.args.text("id"))));
}

}  // namespace commands

}  // namespace pelko::app
