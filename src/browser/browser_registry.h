#pragma once
// The agent browsers by thread. A thread's browser is a `BrowserSession` on an engine of its own
// (one Chromium process), with a profile folder per thread so that cookies and storage are the
// thread's. Sessions are shared: whoever works on one holds a reference and its use lock for the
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
#include "platform/lock.h"

namespace pelko::browser {

class FramePump;

// clang-format off
inline constexpr const char* kProfileUnavailable = "The browser profile is unavailable.";
inline constexpr const char* kBrowserBusy = "The browser is finishing an action. Try again in a moment.";
// clang-format on
inline constexpr std::int64_t kIdleLimitMillis = 1'800'000;

// A thread's browser. Its locks, and those of the registry, are taken in this order, outermost
// first; a lock is taken only while no later one is held:
//   1. the registry's entries (`BrowserRegistry`): held to find or change an entry; under it a
//      session's use lock is only tried, never waited for (the reaper).
//   2. the session's use (`hold`): one operation on the browser, from its start to its end.
//   3. the mount claim (`claim_mount`): held through a mount or an unmount of the live view.
//   4. the screencast (`hold_cast`): held while the screencast is started, moved or stopped.
//   5. the engine's own locks (its channel, its tabs, its frame sink; their order is the
//      engine's), taken inside its calls.
//   6. the leaves: the view's shape, the active tab, a creation's outcome, the watches, the
//      reaper, the frame pump's queue and the live views' owners. Each is held for a copy or a
//      change and never around another lock; the watches are also held across one message to a
//      page, the reaper's through its start and its join (its thread never takes it).
class BrowserSession {
 public:
  // What the use lock guards.
  struct Use {
    std::int64_t last_use = 0;
  };
  // What the view's lock guards: where the view is, and the screencast it shows.
  struct ViewShape {
    host::ChildPlacement placement{0, 0, 800, 600};
    std::string cast_tab;  // the tab whose frames are shown; empty when none are
    host::ChildPlacement cast_size;
    double page_width = 0;  // the page's viewport, as the last frame gave it
    double page_height = 0;
  };
  using Held = Guarded<Use>::Guard;
  using MountClaim = Guarded<std::optional<std::string>>::Guard;

  BrowserSession(std::unique_ptr<BrowserEngine> engine, std::string binding_name,
                 std::string main_tab);
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;
  // `close`.
  ~BrowserSession();

  // Fixed at creation.
  BrowserEngine* engine() const { return engine_.get(); }
  const std::string& binding_name() const {
    return binding_name_;
  }  // "__pelko_native_focus_" + 32 hex digits
  const std::string& main_tab() const { return main_tab_; }  // the first tab's id
  const std::filesystem::path& screenshots() const {
    return screenshots_;
  }  // 0700, removed on close
  // The live view: a frame child of the program's window that shows the screencast and passes
  // on the person's input. Without windows, or when it could not be made, `views` is null.
  host::ChildViews* views() const { return views_; }
  const std::string& webview() const { return webview_; }  // the frame child's label
  const std::shared_ptr<FramePump>& pump() const { return pump_; }

  // Set while the registry makes the session, before anyone else holds it.
  void set_screenshots(std::filesystem::path folder) { screenshots_ = std::move(folder); }
  void set_pump(std::shared_ptr<FramePump> pump) { pump_ = std::move(pump); }
  void attach_view(host::ChildViews* views, std::string webview) {
    views_ = views;
    webview_ = std::move(webview);
  }

  // 2. Holds the browser for one operation; waits for the one that holds it now.
  Held hold() { return use_.lock(); }
  // The hold when no one holds the browser.
  std::optional<Held> try_hold() { return use_.try_lock(); }

  // 3. The claim of the view instance that mounted the browser last, held through a (un)mount.
  MountClaim claim_mount() { return mount_.lock(); }
  std::optional<std::string> mount_instance() const { return mount_.copy(); }

  // 4. Held while the screencast is started, moved or stopped.
  std::unique_lock<std::mutex> hold_cast() { return std::unique_lock(cast_mutex_); }

  // 6. The view's shape.
  ViewShape view_shape() const { return view_.copy(); }
  template <typename F>
  void change_view_shape(F&& change) {
    auto shape = view_.lock();
    change(*shape);
  }
  std::string active_tab() const { return active_tab_.copy(); }
  void set_active_tab(std::string tab) { *active_tab_.lock() = std::move(tab); }
  // Sets the active tab to `to` only while it is still `seen`; whether it was.
  bool reset_active_tab(std::string_view seen, std::string to);

  // Flags read without a lock.
  bool taken() const { return taken_.load(); }  // the person has the browser
  void set_taken(bool on) { taken_.store(on); }
  bool mounted() const { return mounted_.load(); }
  void set_mounted(bool on) { mounted_.store(on); }
  bool closed() const { return closed_.load(); }
  std::uint64_t x11_window() const { return x11_window_.load(); }  // 0 unknown
  void set_x11_window(std::uint64_t window) { x11_window_.store(window); }
  std::uint64_t frames() const { return frames_.load(); }  // frames shown so far
  void count_frame() { ++frames_; }

  // Closes the session once: waiting DevTools requests fail, the browser process ends, the
  // screenshots folder goes. Later calls do nothing.
  void close();

 private:
  const std::unique_ptr<BrowserEngine> engine_;
  const std::string binding_name_;
  const std::string main_tab_;
  std::filesystem::path screenshots_;
  host::ChildViews* views_ = nullptr;
  std::string webview_;
  std::shared_ptr<FramePump> pump_;

  Guarded<Use> use_;
  Guarded<std::optional<std::string>> mount_;
  std::mutex cast_mutex_;
  Guarded<ViewShape> view_;
  Guarded<std::string> active_tab_;

  std::atomic<bool> taken_{false};
  std::atomic<bool> mounted_{false};
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> x11_window_{0};  // the top-level window that shows the view
  std::atomic<std::uint64_t> frames_{0};
};

using SessionPtr = std::shared_ptr<BrowserSession>;

// Its entries lock comes first in the order written at `BrowserSession`; its other locks are
// leaves there.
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
  using Watches = Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>>>;
  Watches& watches() { return watches_; }

 private:
  // A browser being made: later callers for the thread wait here, not on the registry lock.
  struct Creation {
    std::mutex mutex;  // guards done and result; a leaf, waited on with `cv`
    std::condition_variable cv;
    bool done = false;
    std::expected<SessionPtr, std::string> result = nullptr;
  };
  struct Entry {
    SessionPtr session;
    std::shared_ptr<Creation> creating;
  };
  // What the entries lock guards; never held across a wait for a browser.
  struct Table {
    std::map<std::string, Entry, std::less<>> entries;
    std::shared_ptr<FramePump> pump;  // set with views_, before any browser uses it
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
  Guarded<Table> table_;
  std::atomic<host::ChildViews*> views_{nullptr};
  Watches watches_;
  Guarded<std::jthread> reaper_;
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
