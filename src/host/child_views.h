#pragma once
// Child views laid over a window's interface view at an area the page gives, and the small
// windows of their own that such a view can move into. A child view is either a web view (the
// embedded design editor) or a frame view that shows encoded images and reports the person's
// input on it (the live view of a thread's browser). Child labels and window labels share one
// name space.
//
// Every member may be called from any thread and waits for the main loop; the callbacks of a
// spec run on the main thread. A window that is gone gives "The application window is closed."
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ports.h"
#include "platform/bounds.h"

namespace pelko::host {

// Where a child lies in its window's content, in physical (device) pixels.
using ChildPlacement = PixelArea;

enum class ChildLoad { started, finished };

struct WebChildSpec {
  std::string window;  // label of the window it is laid over
  std::string label;
  std::string url;  // the first address
  ChildPlacement placement;
  // Asked before every navigation of the child's main frame; false refuses it. Unset allows all.
  std::function<bool(std::string_view url)> allow_navigation;
  // After each load phase of the child's main frame.
  std::function<void(std::string_view url, ChildLoad phase)> on_load;
};

// The person's input on a frame child, in the child's logical pixels from its top-left corner.
struct ChildInput {
  enum class Kind { mouse_pressed, mouse_released, mouse_moved, wheel, key_down, key_up };
  Kind kind = Kind::mouse_moved;
  double x = 0;
  double y = 0;
  int button = 0;  // 1 left, 2 middle, 3 right
  int click_count = 0;
  double delta_x = 0;  // wheel, in pixels
  double delta_y = 0;
  int modifiers = 0;  // 1 Alt, 2 Control, 4 Meta, 8 Shift
  std::string key;    // key events: the key's name ("a", "Enter"), its code ("KeyA") and text
  std::string code;
  std::string text;
  int key_code = 0;  // the Windows virtual key code
};

struct FrameChildSpec {
  std::string window;
  std::string label;
  ChildPlacement placement;
  bool visible = false;
  std::function<void(const ChildInput&)> on_input;
};

struct ChildWindowSpec {
  std::string label;
  std::string url;  // a page of the program ("index.html#pip=...")
  std::string title;
  int width = 480;
  int height = 340;
  int min_width = 0;
  int min_height = 0;
  bool always_on_top = false;
  // The person asked to close the window; the window stays until destroy_window.
  std::function<void()> on_close_requested;
  // The window has gone, however it went.
  std::function<void()> on_destroyed;
};

struct ChildWindowState {
  bool visible = false;
  bool always_on_top = false;
};

class ChildViews {
 public:
  virtual ~ChildViews() = default;

  virtual ShellResult add_web_child(WebChildSpec spec) = 0;
  virtual ShellResult add_frame_child(FrameChildSpec spec) = 0;
  // Replaces what a frame child shows with one encoded image (JPEG or PNG).
  virtual ShellResult show_frame(std::string_view label, std::vector<std::uint8_t> image) = 0;

  virtual bool child_exists(std::string_view label) = 0;
  // The label of the window the child lies in; none when there is no such child.
  virtual std::optional<std::string> child_window(std::string_view label) = 0;
  virtual ShellResult place_child(std::string_view label, ChildPlacement placement) = 0;
  virtual ShellResult show_child(std::string_view label, bool visible) = 0;
  virtual ShellResult move_child(std::string_view label, std::string_view window) = 0;
  virtual ShellResult focus_child(std::string_view label) = 0;
  // When the child holds the keyboard, gives it to its window's interface view.
  virtual ShellResult unfocus_child(std::string_view) { return {}; }
  virtual ShellResult navigate_child(std::string_view label, std::string_view url) = 0;
  // Removes the child; its label is free again.
  virtual ShellResult close_child(std::string_view label) = 0;

  // Windows of the program's pages that children move into (the browser pop-outs).
  virtual ShellResult open_window(ChildWindowSpec spec) = 0;
  virtual bool window_exists(std::string_view label) = 0;
  virtual ShellResult present_window(std::string_view label) = 0;
  virtual ShellResult destroy_window(std::string_view label) = 0;
  // Windows whose label begins with `prefix`, with their state.
  virtual std::vector<std::pair<std::string, ChildWindowState>> windows_with_prefix(
      std::string_view prefix) = 0;
  // The window's X11 top-level id; 0 when not on X11 or there is no such window.
  virtual std::uint64_t x11_window(std::string_view label) = 0;
};

}  // namespace pelko::host
