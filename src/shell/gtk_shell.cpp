// GtkShell's own members: its run and end, and the window and desktop services of host::Shell.
// The rest of the shell lives beside it: the builder (shell_builder.cpp), the windows
// (windows.cpp), the pages' calls and pushes (page_calls.cpp), the page server
// (page_server.cpp), dropped files (drag_drop.cpp), the shell commands (shell_plugins.cpp) and
// the child views (child_views.cpp, frame_view.cpp, child_windows.cpp).
#include "shell/gtk_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"
#include "shell/keyboard.h"
#include "shell/notifier.h"

namespace pelko::shell {

bool GtkShell::Impl::has(Service service) const {
  return std::find(services.begin(), services.end(), service) != services.end();
}

// Runs once: a later request finds exiting set and keeps the first status. The hook comes before
// the flag and the teardown, so it still finds the windows and the tray in place. The tray and the
// single-instance service go before the windows, and g_application_quit comes last, since it is
// what makes g_application_run return in run().
void GtkShell::Impl::begin_exit(int status) {
  if (exiting) return;
  exit_status = status;
  if (on_run_event) on_run_event(*self, RunEvent::exit);
  exiting = true;
  tray.reset();
  single_instance.reset();
  destroy_windows();
  g_application_release(G_APPLICATION(app.get()));
  g_application_quit(G_APPLICATION(app.get()));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The hooks take a GtkShell&, so Impl needs this way back to its owner. It has to be set before
  // any Impl member that calls a hook.
  impl_->self = this;
}

// Closing the queue comes first, before anything its work could use is taken down. Windows are
// only touched on the main thread, as GTK requires; on another thread that step is skipped.
GtkShell::~GtkShell() {
  impl_->queue->close();
  impl_->delivery.reset();
  impl_->tray.reset();
  impl_->single_instance.reset();
  if (impl_->queue->on_main_thread()) {
    // Windows still open (a shell that never ran its loop) go first, so that no signal of theirs
    // reaches an entry that is gone.
    impl_->exiting = true;
    // The loop below forgets whatever entries are left, taking the front one each time, so
    // forget_window must remove the entry it is given or the loop would not end.
    impl_->destroy_windows();
    while (!impl_->windows.empty()) impl_->forget_window(impl_->windows.front().get());
  }
  impl_->session.reset();
  impl_->web_context.reset();
  impl_->app.reset();
  impl_->bus.reset();
}

int GtkShell::run(RunEventHook on_run_event) {
  impl_->on_run_event = std::move(on_run_event);
  Impl* impl = impl_.get();
  // Posted before the loop starts, so setup runs as the loop's own work with the application
  // already running. Until then loop_running is unset, and request_exit ends the process directly
  // instead of posting.
  impl->queue->post([impl] {
    impl->loop_running = true;
    if (!impl->hooks.setup) return;
    if (auto ready = impl->hooks.setup(*impl->self); !ready) {
      std::fprintf(stderr, "%s\n", ready.error().c_str());
      std::fflush(stderr);
      // _Exit runs no destructors or atexit handlers, which is why the message is flushed by hand
      // just before.
      std::_Exit(101);
    }
  });
  g_application_run(G_APPLICATION(impl->app.get()), 0, nullptr);
  // From here request_exit no longer posts, because no loop would pick the work up.
  impl->loop_running = false;
  impl->queue->close();
  // Let the last window work (the web views' ends) finish.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return impl->exit_status;
}

const std::vector<Service>& GtkShell::services() const {
  return impl_->services;
}
const config::AppContext& GtkShell::context() const {
  return impl_->context;
}
const std::string& GtkShell::invoke_key() const {
  return impl_->key;
}
const Rendering& GtkShell::rendering() const {
  return impl_->rendering;
}

std::expected<void, std::string> GtkShell::create_window(const WindowSpec& spec) {
  // Two results are nested here: the outer one fails when the queue could not run the work, the
  // inner one is the window's own outcome.
  auto done = impl_->queue->run_sync([this, spec] { return impl_->create_window(spec); });
  if (!done) return std::unexpected(done.error());
  return *done;
}

bool GtkShell::hide_window(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)] {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return false;
    gtk_widget_set_visible(GTK_WIDGET(window->window), FALSE);
    // Visibility is read back, so true means the window really is hidden; one that was hidden
    // already also gives true.
    return !gtk_widget_get_visible(GTK_WIDGET(window->window));
  });
  return done && *done;
}

