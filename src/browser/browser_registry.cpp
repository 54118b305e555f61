/*
 * Keeps at most one browser session per thread in a shared table. open_thread_browser makes an
 * entry and launches the engine outside the table's lock; other callers wait for that one attempt
 * and share its result. Sessions are shared pointers, so taking one out of the table closes its
 * browser only when the last holder lets go. The reaper thread removes idle sessions at intervals,
 * and the registry's destructor joins it before removing the sessions that are left.
 */
#include "browser/browser_registry.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "browser/devtools.h"
#include "browser/live_view.h"
#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::browser {

using Json = nlohmann::json;

namespace {

std::string focus_script(const std::string& binding) {
  // dump() turns the name into a quoted, escaped JavaScript string. The listener uses the window's
  // capture phase, so it runs before the page's elements see the event, and isTrusted leaves out
  // events that a script made up.
  return "addEventListener('pointerdown', event => { if (event.isTrusted) window[" +
         Json(binding).dump() + "](''); }, true);";
}

std::string binding_name() {
  std::string hex;
  for (char c : new_uuid_v4())
    if (c != '-') hex.push_back(c);
  return "__pelko_native_focus_" + hex;
}

// A fresh private folder for the session's screenshots.
std::expected<std::filesystem::path, std::string> make_screenshots_folder() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  std::string pattern = (base / "pelko-cef-shots-XXXXXX").string();
  // mkdtemp fills in the X's in `pattern` itself and creates the folder for its owner alone, so
  // the string is the real path afterwards.
  if (!::mkdtemp(pattern.data())) return std::unexpected(fd::errno_text(errno));
  return std::filesystem::path(pattern);
}

std::expected<void, std::string> prepare_profile(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  // Set on each call, so a folder that already existed is narrowed to its owner too.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Whether the reaper may close the session; takes its lock only when it is free.
bool session_idle_and_single_tab(BrowserSession& session, std::int64_t now) {
  // The reaper calls this with the table locked: waiting for a busy session would hold up other
  // users of the table. A failed try, or a tab list that can't be read, keeps the session.
  auto held = session.try_hold();
  if (!held) return false;
  if (now - (*held)->last_use < kIdleLimitMillis || session.mounted()) return false;
  auto tabs = list_browser_tabs(session);
  return tabs && tabs->size() < 2;
}

}  // namespace

// active_tab_ is copied from the member main_tab_, which must therefore be declared before it, as
// members are initialised in declaration order.
BrowserSession::BrowserSession(std::unique_ptr<BrowserEngine> engine, std::string binding_name,
                               std::string main_tab)
    : engine_(std::move(engine)),
      binding_name_(std::move(binding_name)),
      main_tab_(std::move(main_tab)),
      active_tab_(main_tab_) {}

BrowserSession::~BrowserSession() {
  close();
}

// Compare and set: the tab changes only if it is still the one the caller saw. With `A` seen but
// `B` active by now, the call returns false and `B` stays.
bool BrowserSession::reset_active_tab(std::string_view seen, std::string to) {
  auto tab = active_tab_.lock();
  if (*tab != seen) return false;
  *tab = std::move(to);
  return true;
}

void BrowserSession::close() {
  // The exchange lets just one call do the work, so the destructor does nothing more after an
  // explicit close.
  if (closed_.exchange(true)) return;
  mounted_ = false;
  if (engine_) engine_->close();
  drop_live_view(*this);
  if (!screenshots_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(screenshots_, ec);
  }
}

BrowserRegistry::BrowserRegistry(std::filesystem::path profile_root, EngineLauncher launcher,
                                 Clock now)
    : profile_root_(std::move(profile_root)),
      launcher_(std::move(launcher)),
      now_(now ? std::move(now) : Clock(now_millis)) {}

BrowserRegistry::~BrowserRegistry() {
  {
    auto reaper = reaper_.lock();
    // The reaper uses `this`, so it must end before the members do. Its pass takes the table's
    // lock, not this one, so joining while holding this one doesn't block it.
    if (reaper->joinable()) {
      reaper->request_stop();
      reaper->join();
    }
  }
  close_all_browsers(*this);
}

void BrowserRegistry::start_reaper(std::chrono::milliseconds period) {
  auto reaper = reaper_.lock();
  if (reaper->joinable()) return;
  *reaper = std::jthread([this, period](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, stop, period, [] { return false; })) break;
      if (stop.stop_requested()) break;
      lock.unlock();
      reap_idle_browsers(*this);
    }
  });
}

