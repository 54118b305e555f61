#pragma once
// The agent browsers by thread. A thread's browser is a `BrowserSession` on an engine of its own
// (one Chromium process), with a profile folder per thread so that cookies and storage are the
// thread's. Sessions are shared: whoever works on one holds a reference and its `mutex` for the
// whole operation; the last reference to go closes it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "browser/engine.h"
#include "host/child_views.h"

namespace pelko::browser {

class FramePump;

inline constexpr const char* kProfileUnavailable = "The browser profile is unavailable.";
inline constexpr const char* kBrowserBusy =
    "The browser is finishing an action. Try again in a moment.";
inline constexpr std::int64_t kIdleLimitMillis = 1'800'000;

struct BrowserSession {
  BrowserSession() = default;
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;
  // Closes the session (`close_browser_session`).
  ~BrowserSession();

  // Fixed at creation.
  std::unique_ptr<BrowserEngine> engine;
  std::string binding_name;           // "__pelko_native_focus_" + 32 hex digits
  std::string main_tab;               // the first tab's id
  std::filesystem::path screenshots;  // 0700, removed on close

  // Held by every operation on the browser, from its start to its end.
  std::mutex mutex;
  // Guarded by `mutex`.
  std::int64_t last_use = 0;
  std::string last_active_tab;

  // Shared with operations that run without `mutex`.
  std::atomic<bool> taken{false};
  std::atomic<bool> mounted{false};
  std::atomic<bool> closed{false};

  // The live view: a frame child of the program's window that shows the screencast and passes
  // on the person's input. Without windows, or when it could not be made, `views` is null.
  host::ChildViews* views = nullptr;
  std::string webview;  // the frame child's label
  std::shared_ptr<FramePump> pump;
  std::atomic<std::uint64_t> x11_window{0};  // the top-level window that shows it; 0 unknown
  std::mutex mount_mutex;                    // guards mount_instance; held through a (un)mount
  std::optional<std::string> mount_instance;
  std::mutex cast_mutex;  // held while the screencast is started or stopped
  std::mutex view_mutex;  // guards the four below; never held across a wait for the browser
  host::ChildPlacement placement{0, 0, 800, 600};
  std::string cast_tab;  // the tab whose frames are shown; empty when none are
  host::ChildPlacement cast_size;
  double page_width = 0;  // the page's viewport, as the last frame gave it
  double page_height = 0;
  std::atomic<std::uint64_t> frames{0};  // frames shown so far

  std::string active_tab() const;
  void set_active_tab(std::string tab);
  // Sets the active tab to `to` only while it is still `seen`; whether it was.
  bool reset_active_tab(std::string_view seen, std::string to);

 private:
  mutable std::mutex active_mutex_;  // guards active_tab_
  std::string active_tab_;
};

using SessionPtr = std::shared_ptr<BrowserSession>;

// Closes the session once: waiting DevTools requests fail, the browser process ends, the
// screenshots folder goes. Later calls do nothing.
void close_browser_session(BrowserSession& session);

class BrowserRegistry {
 public:
  using Clock = std::function<std::int64_t()>;
  // `launcher` starts a thread's browser; without one, browsers cannot be created. `now` gives
  // milliseconds since the epoch (the idle reaper's clock).
  explicit BrowserRegistry(std::filesystem::path profile_root, EngineLauncher launcher = {},
                           Clock now = {});
  // Stops the reaper and closes every browser.
  ~BrowserRegistry();
  BrowserRegistry(const BrowserRegistry&) = delete;
  BrowserRegistry& operator=(const BrowserRegistry&) = delete;

  const std::filesystem::path& profile_root() const { return profile_root_; }
  std::int64_t now() const { return now_(); }

  // Starts the thread that closes idle browsers every `period`; called again, does nothing.
  void start_reaper(std::chrono::milliseconds period = std::chrono::seconds(60));

  // The windows that browsers made from now on lay their live views in; null: none (pelko-ipc).
  void set_child_views(host::ChildViews* views);
  host::ChildViews* child_views() const { return views_.load(); }

  // The watch subscriptions: id -> the stop flag of the loop that owns it.
  struct Watches {
    std::mutex mutex;  // guards map
    std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> map;
  };
  Watches& watches() { return watches_; }

 private:
  // A browser being made: later callers for the thread wait here, not on the registry lock.
  struct Creation {
    std::mutex mutex;  // guards done and result
    std::condition_variable cv;
    bool done = false;
    std::expected<SessionPtr, std::string> result = nullptr;
  };
  struct Entry {
    SessionPtr session;
    std::shared_ptr<Creation> creating;
  };

  friend std::expected<SessionPtr, std::string> open_thread_browser(BrowserRegistry&,
                                                                    std::string_view, bool);
  friend bool remove_thread_browser(BrowserRegistry&, std::string_view);
  friend std::expected<void, std::string> forget_thread_browser(BrowserRegistry&, std::string_view);
  friend std::size_t reap_idle_browsers(BrowserRegistry&);
  friend void close_all_browsers(BrowserRegistry&);
  friend std::vector<std::string> browser_threads(BrowserRegistry&);

  std::expected<SessionPtr, std::string> create_session(std::string_view thread_id);

  const std::filesystem::path profile_root_;
  const EngineLauncher launcher_;
  const Clock now_;
  std::mutex mutex_;  // guards entries_; never held across a wait for a browser
  std::map<std::string, Entry, std::less<>> entries_;
  std::atomic<host::ChildViews*> views_{nullptr};
  std::shared_ptr<FramePump> pump_;  // set with views_, before any browser uses it
  Watches watches_;
  std::mutex reaper_mutex_;  // guards reaper_
  std::jthread reaper_;
};

using BrowserRegistryPtr = std::shared_ptr<BrowserRegistry>;

// The shared registry for the profiles under `profile_root`, whose browsers `launcher` starts,
// with its reaper running.
BrowserRegistryPtr new_browser_registry(std::filesystem::path profile_root,
                                        EngineLauncher launcher);

// The thread's profile folder: "browser-" and the thread id's bytes as lowercase hex; none
// without a profile root.
std::optional<std::filesystem::path> browser_profile_dir(const BrowserRegistry& registry,
                                                         std::string_view thread_id);

// The thread's session; with `create`, made when there is none. Null when there is none and
// `create` is false. Blocks while a browser starts: never call it on the UI thread.
std::expected<SessionPtr, std::string> open_thread_browser(BrowserRegistry& registry,
                                                           std::string_view thread_id, bool create);

// Takes the thread's session out of the registry; it closes when its last holder lets go.
bool remove_thread_browser(BrowserRegistry& registry, std::string_view thread_id);

// Closes the thread's browser for its deletion and marks its profile folder (".forget") for
// removal at the next start. A browser in use stays and gives kBrowserBusy.
std::expected<void, std::string> forget_thread_browser(BrowserRegistry& registry,
                                                       std::string_view thread_id);

// One round of the reaper: removes the browsers idle for kIdleLimitMillis or more that are not
// in use, not mounted and show at most one tab. Answers how many went.
std::size_t reap_idle_browsers(BrowserRegistry& registry);

// Removes every browser (the program's exit).
void close_all_browsers(BrowserRegistry& registry);

// The threads that have a browser (or one being made).
std::vector<std::string> browser_threads(BrowserRegistry& registry);

// Whether the agent's browser may show `url`: "about:blank", or an http/https address whose host
// is not one of the shell's own hosts.
bool is_browsable_url(std::string_view url);

}  // namespace pelko::browser
