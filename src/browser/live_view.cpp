/*
 * Shows a session's active tab in a frame child and carries the person's input back to it. Frames
 * go from the engine's sink to FramePump, whose thread hands them to the child views; input comes
 * through the child's callback into forward_input. Mounting, unmounting and remounting change the
 * mounted flag, the placement and the claim, and each uses refresh_screencast to bring the running
 * cast in line with that state. The session's view shape links both directions: frames write the
 * page size there, and input is scaled by it.
 */
#include "browser/live_view.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "host/bounds.h"

namespace pelko::browser {

using Json = nlohmann::json;

namespace {

constexpr double kLargestBound = 32000;

std::string filtered(std::string_view prefix, std::string_view id) {
  std::string out(prefix);
  for (char c : id) {
    bool keep =
        c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (keep) out.push_back(c);
  }
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Which session shows each view label: a thread's new browser can be made while its old one
// still closes, and the old one must not take the new one's view with it.
Guarded<std::map<std::string, const BrowserSession*, std::less<>>> g_owners;

std::string mouse_type(host::ChildInput::Kind kind) {
  switch (kind) {
    case host::ChildInput::Kind::mouse_pressed:
      return "mousePressed";
    case host::ChildInput::Kind::mouse_released:
      return "mouseReleased";
    default:
      return "mouseMoved";
  }
}

std::string button_name(int button) {
  switch (button) {
    case 1:
      return "left";
    case 2:
      return "middle";
    case 3:
      return "right";
    default:
      return "none";
  }
}

}  // namespace

// The thread sleeps until a frame is pending or a stop is requested, then shows what has gathered,
// one frame for each label.
FramePump::FramePump(host::ChildViews* views)
    : views_(views), thread_([this](std::stop_token stop) {
        while (true) {
          std::map<std::string, std::vector<std::uint8_t>, std::less<>> due;
          {
            std::unique_lock lock(mutex_);
            // The wait gives false only when a stop was requested and nothing is pending. With
            // frames pending it gives true even after a stop, so the loop below asks again before
            // each frame.
            if (!wake_.wait(lock, stop, [&] { return !latest_.empty(); })) return;
            // Taking the whole map under the lock and showing it after the lock is gone keeps push
            // from waiting for show_frame. Frames that arrive meanwhile gather in the emptied map.
            due.swap(latest_);
          }
          for (auto& [label, image] : due) {
            if (stop.stop_requested()) return;
            (void)views_->show_frame(label, std::move(image));
          }
        }
      }) {}

FramePump::~FramePump() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void FramePump::push(const std::string& label, std::vector<std::uint8_t> image) {
  {
    std::lock_guard lock(mutex_);
    // Overwrites a frame still waiting: if three arrive for one label while another is being
    // shown, only the third is shown next.
    latest_[label] = std::move(image);
  }
  wake_.notify_one();
}

// Reaches only frames still in latest_; one the thread has already taken out may yet be shown.
void FramePump::forget(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = latest_.find(label); it != latest_.end()) latest_.erase(it);
}

std::string browser_view_label(std::string_view thread_id) {
  return filtered("browser-", thread_id);
}

std::string pip_window_label(std::string_view thread_id) {
  return filtered("pip-", thread_id);
}

std::expected<void, std::string> check_uuid(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    // Keeps positions in the error relative to the whole text, counted from 1: in "{zz}" the first
    // "z" is at index 0 of the body and is reported at 2.
    offset = 9;
  } else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!is_hex(body[i]) && body[i] != '-') {
      return std::unexpected(
          fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                      "[0-9a-fA-F-], found `{}` at {}",
                      body[i], offset + i + 1));
    }
  }
  // Holds the number of digits between hyphens, so text without a hyphen is one group, the simple
  // form, and "a--b" counts as 1, 0, 1.
  std::vector<std::size_t> groups{0};
  for (char c : body) {
    if (c == '-')
      groups.push_back(0);
    else
      ++groups.back();
  }
  if (groups.size() == 1) {
    if (body.size() == 32) return {};
    return std::unexpected(
        fmt::format("invalid length: expected length 32 for simple format, found {}", body.size()));
  }
  if (groups.size() != 5)
    return std::unexpected(fmt::format("invalid group count: expected 5, found {}", groups.size()));
  static constexpr std::size_t kLengths[] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 5; ++g) {
    if (groups[g] != kLengths[g]) {
      // The group number in the message counts from 0: seven digits before the first hyphen give
      // "in group 0: expected 8, found 7".
      return std::unexpected(fmt::format("invalid group length in group {}: expected {}, found {}",
                                         g, kLengths[g], groups[g]));
    }
  }
  return {};
}