void BrowserRegistry::set_child_views(host::ChildViews* views) {
  auto table = table_.lock();
  table->pump = views ? std::make_shared<FramePump>(views) : nullptr;
  views_ = views;
}

BrowserRegistryPtr new_browser_registry(std::filesystem::path profile_root,
                                        EngineLauncher launcher) {
  auto registry = std::make_shared<BrowserRegistry>(std::move(profile_root), std::move(launcher));
  registry->start_reaper();
  return registry;
}

std::optional<std::filesystem::path> browser_profile_dir(const BrowserRegistry& registry,
                                                         std::string_view thread_id) {
  if (registry.profile_root().empty()) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "browser-";
  // Two hex digits per byte keep separators and dots out of the folder's name and give different
  // threads different folders: `t/1` becomes `browser-742f31`. The unsigned char keeps bytes from
  // 0x80 up from turning into negative indexes.
  for (unsigned char c : thread_id) {
    name.push_back(kHex[c >> 4]);
    name.push_back(kHex[c & 15]);
  }
  return registry.profile_root() / name;
}

std::expected<SessionPtr, std::string> BrowserRegistry::create_session(std::string_view thread_id) {
  if (!launcher_) return std::unexpected(std::string(kBrowserNotInitialized));
  auto profile = browser_profile_dir(*this, thread_id);
  if (!profile) return std::unexpected(std::string(kProfileUnavailable));
  if (auto made = prepare_profile(*profile); !made) return std::unexpected(made.error());
  auto engine = launcher_(*profile);
  if (!engine) return std::unexpected(engine.error());

  // From here on a failure drops the session, which closes the browser it started.
  auto tabs = (*engine)->tabs();
  // Read before the engine moves into the session. With no tabs the session is still built, so
  // that dropping it closes the engine.
  std::string main_tab = tabs.empty() ? std::string() : tabs.front().id;
  auto session = std::make_shared<BrowserSession>(std::move(*engine), binding_name(), main_tab);
  if (tabs.empty()) return std::unexpected(std::string(kCreationTimedOut));
  session->set_pump(table_.lock()->pump);
  // Without its view the browser still serves the agent.
  make_live_view(session, child_views(), thread_id);

  // Chromium keeps these per tab: every tab that appears later gets them too.
  std::string script = focus_script(session->binding_name());
  const std::pair<const char*, Json> setup[] = {
      {"Runtime.enable", Json::object()},
      {"Runtime.addBinding", {{"name", session->binding_name()}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", script}}},
  };
  // Defaults come first, so a tab that opens while the commands below run gets them too.
  for (const auto& [method, params] : setup) session->engine()->set_tab_default(method, params);
  session->engine()->set_tab_default("Input.setIgnoreInputEvents", {{"ignore", true}});
  for (const auto& [method, params] : setup)
    if (auto sent = devtools_round_trip(*session, method, params); !sent)
      return std::unexpected(sent.error());
  // The script registered above runs only in documents loaded later, so the current one gets it by
  // evaluation.
  if (auto sent = devtools_round_trip(*session, "Runtime.evaluate", {{"expression", script}});
      !sent)
    return std::unexpected(sent.error());

  auto shots = make_screenshots_folder();
  if (!shots) return std::unexpected(shots.error());
  session->set_screenshots(std::move(*shots));
  // Idle time counts from here, before the table shows the session to the reaper.
  session->hold()->last_use = now_();
  if (auto sent = send_devtools_command(*session, "Input.setIgnoreInputEvents", {{"ignore", true}});
      !sent)
    return std::unexpected(sent.error());
  return session;
}

std::expected<SessionPtr, std::string> open_thread_browser(BrowserRegistry& registry,
                                                           std::string_view thread_id,
                                                           bool create) {
  std::shared_ptr<BrowserRegistry::Creation> creation;
  bool ours = false;
  {
    auto table = registry.table_.lock();
    auto it = table->entries.find(thread_id);
    if (it != table->entries.end() && it->second.session) return it->second.session;
    if (it != table->entries.end()) {
      creation = it->second.creating;
    } else {
      // Without `create`, a missing browser is a null session and not an error; one being made is
      // still waited for.
      if (!create) return SessionPtr();
      creation = std::make_shared<BrowserRegistry::Creation>();
      table->entries.emplace(std::string(thread_id), BrowserRegistry::Entry{nullptr, creation});
      ours = true;
    }
  }
  if (!ours) {
    // Another call is making this thread's browser: its outcome is ours too.
    std::unique_lock lock(creation->mutex);
    creation->cv.wait(lock, [&] { return creation->done; });
    return creation->result;
  }

  auto made = registry.create_session(thread_id);
  {
    auto table = registry.table_.lock();
    auto it = table->entries.find(thread_id);
    // The entry is touched only if it still belongs to this attempt. A failure erases it, so a
    // later call starts afresh while those waiting get this error.
    if (it != table->entries.end() && it->second.creating == creation) {
      if (made)
        it->second = BrowserRegistry::Entry{*made, nullptr};
      else
        table->entries.erase(it);
    }
  }
  {
    std::lock_guard lock(creation->mutex);
    creation->done = true;
    creation->result = made;
  }
  creation->cv.notify_all();
  return made;
}

bool remove_thread_browser(BrowserRegistry& registry, std::string_view thread_id) {
  // Declared outside the lock's block, so that if letting go of `taken` closes the browser, this
  // happens with the table unlocked.
  SessionPtr taken;
  {
    auto table = registry.table_.lock();
    auto it = table->entries.find(thread_id);
    if (it == table->entries.end() || !it->second.session) return false;
    taken = std::move(it->second.session);
    table->entries.erase(it);
  }
  // Closed here when no one else holds it, else by its last holder.
  return true;
}

std::expected<void, std::string> forget_thread_browser(BrowserRegistry& registry,
                                                       std::string_view thread_id) {
  SessionPtr taken;
  {
    auto table = registry.table_.lock();
    auto it = table->entries.find(thread_id);
    if (it != table->entries.end()) {
      // A browser being made, or one that a tool call or command holds, stays.
      if (!it->second.session || it->second.session.use_count() > 1)
        return std::unexpected(std::string(kBrowserBusy));
      taken = std::move(it->second.session);
      table->entries.erase(it);
    }
  }
  if (taken) taken->close();
  taken.reset();
  auto profile = browser_profile_dir(registry, thread_id);
  std::error_code ec;
  // With no profile folder there is nothing to mark, which counts as success. Otherwise an empty
  // `.forget` file is left in the folder, which itself stays.
  if (!profile || !std::filesystem::is_directory(*profile, ec)) return {};
  std::ofstream marker(*profile / ".forget", std::ios::binary | std::ios::trunc);
  if (!marker) return std::unexpected(fd::errno_text(errno));
  return {};
}

std::size_t reap_idle_browsers(BrowserRegistry& registry) {
  // Ids are collected first because remove_thread_browser takes the table's lock itself and erases
  // from the map being walked here.
  std::vector<std::string> idle;
  std::int64_t now = registry.now();
  {
    auto table = registry.table_.lock();
    for (auto& [thread, entry] : table->entries)
      if (entry.session && session_idle_and_single_tab(*entry.session, now)) idle.push_back(thread);
  }
  std::size_t removed = 0;
  for (const auto& thread : idle) removed += remove_thread_browser(registry, thread) ? 1 : 0;
  return removed;
}

void close_all_browsers(BrowserRegistry& registry) {
  for (const auto& thread : browser_threads(registry)) remove_thread_browser(registry, thread);
}

std::vector<std::string> browser_threads(BrowserRegistry& registry) {
  auto table = registry.table_.lock();
  std::vector<std::string> out;
  // Includes threads whose browser is still being made; close_all_browsers passes them on, and
  // remove_thread_browser leaves them alone.
  for (const auto& [thread, entry] : table->entries) out.push_back(thread);
  return out;
}

bool is_browsable_url(std::string_view url) {
  if (url == "about:blank") return true;
  if (!text::ascii_istarts_with(url, "http://") && !text::ascii_istarts_with(url, "https://"))
    return false;
  std::string host = tab_title(url);
  if (host == "New tab") return true;
  while (host.ends_with('.')) host.pop_back();
  // Trailing dots are gone by now, so `ipc.localhost.` is refused like `ipc.localhost`.
  return host != "ipc.localhost" && host != "asset.localhost";
}

}  // namespace pelko::browser
