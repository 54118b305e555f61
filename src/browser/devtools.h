#pragma once
// The DevTools channel of a session: every message goes to the session's active tab through its
// engine; "Target.getTargets" is answered here from the engine's tab list.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_registry.h"
#include "platform/json.h"

namespace pelko::browser {

inline constexpr const char* kTabNotOpen = "This browser tab is no longer open.";

// The entry of every DevTools call; the caller holds the session (`BrowserSession::hold`).
std::expected<nlohmann::json, std::string> send_devtools_command(BrowserSession& session,
                                                                 std::string_view method,
                                                                 const nlohmann::json& params);

// Sends one message to the active tab and waits up to 30 seconds for its answer.
std::expected<nlohmann::json, std::string> devtools_round_trip(BrowserSession& session,
                                                               std::string_view method,
                                                               const nlohmann::json& params);

// The tabs as objects {"id", "targetId", "type": "page", "url", "title", "popup"}; none once the
// session is closed.
std::expected<std::vector<nlohmann::json>, std::string> list_browser_tabs(BrowserSession& session);

// Makes `target` the active tab and brings it to the front. The tab gets the session's input
// state again, since Chromium keeps it per tab.
std::expected<void, std::string> switch_browser_tab(BrowserSession& session,
                                                    std::string_view target);

// The title of a tab: the address's host; "New tab" when it has none.
std::string tab_title(std::string_view url);

}  // namespace pelko::browser