bool is_visible_area(const Bounds& bounds) {
  for (double v : {bounds.x, bounds.y, bounds.width, bounds.height})
    if (!std::isfinite(v) || v < 0 || v > kLargestBound) return false;
  return bounds.width >= 1 && bounds.height >= 1;
}

void make_live_view(const SessionPtr& session, host::ChildViews* views,
                    std::string_view thread_id) {
  if (!views) return;
  // The label gets its new owner before the old child is closed. An earlier session that is still
  // closing then finds another owner in drop_live_view and leaves the new child alone.
  std::string label = browser_view_label(thread_id);
  (*g_owners.lock())[label] = session.get();
  // A child left by the thread's earlier browser is replaced.
  if (views->child_exists(label)) (void)views->close_child(label);
  host::FrameChildSpec spec;
  spec.window = "main";
  spec.label = label;
  spec.placement = host::ChildPlacement{0, 0, 800, 600};
  spec.visible = false;
  // The weak pointer keeps the child's callback from holding the session alive; locking it for
  // each event keeps the session alive while that input is forwarded.
  spec.on_input = [weak = std::weak_ptr(session)](const host::ChildInput& input) {
    if (auto held = weak.lock()) forward_input(*held, input);
  };
  if (!views->add_frame_child(std::move(spec))) {
    auto owners = g_owners.lock();
    // The entry goes only if it is still this session's, since another session may have taken the
    // label in the meantime.
    if (auto it = owners->find(label); it != owners->end() && it->second == session.get())
      owners->erase(it);
    return;
  }
  session->attach_view(views, std::move(label));
  session->set_x11_window(views->x11_window("main"));
}

void drop_live_view(BrowserSession& session) {
  if (!session.views()) return;
  if (session.pump()) session.pump()->forget(session.webview());
  {
    auto owners = g_owners.lock();
    auto it = owners->find(session.webview());
    // Either a newer session owns the label or this one has given it up already; in both cases the
    // child is not this session's to close. A second call therefore ends here.
    if (it == owners->end() || it->second != &session) return;
    owners->erase(it);
  }
  (void)session.views()->close_child(session.webview());
}

void refresh_screencast(BrowserSession& session) {
  BrowserEngine* engine = session.engine();
  if (!engine) return;
  // Held until the return, so the comparison with the running cast and the change that follows
  // come under one hold.
  auto cast = session.hold_cast();
  bool wanted = session.mounted() && !session.closed();
  std::string tab = session.active_tab();
  auto shape = session.view_shape();
  const std::string& casting = shape.cast_tab;
  const host::ChildPlacement& size = shape.placement;
  const host::ChildPlacement& cast_size = shape.cast_size;
  // Position does not count: moving a 640 x 480 view leaves the cast running, while resizing it to
  // 640 x 500 starts it anew.
  bool same_size = size.width == cast_size.width && size.height == cast_size.height;
  if (wanted && casting == tab && same_size) return;
  if (!wanted) {
    // An empty cast_tab means that no cast runs; clearing it after the stop lets the next mount
    // start one.
    if (casting.empty()) return;
    engine->stop_screencast();
    session.change_view_shape([](auto& view) { view.cast_tab.clear(); });
    return;
  }
  // The page lays itself out at the view's size, as a browser in that area would; tabs that open
  // later get the same.
  Json viewport{
      {"width", size.width}, {"height", size.height}, {"deviceScaleFactor", 1}, {"mobile", false}};
  // The default does not reach tabs already open, so the active tab is sent the same override as a
  // command. The cast is started even if that command fails.
  engine->set_tab_default("Emulation.setDeviceMetricsOverride", viewport);
  (void)engine->command(tab, "Emulation.setDeviceMetricsOverride", viewport,
                        std::chrono::seconds(10));
  // The engine's reader runs the sink and the engine stops it before the session's fields go.
  BrowserSession* owner = &session;
  // A cast running on another tab or at another size needs no stop first, because start_screencast
  // replaces it.
  auto started =
      engine->start_screencast(tab, size.width, size.height, [owner](ScreencastFrame frame) {
        owner->change_view_shape([&](auto& view) {
          view.page_width = frame.page_width;
          view.page_height = frame.page_height;
        });
        owner->count_frame();
        if (owner->pump() && !owner->webview().empty())
          owner->pump()->push(owner->webview(), std::move(frame.image));
      });
  // After a refused start the empty tab no longer matches the active one, so the next refresh
  // tries again instead of returning early.
  session.change_view_shape([&](auto& view) {
    view.cast_tab = started ? tab : std::string();
    view.cast_size = started ? size : host::ChildPlacement{};
  });
}

