/*
 * Routes DevTools messages from a session to its active tab and lets the session change which tab
 * that is. Commands enter through send_devtools_command, which answers the target list from the
 * engine's tabs and hands the rest to devtools_round_trip. Switching relies on the same round
 * trip, so the session's active tab has to change before the messages meant for the new tab go
 * out.
 */
#include "browser/devtools.h"

#include <chrono>

#include "browser/live_view.h"
#include "platform/text.h"

namespace pelko::browser {

using Json = nlohmann::json;

namespace {
constexpr std::chrono::milliseconds kRoundTripLimit{30'000};
}

std::string tab_title(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "New tab";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // The colons inside a bracketed IPv6 host are no port separator: "[::1]:3000" keeps "[::1]".
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close != std::string_view::npos) rest = rest.substr(0, close + 1);
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  if (rest.empty()) return "New tab";
  return text::ascii_lowered(rest);
}

std::expected<Json, std::string> devtools_round_trip(BrowserSession& session,
                                                     std::string_view method, const Json& params) {
  if (session.closed() || !session.engine()) return std::unexpected(std::string(kBrowserClosed));
  return session.engine()->command(session.active_tab(), method, params, kRoundTripLimit);
}

std::expected<std::vector<Json>, std::string> list_browser_tabs(BrowserSession& session) {
  std::vector<Json> out;
  if (session.closed() || !session.engine()) return out;
  for (const auto& tab : session.engine()->tabs()) {
    out.push_back(Json{{"id", tab.id},
                       {"targetId", tab.id},
                       {"type", "page"},
                       {"url", tab.url},
                       {"title", tab_title(tab.url)},
                       {"popup", tab.popup}});
  }
  return out;
}

std::expected<Json, std::string> send_devtools_command(BrowserSession& session,
                                                       std::string_view method,
                                                       const Json& params) {
  // On a closed session this gives an empty "targetInfos", where other methods fail with
  // kBrowserClosed.
  if (method == "Target.getTargets") {
    auto tabs = list_browser_tabs(session);
    if (!tabs) return std::unexpected(tabs.error());
    return Json{{"targetInfos", Json(std::move(*tabs))}};
  }
  return devtools_round_trip(session, method, params);
}

std::expected<void, std::string> switch_browser_tab(BrowserSession& session,
                                                    std::string_view target) {
  auto tabs = list_browser_tabs(session);
  if (!tabs) return std::unexpected(tabs.error());
  bool found = false;
  for (const auto& tab : *tabs)
    if (json_text(tab, "id") == target) found = true;
  // A closed session lists no tabs, so it ends here too, with kTabNotOpen.
  if (!found) return std::unexpected(std::string(kTabNotOpen));
  session.set_active_tab(std::string(target));
  auto front = devtools_round_trip(session, "Page.bringToFront", Json::object());
  if (!front) return std::unexpected(front.error());
  // Chromium keeps the input state per tab: the new one gets the session's.
  auto ignore =
      devtools_round_trip(session, "Input.setIgnoreInputEvents", {{"ignore", !session.taken()}});
  if (!ignore) return std::unexpected(ignore.error());
  // The live view follows the tab in front.
  refresh_screencast(session);
  return {};
}

}  // namespace pelko::browser
