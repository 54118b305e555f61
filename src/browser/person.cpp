#include "browser/person.h"

#include <mutex>

#include "browser/browser_tools.h"
#include "browser/devtools.h"

namespace pelko::browser {

using Json = nlohmann::json;

namespace {

// The page takes the person's input (`taken`) or ignores it, in the active tab now and in every
// tab that opens later: Chromium keeps the setting per tab.
std::expected<Json, std::string> set_input_owner(BrowserSession& session, bool taken) {
  auto sent = send_devtools_command(session, "Input.setIgnoreInputEvents", {{"ignore", !taken}});
  if (sent && session.engine())
    session.engine()->set_tab_default("Input.setIgnoreInputEvents", {{"ignore", !taken}});
  return sent;
}

// The person is about to type into the page shown in a window: the view takes the keyboard.
void focus_view(BrowserSession& session) {
  if (session.mounted() && session.views() && !session.webview().empty())
    (void)session.views()->focus_child(session.webview());
}

// Given back, the page ignores the person's keys: a view holding the keyboard hands it to the
// interface rather than swallow them.
void release_keyboard(BrowserSession& session) {
  if (session.views() && !session.webview().empty())
    (void)session.views()->unfocus_child(session.webview());
}

// Reloads the page, or goes one page back or forward in its history.
std::expected<void, std::string> navigate_session(BrowserSession& s, std::string_view to) {
  if (to == "reload") {
    if (auto sent = send_devtools_command(s, "Page.reload", Json::object()); !sent)
      return std::unexpected(sent.error());
  } else if (to == "back" || to == "forward") {
    auto history = send_devtools_command(s, "Page.getNavigationHistory", Json::object());
    if (!history) return std::unexpected(history.error());
    std::int64_t current = 0;
    auto index = history->find("currentIndex");
    if (index != history->end() && index->is_number_integer()) current = index->get<std::int64_t>();
    Json entries = json_member_or(*history, "entries", Json::array());
    if (!entries.is_array()) entries = Json::array();
    std::int64_t target = to == "back" ? current - 1 : current + 1;
    if (target < 0 || target >= static_cast<std::int64_t>(entries.size()))
      return std::unexpected(std::string(to == "back" ? kNoPageBefore : kNoPageAfter));
    Json entry = entries[static_cast<std::size_t>(target)];
    Json id = entry.is_object() ? json_member_or(entry, "id", nullptr) : Json(nullptr);
    if (auto sent = send_devtools_command(s, "Page.navigateToHistoryEntry", {{"entryId", id}});
        !sent)
      return std::unexpected(sent.error());
  } else {
    return std::unexpected(std::string(kUnknownNavigation));
  }
  return {};
}

// Calls `op(session, held)` on the thread's browser while holding it, once the person has taken
// it over; taken over is checked again under the hold.
template <typename Op>
std::expected<void, std::string> on_taken_browser(BrowserRegistry& registry,
                                                  std::string_view thread_id, Op op) {
  auto session = require_browser_taken_over(registry, thread_id);
  if (!session) return std::unexpected(session.error());
  BrowserSession& s = **session;
  auto held = s.hold();
  if (!s.taken()) return std::unexpected(std::string(kTakeOverFirst));
  return op(s, held);
}

}  // namespace

std::expected<bool, std::string> take_over_browser(BrowserRegistry& registry,
                                                   std::string_view thread_id, bool on) {
  auto session = open_thread_browser(registry, thread_id, false);
  if (!session) return std::unexpected(session.error());
  if (!*session) return false;
  BrowserSession& s = **session;
  auto held = s.hold();
  if (auto sent = set_input_owner(s, on); !sent) return std::unexpected(sent.error());
  s.set_taken(on);
  held->last_use = registry.now();
  if (on)
    focus_view(s);
  else
    release_keyboard(s);
  return true;
}

std::expected<SessionPtr, std::string> require_browser_taken_over(BrowserRegistry& registry,
                                                                  std::string_view thread_id) {
  auto session = open_thread_browser(registry, thread_id, false);
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::unexpected(std::string(kBrowserGone));
  bool taken = false;
  {
    // Waits for an operation that holds the browser.
    auto held = (*session)->hold();
    taken = (*session)->taken();
  }
  if (!taken) return std::unexpected(std::string(kTakeOverFirst));
  return *session;
}

std::expected<void, std::string> choose_browser_tab(BrowserRegistry& registry,
                                                    std::string_view thread_id,
                                                    std::string_view target) {
  return on_taken_browser(registry, thread_id,
                          [&](BrowserSession& s, auto&) { return switch_browser_tab(s, target); });
}

std::expected<void, std::string> open_page_as_person(BrowserRegistry& registry,
                                                     std::string_view thread_id,
                                                     std::string_view url) {
  if (auto web = check_browser_url(url); !web) return web;
  // Nor the shell's own hosts: the program's pages stay out of the thread's browser.
  if (!is_browsable_url(url)) return std::unexpected(std::string(kOnlyWebAddresses));
  auto session = open_thread_browser(registry, thread_id, true);
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::unexpected(std::string(kCouldNotOpen));
  BrowserSession& s = **session;
  auto held = s.hold();
  if (auto sent = set_input_owner(s, true); !sent) return std::unexpected(sent.error());
  s.set_taken(true);
  auto navigated = send_devtools_command(s, "Page.navigate", {{"url", url}});
  if (!navigated) return std::unexpected(navigated.error());
  // An empty "errorText" is no error.
  auto error = navigated->find("errorText");
  if (error != navigated->end() && error->is_string() && !error->get<std::string>().empty())
    return std::unexpected(error->get<std::string>());
  focus_view(s);
  held->last_use = registry.now();
  return {};
}

std::expected<void, std::string> navigate_as_person(BrowserRegistry& registry,
                                                    std::string_view thread_id,
                                                    std::string_view to) {
  return on_taken_browser(registry, thread_id, [&](BrowserSession& s, auto& held) {
    auto moved = navigate_session(s, to);
    if (moved) held->last_use = registry.now();
    return moved;
  });
}

}  // namespace pelko::browser
