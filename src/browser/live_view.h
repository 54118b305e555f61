#pragma once
// The person's view of a thread's browser: a frame child of the program's window that shows the
// active tab's screencast while it is mounted and visible, and, while the person has taken the
// browser over, passes the person's pointer, wheel and key input on to that tab. Mounting places
// it over an area of the calling window; only the view instance that mounted last hides it.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/browser_registry.h"
#include "host/child_views.h"
#include "platform/bounds.h"

namespace pelko::browser {

inline constexpr const char* kNoVisibleArea = "The browser needs a visible area inside the window.";
inline constexpr const char* kBrowserWindowClosed = "The browser window is closed.";
inline constexpr const char* kMainWindowClosed = "The main window is closed.";

// Hands screencast frames to the window on a thread of its own, so that the engine's reader never
// waits for the main loop. Only the newest frame of each view is kept.
class FramePump {
 public:
  explicit FramePump(host::ChildViews* views);
  // Stops the thread; frames not shown yet are dropped.
  ~FramePump();
  FramePump(const FramePump&) = delete;
  FramePump& operator=(const FramePump&) = delete;

  void push(const std::string& label, std::vector<std::uint8_t> image);
  // Drops the view's frame that is not shown yet.
  void forget(std::string_view label);

 private:
  host::ChildViews* const views_;
  std::mutex mutex_;  // guards latest_
  std::condition_variable_any wake_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> latest_;
  std::jthread thread_;  // last: starts once the members above exist
};

// "browser-" and the thread id's ASCII letters, digits and "-".
std::string browser_view_label(std::string_view thread_id);
// "pip-" and the thread id's ASCII letters, digits and "-".
std::string pip_window_label(std::string_view thread_id);

// Whether a UUID in the hyphenated, simple, braced or "urn:uuid:" form; the error names the
// fault ("invalid group count: expected 5, found 3").
std::expected<void, std::string> check_uuid(std::string_view text);

// Whether the area fits a window: every value finite, 0 to 32000, width and height at least 1.
bool is_visible_area(const Bounds& bounds);

// Made by the registry with a new session: the hidden frame child in the window "main". A child
// that cannot be made leaves the session without a view.
void make_live_view(const SessionPtr& session, host::ChildViews* views, std::string_view thread_id);
// Run by the session's close: the child goes.
void drop_live_view(BrowserSession& session);

// Starts the screencast of the active tab at the placed size while the view is mounted, moves it
// when the active tab or the size changed, and stops it otherwise. A refused start shows nothing.
void refresh_screencast(BrowserSession& session);

// Passes the person's input on the view to the active tab while the browser is taken over, its
// position scaled from the view's size to the page's viewport; drops it otherwise. A press gives
// the view the keyboard.
void forward_input(BrowserSession& session, const host::ChildInput& input);

// `browser_mount` from the window `window`: shows the thread's browser over `bounds` (visible),
// or hides it for the instance that mounted it (not visible). No browser, or a closed one: done.
std::expected<void, std::string> mount_browser(BrowserRegistry& registry,
                                               std::string_view thread_id, std::string_view window,
                                               std::string_view instance, const Bounds& bounds,
                                               bool visible);

// `browser_unmount`: hides the browser and gives up the claim, for the instance that mounted it.
std::expected<void, std::string> unmount_browser(BrowserRegistry& registry,
                                                 std::string_view thread_id,
                                                 std::string_view instance);

// Hides the thread's browser, moves it into the window "main" (when it exists) and forgets its
// mount. No browser: done.
std::expected<void, std::string> remount_in_main_window(BrowserRegistry& registry,
                                                        std::string_view thread_id);

}  // namespace pelko::browser