void forward_input(BrowserSession& session, const host::ChildInput& input) {
  BrowserEngine* engine = session.engine();
  if (session.closed() || !session.taken() || !engine) return;
  double scale_x = 1;
  double scale_y = 1;
  auto shape = session.view_shape();
  // With a page 1280 wide shown in a view 640 wide the factor is 2, so a press at x 100 reaches
  // the page at 200. While either size is not positive, the factor stays 1.
  if (shape.page_width > 0 && shape.placement.width > 0)
    scale_x = shape.page_width / shape.placement.width;
  if (shape.page_height > 0 && shape.placement.height > 0)
    scale_y = shape.page_height / shape.placement.height;
  std::string tab = session.active_tab();
  using Kind = host::ChildInput::Kind;
  switch (input.kind) {
    case Kind::mouse_pressed:
    case Kind::mouse_released:
    case Kind::mouse_moved: {
      // A move is sent with button "none" and click count 0, whatever the input carries.
      Json params{{"type", mouse_type(input.kind)},
                  {"x", input.x * scale_x},
                  {"y", input.y * scale_y},
                  {"modifiers", input.modifiers},
                  {"button", button_name(input.kind == Kind::mouse_moved ? 0 : input.button)},
                  {"clickCount", input.kind == Kind::mouse_moved ? 0 : input.click_count}};
      // Posted without waiting for an answer, so a slow page does not hold up the caller that
      // delivers the input.
      engine->post(tab, "Input.dispatchMouseEvent", params);
      // A press into the page sends the keyboard there, as a click into a browser does.
      if (input.kind == Kind::mouse_pressed && session.views() && !session.webview().empty())
        (void)session.views()->focus_child(session.webview());
      return;
    }
    case Kind::wheel:
      // The pointer position is scaled to the page, but the wheel deltas pass through as they
      // came.
      engine->post(tab, "Input.dispatchMouseEvent",
                   Json{{"type", "mouseWheel"},
                        {"x", input.x * scale_x},
                        {"y", input.y * scale_y},
                        {"deltaX", input.delta_x},
                        {"deltaY", input.delta_y},
                        {"modifiers", input.modifiers}});
      return;
    case Kind::key_down:
    case Kind::key_up: {
      bool down = input.kind == Kind::key_down;
      // A key that yields no text, such as an arrow, goes down as "rawKeyDown"; one with text goes
      // as "keyDown" and carries that text below.
      Json params{{"type", !down                ? "keyUp"
                           : input.text.empty() ? "rawKeyDown"
                                                : "keyDown"},
                  {"key", input.key},
                  {"code", input.code},
                  {"windowsVirtualKeyCode", input.key_code},
                  {"modifiers", input.modifiers}};
      if (down && !input.text.empty()) {
        params["text"] = input.text;
        params["unmodifiedText"] = input.text;
      }
      engine->post(tab, "Input.dispatchKeyEvent", params);
      return;
    }
  }
}

