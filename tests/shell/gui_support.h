#pragma once
// Helpers of the window tests: a private home, the X server's view of a window, a status-notifier
// watcher on the session bus, and a loopback page server.
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "shell/gobject_ptr.h"
#include "support/wait.h"

namespace pelko::testing {

// Spins the default main context until `done` or the timeout.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Polls `done` (without a main context) until it holds or the timeout passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A temporary home with its data, config and cache folders, set in this process's environment.
class TestHome {
 public:
  TestHome();
  ~TestHome();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  // The variables a child process of the test gets for this home.
  std::vector<std::pair<std::string, std::string>> env() const;

 private:
  std::filesystem::path root_;
};

struct WindowFacts {
  Window id = 0;
  bool mapped = false;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<long> motif_decorations;  // none when the window sets no Motif hints
  int icon_width = 0;                     // the first image of _NET_WM_ICON, if any
  int icon_height = 0;
};

// The X server's view, through a connection of its own.
class X11Probe {
 public:
  X11Probe();
  ~X11Probe();
  bool ok() const { return display_ != nullptr; }

  // The top-level window with this _NET_WM_NAME (or WM_NAME).
  std::optional<Window> find(const std::string& title);
  std::optional<WindowFacts> facts(Window window);
  // Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
  void request_close(Window window);

  struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::size_t distinct_colours() const;
    double share_not_black() const;
  };
  std::optional<Image> capture(Window window);
  static bool save_png(const Image& image, const std::filesystem::path& file);

 private:
  Display* display_ = nullptr;
};

// org.kde.StatusNotifierWatcher for the test's session bus, served on the default main context.
class TestWatcher {
 public:
  TestWatcher();
  ~TestWatcher();
  bool ok() const { return registration_ != 0 && owns_; }
  std::vector<std::string> items();

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self);
  shell::GObjectPtr<GDBusConnection> bus_;
  unsigned registration_ = 0;
  bool owns_ = false;
  std::mutex mutex_;  // guards items_
  std::vector<std::string> items_;
};

// org.freedesktop.Notifications on a connection and thread of its own; records each Notify.
class FakeNotifications {
 public:
  struct Note {
    std::string app_name;
    std::string summary;
    std::string body;
  };
  FakeNotifications();
  ~FakeNotifications();
  bool ok() const { return ready_; }
  std::vector<Note> notes();

 private:
  shell::GlibPtr<GMainContext, g_main_context_unref> context_;
  shell::GlibPtr<GMainLoop, g_main_loop_unref> loop_;
  shell::GObjectPtr<GDBusConnection> bus_;  // made, used and let go of on thread_
  std::atomic<bool> ready_{false};
  std::mutex mutex_;  // guards notes_
  std::vector<Note> notes_;
  std::thread thread_;
};

// One tray item as a host sees it.
struct TrayFacts {
  std::string id;
  std::string tooltip;
  std::string menu_path;
  std::vector<std::pair<int, std::string>> menu;  // dbusmenu id and label
};
std::optional<TrayFacts> read_tray(const std::string& service);
bool click_menu_item(const std::string& service, const std::string& menu_path, int id);
// Calls Activate, SecondaryActivate or ContextMenu on the item, as a host does for a click.
bool click_item(const std::string& service, const char* method);

// Answers every HTTP request on 127.0.0.1 with one fixed page, on a thread of its own.
class LoopbackPage {
 public:
  explicit LoopbackPage(std::string html);
  ~LoopbackPage();
  std::string url() const;

 private:
  fd::Fd fd_;
  int port_ = 0;
  std::string html_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pelko::testing
