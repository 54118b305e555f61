// The windows of their own that child views move into (the browser pop-outs).
#include <fmt/format.h>

#include "shell/gtk_shell.h"
#include "shell/gtk_shell_impl.h"

// Last: Xlib's macros would clash with the headers above.
#include <gdk/x11/gdkx.h>

namespace pelko::shell {

namespace {

// EWMH: _NET_WM_STATE's client message actions.
constexpr long kStateAdd = 1;
constexpr long kSourceApplication = 1;

bool on_x11(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_X11_SURFACE(surface);
}

// Asks the window manager to keep the window above the others (EWMH), each time the window is
// mapped: GTK writes the window's state property itself when it maps it, and the manager drops
// the state when the window is withdrawn.
void keep_above(GtkWidget* widget, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (!on_x11(window)) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkDisplay* gdk_display = gdk_surface_get_display(surface);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_surface_get_xid(surface);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = kStateAdd;
  event.xclient.data.l[1] =
      static_cast<long>(gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_STATE_ABOVE"));
  event.xclient.data.l[3] = kSourceApplication;
  XSendEvent(display, gdk_x11_display_get_xrootwindow(gdk_display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace

host::ShellResult GtkShell::open_window(host::ChildWindowSpec spec) {
  return on_main(*impl_->queue, [this, spec = std::move(spec)]() mutable -> host::ShellResult {
    if (auto free = impl_->free_label(spec.label); !free) return free;
    auto positive = [](int v) { return v > 0 ? std::optional<int>(v) : std::nullopt; };
    WindowSpec window{.label = spec.label,
                      .url = spec.url,
                      .title = spec.title,
                      .width = spec.width,
                      .height = spec.height,
                      .min_width = positive(spec.min_width),
                      .min_height = positive(spec.min_height),
                      .visible = false};  // shown below, once its state is set
    if (auto made = impl_->create_window(window); !made) return made;
    WindowEntry* entry = impl_->find_window(spec.label);
    entry->on_close_requested = std::move(spec.on_close_requested);
    entry->on_destroyed = std::move(spec.on_destroyed);
    if (spec.always_on_top) {
      // Elsewhere (Wayland) only the person can ask for it, in the window's menu.
      gtk_widget_realize(GTK_WIDGET(entry->window));
      entry->always_on_top = on_x11(entry->window);
      if (entry->always_on_top) {
        g_signal_connect_after(entry->window, "map", G_CALLBACK(keep_above), nullptr);
      }
    }
    gtk_window_present(entry->window);
    return {};
  });
}

bool GtkShell::window_exists(std::string_view label) {
  auto done = impl_->queue->run_sync(
      [this, label = std::string(label)] { return impl_->find_window(label) != nullptr; });
  return done && *done;
}

host::ShellResult GtkShell::present_window(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry& window) { gtk_window_present(window.window); });
}

host::ShellResult GtkShell::destroy_window(std::string_view label) {
  return on_window(*impl_, label, [](WindowEntry& window) { gtk_window_destroy(window.window); });
}

std::vector<std::pair<std::string, host::ChildWindowState>> GtkShell::windows_with_prefix(
    std::string_view prefix) {
  using List = std::vector<std::pair<std::string, host::ChildWindowState>>;
  auto done = impl_->queue->run_sync([this, prefix = std::string(prefix)] {
    List out;
    for (const auto& window : impl_->windows) {
      if (!window->label.starts_with(prefix)) continue;
      host::ChildWindowState state;
      state.visible = gtk_widget_get_visible(GTK_WIDGET(window->window));
      state.always_on_top = window->always_on_top;
      out.emplace_back(window->label, state);
    }
    return out;
  });
  return done ? *done : List{};
}

std::uint64_t GtkShell::x11_window(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)]() -> std::uint64_t {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return 0;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
    return gdk_x11_surface_get_xid(surface);
  });
  return done ? *done : 0;
}

}  // namespace pelko::shell