std::expected<void, std::string> mount_browser(BrowserRegistry& registry,
                                               std::string_view thread_id, std::string_view window,
                                               std::string_view instance, const Bounds& bounds,
                                               bool visible) {
  auto session = open_thread_browser(registry, thread_id, false);
  if (!session) return std::unexpected(session.error());
  // A thread without a browser is a success, and it is settled before the instance and the area
  // are checked.
  if (!*session) return {};
  BrowserSession& s = **session;
  bool taken = false;
  {
    // Waits for a tool call that holds the browser.
    auto held = s.hold();
    taken = s.taken();
  }
  if (auto uuid = check_uuid(instance); !uuid) return std::unexpected(uuid.error());
  if (!is_visible_area(bounds)) return std::unexpected(std::string(kNoVisibleArea));
  // Asked after the wait for the hold above, during which the session may have been closed.
  if (s.closed()) return {};

  // Kept to the end of the call, so the instance compared below is the one that is replaced at the
  // end.
  auto claim = s.claim_mount();
  host::ChildViews* views = s.views();
  const std::string& webview = s.webview();
  if (!visible) {
    // If A mounts and then B mounts, a late hide from A changes nothing, and B's view stays up.
    if (*claim != instance) return {};
    if (views)
      if (auto hidden = views->show_child(webview, false); !hidden) return hidden;
    // The claim stays with the instance here, so showing the view again does not count as a new
    // view and does not take the keyboard focus.
    s.set_mounted(false);
    refresh_screencast(s);
    return {};
  }
  if (!views) return std::unexpected(std::string(kBrowserWindowClosed));
  if (window != "main" && !views->window_exists(window))
    return std::unexpected(std::string(kBrowserWindowClosed));
  if (views->child_window(webview) != window)
    if (auto moved = views->move_child(webview, window); !moved) return moved;
  s.set_x11_window(views->x11_window(window));
  host::ChildPlacement placement = host::place(bounds);
  if (auto placed = views->place_child(webview, placement); !placed) return placed;
  if (auto shown = views->show_child(webview, true); !shown) return shown;
  // Recorded only after the child has been placed and shown; an earlier failure leaves the stored
  // placement and the mounted flag as they were.
  s.change_view_shape([&](auto& view) { view.placement = placement; });
  s.set_mounted(true);
  // A new view of a page the person has taken over is where the person types next.
  if (taken && *claim != instance) (void)views->focus_child(webview);
  *claim = std::string(instance);
  // Comes last because it reads the placement and the mounted flag set above.
  refresh_screencast(s);
  return {};
}

std::expected<void, std::string> unmount_browser(BrowserRegistry& registry,
                                                 std::string_view thread_id,
                                                 std::string_view instance) {
  auto session = open_thread_browser(registry, thread_id, false);
  if (!session) return std::unexpected(session.error());
  if (!*session) return {};
  BrowserSession& s = **session;
  auto claim = s.claim_mount();
  if (*claim != instance) return {};
  if (s.views())
    if (auto hidden = s.views()->show_child(s.webview(), false); !hidden) return hidden;
  s.set_mounted(false);
  // Unlike hiding through mount_browser, this gives up the claim, so the same instance mounting
  // again counts as a new view. A failed hide returns before this and keeps it.
  claim->reset();
  refresh_screencast(s);
  return {};
}

std::expected<void, std::string> remount_in_main_window(BrowserRegistry& registry,
                                                        std::string_view thread_id) {
  auto session = open_thread_browser(registry, thread_id, false);
  if (!session) return std::unexpected(session.error());
  if (!*session) return {};
  BrowserSession& s = **session;
  // No instance is asked for: the view is taken from whichever one holds it, and the cast stops
  // before the child is hidden and moved.
  s.set_mounted(false);
  refresh_screencast(s);
  if (host::ChildViews* views = s.views()) {
    if (auto hidden = views->show_child(s.webview(), false); !hidden) return hidden;
    // A child for which no window is reported differs from "main" as well, so it is moved too.
    if (views->child_window(s.webview()) != std::optional<std::string>("main"))
      if (auto moved = views->move_child(s.webview(), "main"); !moved) return moved;
  }
  // With the claim empty, a later hide or unmount from the former instance no longer matches and
  // does nothing.
  s.claim_mount()->reset();
  return {};
}

}  // namespace pelko::browser
