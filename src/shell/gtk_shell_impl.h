#pragma once
// The inside of GtkShell, shared by its source files.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/child_views.h"
#include "platform/json.h"
#include "platform/tasks.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell.h"
#include "shell/main_queue.h"
#include "shell/page_pushes.h"
#include "shell/single_instance.h"
#include "shell/tray.h"

namespace pelko::shell {

struct WindowEntry;
struct FrameSlot;  // frame_view.cpp

// One web view; lives on the main thread from its creation to its window's end.
struct WebViewEntry {
  GtkShell::Impl* impl = nullptr;
  WindowEntry* window = nullptr;
  std::string label;
  // Ours until the window has gone, so its signals can be let go of safely.
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
  std::map<std::uint32_t, std::uint64_t> next_channel_index;
  // The events and channel messages on their way to the page; goes before the view.
  std::unique_ptr<PagePushes> pushes;
};

// The last pointer press in a window, which a page's request to move or resize the window uses.
struct PointerPress {
  GObjectPtr<GdkDevice> device;
  guint button = 0;
  double x = 0;
  double y = 0;
  guint32 time = 0;
};

struct WindowEntry {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // GTK's until gtk_window_destroy
  // The window's child: the interface view with the children over it. Ours too, so that it is
  // still there while the window's end lets its children go.
  GObjectPtr<GtkOverlay> overlay;
  std::vector<WebViewEntry*> views;  // the interface view first
  // The window's event controllers that call back with this entry; owned by their widgets.
  std::vector<GtkEventController*> controllers;
  PointerPress press;
  // Windows opened through host::ChildViews: a close request goes here and is held back, and the
  // window's end is told.
  std::function<void()> on_close_requested;
  std::function<void()> on_destroyed;
  bool always_on_top = false;
};

// A view laid over a window's interface view (see host/child_views.h); main thread only.
struct ChildEntry {
  GtkShell::Impl* impl = nullptr;
  WindowEntry* window = nullptr;  // the window it lies in
  std::string label;
  GObjectPtr<GtkWidget> widget;  // ours as well as its overlay's
  host::ChildPlacement placement;
  // Web children.
  GObjectPtr<WebKitWebView> web;
  std::function<bool(std::string_view)> allow_navigation;
  std::function<void(std::string_view, host::ChildLoad)> on_load;
  // Frame children.
  std::function<void(const host::ChildInput&)> on_input;
  std::shared_ptr<FrameSlot> frame;  // the newest frame waiting to be shown
};

// Runs window work that answers a ShellResult on the main loop and waits for it; a loop that has
// gone is the answer's error.
template <typename F>
host::ShellResult on_main(MainQueue& queue, F fn) {
  auto done = queue.run_sync(std::move(fn));
  if (!done) return std::unexpected(done.error());
  return *done;
}

// The errors of a label that names no child view or no window.
std::string no_child(std::string_view label);
std::string no_window(std::string_view label);

// Places the window's children at their placements (child_views.cpp).
void connect_overlay(WindowEntry& window);

// The view's content manager, with the bridge's script and the handler of its page's calls
// (page_calls.cpp).
void connect_page_calls(WebViewEntry& view);
// A script value as JSON text; "null" for none or undefined.
std::string json_text_of(JSCValue* value);

// Files dragged onto the window reach its pages (drag_drop.cpp).
void add_drop_target(WindowEntry& window);

// The web context that serves the program's pages, and the network session (page_server.cpp).
void serve_pages(GtkShell::Impl& impl);

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  config::AppContext context;
  WebRuntimeOptions runtime;
  Rendering rendering;
  std::vector<Service> services;
  ShellHooks hooks;
  RunEventHook on_run_event;
  std::vector<PageLoadHook> load_observers;
  bool start_settled = false;  // the heap's trim after the main page's first load is set