bool GtkShell::window_focused(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)] {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return false;
    GtkWindow* w = window->window;
    return gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_is_active(w);
  });
  return done && *done;
}

// Gives nullopt both when no window has the label and when the queue could not run the work.
std::optional<WindowState> GtkShell::window_state(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)] {
    std::optional<WindowState> state;
    WindowEntry* window = impl_->find_window(label);
    if (!window) return state;
    GtkWindow* w = window->window;
    state.emplace();
    state->visible = gtk_widget_get_visible(GTK_WIDGET(w));
    state->active = gtk_window_is_active(w);
    state->maximized = gtk_window_is_maximized(w);
    state->fullscreen = gtk_window_is_fullscreen(w);
    state->decorated = gtk_window_get_decorated(w);
    state->resizable = gtk_window_get_resizable(w);
    // A window that was never realized has no surface; minimized then stays false and scale stays
    // 1.
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w)); surface) {
      if (GDK_IS_TOPLEVEL(surface)) {
        state->minimized =
            (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
      }
      state->scale = gdk_surface_get_scale_factor(surface);
    }
    // An unrealized widget has no allocated size yet, so the default size stands in: a window with
    // a default of 800 by 600 that was never shown reports 800 and 600, not 0 and 0.
    if (gtk_widget_get_realized(GTK_WIDGET(w))) {
      state->width = gtk_widget_get_width(GTK_WIDGET(w));
      state->height = gtk_widget_get_height(GTK_WIDGET(w));
    } else {
      gtk_window_get_default_size(w, &state->width, &state->height);
    }
    // GTK gives -1 for a minimum that was not set, which replaces the 0 from WindowState.
    gtk_widget_get_size_request(GTK_WIDGET(w), &state->min_width, &state->min_height);
    // The title may be null, and a std::string must not be built from a null pointer.
    const char* title = gtk_window_get_title(w);
    state->title = title ? title : "";
    return state;
  });
  if (!done) return std::nullopt;
  return *done;
}

void GtkShell::restore_window_focus(std::string_view label) {
  // The window's label serves as the web view's label too, because a window's own web view carries
  // it.
  host::CallContext view{std::string(label), std::string(label), true};
  (void)focus_webview(view, false);
}

std::string GtkShell::keyboard_holder(std::string_view label) {
  auto holder = impl_->queue->run_sync([this, label = std::string(label)]() -> std::string {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return "";
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->window));
    if (!focus) return "";
    // Only an exact match with the focus widget counts: the window's web views first, then the
    // child views placed in this window. A widget inside a view therefore ends as "?".
    for (WebViewEntry* view : window->views) {
      if (focus == GTK_WIDGET(view->view.get())) return view->label;
    }
    for (auto& child : impl_->children) {
      if (child->window == window && focus == child->widget.get()) return child->label;
    }
    return "?";
  });
  return holder ? *holder : std::string();
}

void GtkShell::add_page_load_observer(PageLoadHook observer) {
  (void)impl_->queue->run_sync(
      [this, observer = std::move(observer)] { impl_->load_observers.push_back(observer); });
}

// True means the exit is queued, not done: with status 3, begin_exit later stores 3 and run()
// returns it. When the loop is not running or the queue refuses the work, this never returns.
bool GtkShell::request_exit(int status) {
  if (impl_->loop_running && impl_->queue->post([this, status] { impl_->begin_exit(status); })) {
    return true;
  }
  // The loop has ended (its exit clean-up is done) or never ran: end the process here.
  std::fflush(nullptr);
  std::_Exit(status);
}

std::expected<std::filesystem::path, std::string> GtkShell::app_data_dir() {
  return impl_->data_dir;
}

