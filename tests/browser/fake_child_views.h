/*
 * Plays the part of the shell's windows in memory: calls from the browser code change the maps,
 * and tests read the outcome through copies. In the other direction, input, request_close and
 * destroy_window run the handlers that were registered with a child or window. One mutex guards
 * the state, and handlers are copied under it and run after it is released, because they may call
 * these views again. A test can make chosen calls fail by filling refuse beforehand.
 */
#pragma once
// Child views that keep their children and windows in memory and record every call, for tests of
// the browser's live view without a window.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/child_views.h"

namespace pelko::browser::testing {

class FakeChildViews final : public host::ChildViews {
 public:
  struct Child {
    std::string window;
    host::ChildPlacement placement;
    bool visible = false;
    std::function<void(const host::ChildInput&)> on_input;
    // Images in order of arrival, kept until the child is closed, replaced or goes with its
    // window.
    std::vector<std::vector<std::uint8_t>> frames;
  };

  std::mutex mutex;  // guards everything below
  // std::less<> lets find and contains take a string_view without building a string first.
  std::map<std::string, Child, std::less<>> children;
  std::map<std::string, host::ChildWindowSpec, std::less<>> windows;
  std::vector<std::string> calls;  // "move browser-t pip-t", "focus browser-t", ...
  // The names consulted are add, open, destroy, place, show, hide, move, focus and unfocus. An
  // entry stays in force until the test removes it.
  std::map<std::string, std::string, std::less<>> refuse;  // call name -> error text
  // The first window opened gets 100 and the next 101, so an id tells windows apart in a test.
  std::uint64_t next_x11 = 100;
  std::map<std::string, std::uint64_t, std::less<>> x11;  // window -> id

  // The main window has an id but no entry in windows. That is why move_child names it separately
  // and window_exists gives false for it.
  FakeChildViews() { x11["main"] = 7; }
  // The handlers of windows and children may hold the last owner of what calls these views (a
  // browser registry, which closes its views as it ends): they end here, while the views are
  // still whole, and outside the lock that those calls take.
  ~FakeChildViews() override {
    // Locals are destroyed in reverse order, so the lock declared after these maps is released
    // before the handlers in them end. With the lock declared first, a handler's end that calls
    // close_child would wait for a mutex its own thread holds.
    std::map<std::string, Child, std::less<>> children_left;
    std::map<std::string, host::ChildWindowSpec, std::less<>> windows_left;
    std::lock_guard lock(mutex);
    children_left.swap(children);
    windows_left.swap(windows);
  }

  std::vector<std::string> call_log() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void clear_calls() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  // Gives a copy, so a test can inspect it while other threads go on changing the child.
  std::optional<Child> child(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = children.find(label);
    if (it == children.end()) return std::nullopt;
    return it->second;
  }
  // Input on the child, as the window would report it.
  void input(std::string_view label, const host::ChildInput& in) {
    // The handler is copied out and called without the lock, since it may call back into these
    // views and std::mutex cannot be locked twice by one thread. An unknown label or an empty
    // handler makes the input vanish silently.
    std::function<void(const host::ChildInput&)> to;
    {
      std::lock_guard lock(mutex);
      auto it = children.find(label);
      if (it != children.end()) to = it->second.on_input;
    }
    if (to) to(in);
  }
  std::optional<host::ChildWindowSpec> window(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }

  host::ShellResult add_web_child(host::WebChildSpec) override {
    return std::unexpected(std::string("no web children here"));
  }
  host::ShellResult add_frame_child(host::FrameChildSpec spec) override {
    std::lock_guard lock(mutex);
    // A refused call changes nothing and is not logged, so the log holds only calls that got past
    // this check.
    if (auto refused = refused_locked("add")) return *refused;
    calls.push_back("add " + spec.label + " " + spec.window);
    // Adding a label that is already there replaces the child, and its collected frames are
    // dropped.
    children[spec.label] = Child{spec.window, spec.placement, spec.visible, spec.on_input, {}};
    return {};
  }
  host::ShellResult show_frame(std::string_view label, std::vector<std::uint8_t> image) override {
    std::lock_guard lock(mutex);
    auto it = children.find(label);
    if (it == children.end()) return std::unexpected(std::string(kGone));
    // A frame is stored whether or not the child is visible, which lets a test notice frames sent
    // to a hidden view. It is not written to the call log.
    it->second.frames.push_back(std::move(image));
    return {};
  }
  bool child_exists(std::string_view label) override {
    std::lock_guard lock(mutex);
    return children.contains(label);
  }
  std::optional<std::string> child_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    auto it = children.find(label);
    if (it == children.end()) return std::nullopt;
    return it->second.window;
  }
  host::ShellResult place_child(std::string_view label, host::ChildPlacement placement) override {
    return on_child("place", label, [&](Child& c) { c.placement = placement; });
  }
  host::ShellResult show_child(std::string_view label, bool visible) override {
    // Showing and hiding are logged and refused under separate names, so a test can fail one and
    // leave the other working.
    return on_child(visible ? "show" : "hide", label, [&](Child& c) { c.visible = visible; });
  }
  host::ShellResult move_child(std::string_view label, std::string_view window) override {
    {
      // The inner block releases the lock before on_child takes it again. An unknown target window
      // is turned down here, before the call is logged or refuse is consulted.
      std::lock_guard lock(mutex);
      if (window != "main" && !windows.contains(window)) return std::unexpected(std::string(kGone));
    }
    return on_child(
        "move", label, [&](Child& c) { c.window = std::string(window); }, std::string(window));
  }
  host::ShellResult focus_child(std::string_view label) override {
    return on_child("focus", label, [](Child&) {});
  }
  host::ShellResult unfocus_child(std::string_view label) override {
    return on_child("unfocus", label, [](Child&) {});
  }
  host::ShellResult navigate_child(std::string_view, std::string_view) override {
    return std::unexpected(std::string("frame children do not navigate"));
  }
  host::ShellResult close_child(std::string_view label) override {
    std::lock_guard lock(mutex);
    // Logged before the lookup, so closing a child that is already gone shows in the log and still
    // returns the error.
    calls.push_back("close " + std::string(label));
    if (children.erase(std::string(label)) == 0) return std::unexpected(std::string(kGone));
    return {};
  }

  host::ShellResult open_window(host::ChildWindowSpec spec) override {
    std::lock_guard lock(mutex);
    if (auto refused = refused_locked("open")) return *refused;
    calls.push_back("open " + spec.label);
    x11[spec.label] = next_x11++;
    // std::move is only a cast until the assignment runs, so spec.label is still intact when it
    // serves as the key.
    windows[spec.label] = std::move(spec);
    return {};
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex);
    return windows.contains(label);
  }
  host::ShellResult present_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    // Succeeds for an unknown label too; the log entry is the only effect.
    calls.push_back("present " + std::string(label));
    return {};
  }
  // The window goes and reports it, as the shell does: children in it go with it.
  host::ShellResult destroy_window(std::string_view label) override {
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mutex);
      if (auto refused = refused_locked("destroy")) return *refused;
      calls.push_back("destroy " + std::string(label));
      auto it = windows.find(label);
      if (it == windows.end()) return std::unexpected(std::string(kGone));
      // Copied before the erase, which destroys the stored handler.
      destroyed = it->second.on_destroyed;
      windows.erase(it);
      // The children go under the same lock as their window, so the handler called below already
      // finds both gone.
      std::erase_if(children, [&](const auto& c) { return c.second.window == label; });
    }
    if (destroyed) destroyed();
    return {};
  }
  // The person asks to close the window.
  void request_close(std::string_view label) {
    // Only passes the request on: the window stays in the map unless the handler destroys it.
    std::function<void()> close;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(label);
      if (it != windows.end()) close = it->second.on_close_requested;
    }
    if (close) close();
  }
  std::vector<std::pair<std::string, host::ChildWindowState>> windows_with_prefix(
      std::string_view prefix) override {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, host::ChildWindowState>> out;
    // The map is ordered by label, so the result is sorted as well. Each window found is reported
    // as visible, with the always_on_top value from its spec.
    for (const auto& [label, spec] : windows)
      if (label.starts_with(prefix)) out.push_back({label, {true, spec.always_on_top}});
    return out;
  }
  std::uint64_t x11_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    auto it = x11.find(label);
    // Zero stands for a label without an id.
    return it == x11.end() ? 0 : it->second;
  }

  static constexpr const char* kGone = "The application window is closed.";

 private:
  // The caller must already hold the mutex. An empty optional means that the call may go on;
  // otherwise the inner result carries the error text from refuse.
  std::optional<host::ShellResult> refused_locked(const std::string& call) {
    auto it = refuse.find(call);
    if (it == refuse.end()) return std::nullopt;
    return host::ShellResult(std::unexpected(it->second));
  }

  template <typename F>
  host::ShellResult on_child(const std::string& call, std::string_view label, F change,
                             const std::string& extra = {}) {
    // The order is refusal, log, lookup, change. Hiding a missing "browser-t1" therefore logs
    // "hide browser-t1" and then returns kGone. The change runs under the lock, so it must not
    // call a method of these views that takes it.
    std::lock_guard lock(mutex);
    if (auto refused = refused_locked(call)) return *refused;
    calls.push_back(call + " " + std::string(label) + (extra.empty() ? "" : " " + extra));
    auto it = children.find(label);
    if (it == children.end()) return std::unexpected(std::string(kGone));
    change(it->second);
    return {};
  }
};

}  // namespace pelko::browser::testing