  std::string key;
  std::expected<std::filesystem::path, std::string> data_dir;
  GObjectPtr<GtkApplication> app;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitNetworkSession> session;
  GObjectPtr<GDBusConnection> bus;
  std::unique_ptr<MainQueue> queue;
  std::unique_ptr<tasks::ThreadPool> delivery;  // one thread: page calls in the order they came
  std::unique_ptr<StatusNotifierTray> tray;
  std::unique_ptr<SingleInstanceService> single_instance;

  // Main thread only.
  std::vector<std::unique_ptr<WindowEntry>> windows;
  std::vector<std::unique_ptr<WebViewEntry>> views;
  std::vector<std::unique_ptr<ChildEntry>> children;
  // The frame children's slots by label, for frames pushed from any thread.
  std::mutex frames_mutex;  // guards frames
  std::map<std::string, std::weak_ptr<FrameSlot>, std::less<>> frames;
  bool exiting = false;
  int exit_status = 0;
  std::atomic<bool> loop_running{false};
  std::atomic<std::uint64_t> next_listener{1};

  bool has(Service service) const;
  WindowEntry* find_window(std::string_view label);
  WebViewEntry* find_view(std::string_view label);
  ChildEntry* find_child(std::string_view label);
  // Checks the label and that no window, view or child has it yet.
  std::expected<void, std::string> free_label(std::string_view label);
  // A new child of the window with this label, once the window is there and the label is free:
  // `make` gives the entry its widget and the fields of its kind, then the widget is laid over the
  // window's interface view at its placement, shown when `visible`, and the entry joins
  // `children`.
  std::expected<ChildEntry*, std::string> add_child(std::string_view window, std::string_view label,
                                                    host::ChildPlacement placement, bool visible,
                                                    const std::function<void(ChildEntry&)>& make);
  void move_child(ChildEntry& child, WindowEntry& window);
  void remove_child(ChildEntry* child);
  // A window is going: its children move, hidden, to the main window, or go with it.
  void release_children(WindowEntry& window);
  std::expected<void, std::string> create_window(const WindowSpec& spec);
  std::unique_ptr<WebViewEntry> new_web_view(const WindowSpec& spec, WindowEntry& window);
  // The settings every web view of the shell starts from.
  GObjectPtr<WebKitSettings> web_settings() const;
  void forget_window(WindowEntry* window);
  void destroy_windows();
  // Queues a message for the view's page; the page gets its queue once a frame (page_pushes.h).
  void push(WebViewEntry& view, std::string message);
  // Carries the queued messages of the view with this label now, so that what follows (a reply, a
  // script) reaches the page after them.
  void flush_pushes(std::string_view label);
  void begin_exit(int status);
  void deliver(host::Call call);
  void serve_plugin(host::Call call);
  void open_file_dialog(host::Call call, const Json& args);
  std::string page_uri(std::string_view url) const;
  host::CallContext call_context(const WebViewEntry& view) const;
};

// Runs `fn` on the main loop with the entry of the child view (on_child) or window (on_window)
// of this label, and answers what it answers (nothing for a void `fn`); no such entry is the
// error.
template <typename Entry, typename F>
host::ShellResult run_with(Entry* entry, std::string_view label, F& fn,
                           std::string (*missing)(std::string_view)) {
  if (!entry) return std::unexpected(missing(label));
  if constexpr (std::is_void_v<std::invoke_result_t<F&, Entry&>>) {
    fn(*entry);
    return {};
  } else {
    return fn(*entry);
  }
}

template <typename F>
host::ShellResult on_child(GtkShell::Impl& impl, std::string_view label, F fn) {
  return on_main(*impl.queue, [&impl, label = std::string(label), fn = std::move(fn)]() mutable {
    return run_with(impl.find_child(label), label, fn, no_child);
  });
}

template <typename F>
host::ShellResult on_window(GtkShell::Impl& impl, std::string_view label, F fn) {
  return on_main(*impl.queue, [&impl, label = std::string(label), fn = std::move(fn)]() mutable {
    return run_with(impl.find_window(label), label, fn, no_window);
  });
}

}  // namespace pelko::shell
