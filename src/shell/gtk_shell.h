#pragma once
// The application shell on GTK 4 and WebKitGTK: the windows and their web views, the program's
// pages served from the embedded assets, the command bridge (see page_bridge.h), events and
// channels, the tray, notifications, the opener, file dialogs and the single-instance service.
//
// GTK work happens on the main thread, the one that built the shell. Every member of host::Shell
// may be called from any thread: window work is posted to the main loop, in order.
//
// Page calls are delivered, in the order they came, on a thread of their own (never the main
// loop) to the call hook (ShellHooks::on_call), which checks the call against the permission tables
// and answers it, or leaves it unanswered when it is a shell command ("plugin:{group}|{command}")
// that passed the check. The shell serves those itself; a program command that comes back
// unanswered is answered "Command {} not found". Without the hook every call is answered so.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/context.h"
#include "host/child_views.h"
#include "host/shell.h"
#include "shell/page_bridge.h"
#include "shell/rendering.h"
#include "shell/web_runtime.h"

namespace pelko::shell {

// A window with one web view that carries the window's label.
struct WindowSpec {
  std::string label;
  std::string url;  // a page of the program ("index.html#pip=...") or an absolute address
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool drag_drop = true;  // files dragged onto the page reach it as "shell-drag-drop" events
};

// The configured window as the shell builds it.
WindowSpec window_spec(const config::WindowConfig& window);

enum class PageLoad { started, finished };

struct WindowEvent {
  enum class Kind { focus_changed, close_requested };
  Kind kind = Kind::focus_changed;
  bool focused = false;        // focus_changed: the window gained (true) or lost the focus
  bool prevent_close = false;  // close_requested: set to keep the window
};

enum class RunEvent { exit };

// What a window looks like now, for the window commands and the tests.
struct WindowState {
  bool visible = false;
  bool active = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  int width = 0;  // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int scale = 1;
  std::string title;
};

class GtkShell;

using SecondInstanceHook = std::function<void(GtkShell&, std::vector<std::string>, std::string)>;
using PageLoadHook = std::function<void(GtkShell&, const host::CallContext& view, PageLoad)>;
using WindowEventHook = std::function<void(GtkShell&, std::string_view label, WindowEvent&)>;
using SetupHook = std::function<std::expected<void, std::string>(GtkShell&)>;
using RunEventHook = std::function<void(GtkShell&, RunEvent)>;

// What the shell calls back; an unset hook is not called.
struct ShellHooks {
  SecondInstanceHook on_second_instance;
  PageLoadHook on_page_load;
  WindowEventHook on_window_event;
  SetupHook setup;
  // Every page call goes here first, permission check included (see hand_to_handler).
  CallHandler on_call;
};

enum class Service { single_instance, file_dialogs, opener, notifications, updater };

// Collects the services and hooks, then builds the application with its main window.
class ShellBuilder {
 public:
  ShellBuilder& single_instance(SecondInstanceHook on_second_instance);
  // One of the services beside the windows (not the single instance, which takes its hook).
  ShellBuilder& service(Service service);

  ShellBuilder& on_page_load(PageLoadHook hook) { return set(hooks_.on_page_load, hook); }
  ShellBuilder& on_window_event(WindowEventHook hook) { return set(hooks_.on_window_event, hook); }
  ShellBuilder& setup(SetupHook hook) { return set(hooks_.setup, hook); }
  ShellBuilder& on_call(CallHandler handler) { return set(hooks_.on_call, handler); }

  // Opens the display, registers the application and creates the configured windows. The error
  // is the shell's own text.
  std::expected<std::unique_ptr<GtkShell>, std::string> build(const config::AppContext& context,
                                                              const WebRuntime& runtime);

 private:
  template <typename Hook>
  ShellBuilder& set(Hook& slot, Hook& hook) {
    slot = std::move(hook);
    return *this;
  }

  std::vector<Service> services_;
  ShellHooks hooks_;
};

class GtkShell final : public host::Shell, public host::ChildViews {
 public:
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the main loop: the setup step once the loop is ready (its failure ends the process with
  // status 101), then everything else until an exit request. Returns the exit status asked for.
  int run(RunEventHook on_run_event);

  // The services in the order they were registered.
  const std::vector<Service>& services() const;
  const config::AppContext& context() const;
  const std::string& invoke_key() const;
  // What the windows draw with, chosen before GTK started.
  const Rendering& rendering() const;

  // A further window (the browser pop-outs).
  std::expected<void, std::string> create_window(const WindowSpec& spec);

  // Window operations by label; false when there is no such window or the operation failed.
  bool hide_window(std::string_view label);
  std::optional<WindowState> window_state(std::string_view label);

  // Gives the keyboard focus back to the window's interface view unless another view of the
  // window holds it.
  void restore_window_focus(std::string_view label);

  // The label of the web view or child view holding the window's keyboard; empty when nothing
  // holds it or there is no such window; "?" for any other widget (one of a view's own). For the
  // tests.
  std::string keyboard_holder(std::string_view window);

  // Runs a script in a web view and gives its value as JSON text; an async function body may
  // await. For the benchmark and the tests.
  std::future<std::expected<std::string, std::string>> run_script(std::string_view webview_label,
                                                                  std::string body);

  // Called for every page load of every web view, after the page-load hook.
  void add_page_load_observer(PageLoadHook observer);

  // host::Shell
  host::ShellResult emit(std::string_view event, std::string payload_json) override;
  host::ShellResult emit_to(std::string_view label, std::string_view event,
                            std::string payload_json) override;
  host::ShellResult channel_send(const host::CallContext& owner, std::uint32_t channel_id,
                                 std::string message_json) override;
  bool request_exit(int status) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  void show_main_window() override;
  std::vector<std::string> window_labels() override;
  bool window_focused(std::string_view label) override;
  bool close_window(std::string_view label) override;
  host::ShellResult build_tray_icon(host::TrayIconSpec spec) override;
  host::ShellResult open_url(std::string_view url) override;
  host::ShellResult open_path(const std::filesystem::path& path) override;
  host::ShellResult notify(std::string_view title, std::string_view body) override;
  host::ShellResult focus_webview(const host::CallContext& view, bool forced) override;

  // host::ChildViews (child_views.cpp; frame children in frame_view.cpp, the windows of their
  // own in child_windows.cpp)
  host::ShellResult add_web_child(host::WebChildSpec spec) override;
  host::ShellResult add_frame_child(host::FrameChildSpec spec) override;
  host::ShellResult show_frame(std::string_view label, std::vector<std::uint8_t> image) override;
  bool child_exists(std::string_view label) override;
  std::optional<std::string> child_window(std::string_view label) override;
  host::ShellResult place_child(std::string_view label, host::ChildPlacement placement) override;
  host::ShellResult show_child(std::string_view label, bool visible) override;
  host::ShellResult move_child(std::string_view label, std::string_view window) override;
  host::ShellResult focus_child(std::string_view label) override;
  host::ShellResult unfocus_child(std::string_view label) override;
  host::ShellResult navigate_child(std::string_view label, std::string_view url) override;
  host::ShellResult close_child(std::string_view label) override;
  host::ShellResult open_window(host::ChildWindowSpec spec) override;
  bool window_exists(std::string_view label) override;
  host::ShellResult present_window(std::string_view label) override;
  host::ShellResult destroy_window(std::string_view label) override;
  std::vector<std::pair<std::string, host::ChildWindowState>> windows_with_prefix(
      std::string_view prefix) override;
  std::uint64_t x11_window(std::string_view label) override;

  struct Impl;

 private:
  friend class ShellBuilder;
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelko::shell