void GtkShell::show_main_window() {
  impl_->queue->post([this] {
    WindowEntry* window = impl_->find_window("main");
    // Checked when the work runs, not when it is posted, since an exit may have begun in between.
    if (!window || impl_->exiting) return;
    gtk_widget_set_visible(GTK_WIDGET(window->window), TRUE);
    gtk_window_unminimize(window->window);
    gtk_window_present(window->window);
    // This goes through run_sync while already inside queue work, so run_sync must not wait for
    // the main loop when called on the main thread.
    restore_window_focus("main");
    (void)emit_to("main", "desktop-opened", "null");
  });
}

std::vector<std::string> GtkShell::window_labels() {
  auto labels = impl_->queue->run_sync([this] {
    std::vector<std::string> out;
    for (auto& window : impl_->windows) out.push_back(window->label);
    return out;
  });
  return labels ? *labels : std::vector<std::string>{};
}

// True means the window was asked to close. gtk_window_close raises close-request, whose handler
// may keep the window.
bool GtkShell::close_window(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)] {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return false;
    gtk_window_close(window->window);
    return true;
  });
  return done && *done;
}

host::ShellResult GtkShell::build_tray_icon(host::TrayIconSpec spec) {
  auto built =
      impl_->queue->run_sync([this, spec = std::move(spec)]() mutable -> host::ShellResult {
        auto tray = StatusNotifierTray::create(impl_->bus.get(), std::move(spec));
        if (!tray) return std::unexpected(tray.error());
        // Replaced only after the new tray exists, so a failed create leaves the earlier icon in
        // place.
        impl_->tray = std::move(*tray);
        return {};
      });
  if (!built) return std::unexpected(built.error());
  return *built;
}

host::ShellResult GtkShell::open_url(std::string_view url) {
  if (!impl_->has(Service::opener)) {
    return std::unexpected(std::string("The opener is not available."));
  }
  auto opened = impl_->queue->run_sync([url = std::string(url)]() -> host::ShellResult {
    GErrorOwner error;
    // GDK hands over a reference of its own here, so it is adopted; ref() would add a second one
    // and leak it.
    auto launch = GObjectPtr<GdkAppLaunchContext>::adopt(
        gdk_display_get_app_launch_context(gdk_display_get_default()));
    if (!g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()),
                                           error.out())) {
      // The text is copied into a string before GErrorOwner frees the error.
      return std::unexpected(std::string(error.message()));
    }
    return {};
  });
  if (!opened) return std::unexpected(opened.error());
  return *opened;
}

host::ShellResult GtkShell::open_path(const std::filesystem::path& path) {
  GErrorOwner error;
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, error.out());
  if (!uri) return std::unexpected(std::string(error.message()));
  return open_url(uri);
}

host::ShellResult GtkShell::notify(std::string_view title, std::string_view body) {
  if (!impl_->has(Service::notifications)) {
    return std::unexpected(std::string("Desktop notifications are not available."));
  }
  // Sent from the calling thread over the session's bus connection, without passing through the
  // queue.
  return send_notification(impl_->bus.get(), impl_->context.config->product_name, title, body);
}

host::ShellResult GtkShell::focus_webview(const host::CallContext& view, bool forced) {
  auto done =
      impl_->queue->run_sync([this, label = view.webview_label, forced]() -> host::ShellResult {
        WebViewEntry* entry = impl_->find_view(label);
        if (!entry) return std::unexpected(fmt::format("There is no web view labelled {}.", label));
        GtkWidget* target = GTK_WIDGET(entry->view.get());
        if (!forced) {
          // Leave the focus with another web view of the same window, or a child view in it (a
          // thread's browser the person has taken over).
          for (WebViewEntry* other : entry->window->views) {
            // Leaving the focus where it is counts as success, so an unforced caller cannot tell
            // from the result whether the focus moved.
            if (other != entry && holds_keyboard(GTK_WIDGET(other->view.get()))) return {};
          }
          for (auto& child : impl_->children) {
            if (child->window == entry->window && holds_keyboard(child->widget.get())) return {};
          }
        }
        gtk_widget_grab_focus(target);
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return *done;
}

}  // namespace pelko::shell
