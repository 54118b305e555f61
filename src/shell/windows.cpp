// The shell's windows: each with its interface view, the window and web view signals, and the
// window's end.
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"
#include "shell/keyboard.h"
#include "shell/page_bridge.h"

namespace pelko::shell {

namespace {

// The rule matches only windows that carry this class, so adding it for the whole display leaves
// the opaque windows as they are.
constexpr const char* kTransparentCss = "window.pelko-transparent { background: transparent; }";
constexpr guint kStartSettleSeconds = 3;  // after the main page's first load

// The result decides the window's fate: FALSE lets GTK go on and destroy it, TRUE keeps it open.
// During exit nothing may hold a window back. A window with its own close handler bypasses the
// hook and stays open until that handler ends it; otherwise the hook may set `prevent_close` on
// the event.
gboolean on_close_request(GtkWindow*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = window->impl;
  if (impl->exiting) return FALSE;
  if (window->on_close_requested) {
    window->on_close_requested();
    return TRUE;
  }
  if (!impl->hooks.on_window_event) return FALSE;
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  // The hook gets a copy of the label because it may destroy the window, which frees the entry
  // that holds the original. For the same reason nothing reads `window` after the call.
  std::string label = window->label;
  impl->hooks.on_window_event(*impl->self, label, event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_active_changed(GtkWindow* gtk_window, GParamSpec*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = window->impl;
  if (impl->exiting || !impl->hooks.on_window_event) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::focus_changed;
  event.focused = gtk_window_is_active(gtk_window);
  std::string label = window->label;
  impl->hooks.on_window_event(*impl->self, label, event);
}

// Width, height and the maximized state are watched separately, so a resize that changes both
// width and height pushes the message twice. The message carries no size, and a page must cope
// with repeats.
void on_size_changed(GtkWindow*, GParamSpec*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  if (window->impl->exiting) return;
  for (WebViewEntry* view : window->views) {
    window->impl->push(*view, event_message("shell-window-resized", "null"));
  }
}

// The callback is moved out first because `forget_window` frees the entry it is stored in. It runs
// last, when the label is no longer taken, so it can already create a window of the same name.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  std::function<void()> on_destroyed = std::move(window->on_destroyed);
  window->impl->forget_window(window);
  if (on_destroyed) on_destroyed();
}

// Remembers the latest button press on the window's page, each press replacing the one before. The
// event is only lent for the length of this call, so its values are copied out and the device is
// kept by a reference.
gboolean on_pointer_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS) return FALSE;
  PointerPress& press = window->press;
  press.device = GObjectPtr<GdkDevice>::ref(gdk_event_get_device(event));
  press.button = gdk_button_event_get_button(event);
  gdk_event_get_position(event, &press.x, &press.y);
  press.time = gdk_event_get_time(event);
  return FALSE;  // the page sees the press as well
}

// Only the start and the end of a load are passed on; WebKit's steps in between, such as a
// redirect or the commit, return early. The shell's hook hears of it first, then the observers in
// their stored order.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  auto* entry = static_cast<WebViewEntry*>(data);
  GtkShell::Impl* impl = entry->impl;
  PageLoad event;
  if (load == WEBKIT_LOAD_STARTED) {
    event = PageLoad::started;
  } else if (load == WEBKIT_LOAD_FINISHED) {
    event = PageLoad::finished;
  } else {
    return;
  }
  host::CallContext view = impl->call_context(*entry);
  // The flag is shared by the whole shell and set before the timer starts, so a reload of the main
  // page, or a second view of that label, does not schedule another trim.
  if (event == PageLoad::finished && view.webview_label == "main" && !impl->start_settled) {
    // Start-up allocates and frees a good deal; once that has settled, the freed heap goes back
    // to the system instead of idling resident.
    impl->start_settled = true;
    // The callback uses no data, so it may fire after the window has gone, and G_SOURCE_REMOVE
    // makes it run once.
    g_timeout_add_seconds(
        kStartSettleSeconds,
        [](gpointer) -> gboolean {
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  if (impl->hooks.on_page_load) impl->hooks.on_page_load(*impl->self, view, event);
  for (const PageLoadHook& observer : impl->load_observers) observer(*impl->self, view, event);
}

// The flag outlives the call, so however many transparent windows are made, the display gets the
// provider once. Like all GTK calls here, this belongs on the main thread, and the flag has no
// lock.
void install_transparency_css() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kTransparentCss, -1);
  // The display keeps a reference of its own.
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWindow* new_gtk_window(const WindowSpec& spec, GtkApplication* app) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_application(window, app);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_resizable(window, spec.resizable);
  // GTK takes -1 as "no minimum" for one direction: a minimum width of 400 without a height
  // requests (400, -1). With neither set, the request is left out.
  if (spec.min_width || spec.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(window), spec.min_width.value_or(-1),
                                spec.min_height.value_or(-1));
  }
  // This clears only the window's own background. The web view paints one as well, which
  // `new_web_view` makes transparent from the same flag.
  if (spec.transparent) {
    install_transparency_css();
    gtk_widget_add_css_class(GTK_WIDGET(window), "pelko-transparent");
  }
  return window;
}

// Each handler receives the bare address of the entry, so the entry must stay at that address
// until `forget_window` disconnects by it. Moving the owning unique_ptr into `windows` does not
// change the address.
void connect_window_signals(WindowEntry& window) {
  GtkWindow* w = window.window;
  g_signal_connect(w, "close-request", G_CALLBACK(on_close_request), &window);
  g_signal_connect(w, "notify::is-active", G_CALLBACK(on_active_changed), &window);
  g_signal_connect(w, "notify::default-width", G_CALLBACK(on_size_changed), &window);
  g_signal_connect(w, "notify::default-height", G_CALLBACK(on_size_changed), &window);
  g_signal_connect(w, "notify::maximized", G_CALLBACK(on_size_changed), &window);
  g_signal_connect(w, "destroy", G_CALLBACK(on_window_destroy), &window);
}

// The state is requested before the window is shown, so that it appears maximized or fullscreen at
// once instead of jumping there. A window that starts hidden keeps the request for when it is
// shown. Presenting also asks for the focus, while plain visibility does not.
void show_new_window(GtkWindow* window, const WindowSpec& spec) {
  if (spec.maximized) gtk_window_maximize(window);
  if (spec.fullscreen) gtk_window_fullscreen(window);
  if (!spec.visible) return;
  if (spec.focus) {
    gtk_window_present(window);
    return;
  }
  gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
}

}  // namespace

// Fractions are cut off toward zero, so a configured width of 799.9 becomes 799. A limit that is
// not configured stays empty and does not turn into 0.
WindowSpec window_spec(const config::WindowConfig& window) {
  auto whole = [](const std::optional<double>& v) -> std::optional<int> {
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
  };
  return {.label = window.label,
          .url = window.url,
          .title = window.title,
          .width = static_cast<int>(window.width),
          .height = static_cast<int>(window.height),
          .min_width = whole(window.min_width),
          .min_height = whole(window.min_height),
          .max_width = whole(window.max_width),
          .max_height = whole(window.max_height),
          .decorations = window.decorations,
          .transparent = window.transparent,
          .resizable = window.resizable,
          .visible = window.visible,
          .focus = window.focus,
          .maximized = window.maximized,
          .fullscreen = window.fullscreen,
          .drag_drop = window.drag_drop};
}

// The pointer is borrowed from the list and dangles once `forget_window` has erased the entry, so
// look it up again after anything that may close a window.
WindowEntry* GtkShell::Impl::find_window(std::string_view label) {
  for (auto& window : windows) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

WebViewEntry* GtkShell::Impl::find_view(std::string_view label) {
  for (auto& view : views) {
    if (view->label == label) return view.get();
  }
  return nullptr;
}

// Each call builds a new settings object. Hardware acceleration is touched only to turn it off;
// otherwise WebKit's own policy stands.
GObjectPtr<WebKitSettings> GtkShell::Impl::web_settings() const {
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  if (!rendering.web_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

// Builds the view and its connections but neither loads a page nor adds it to `views`; the caller
// does both. The entry keeps the address of `window`, which must therefore outlive it.
std::unique_ptr<WebViewEntry> GtkShell::Impl::new_web_view(const WindowSpec& spec,
                                                           WindowEntry& window) {
  auto view = std::make_unique<WebViewEntry>();
  view->impl = this;
  view->window = &window;
  view->label = spec.label;
  connect_page_calls(*view);

  auto settings = web_settings();
  // The context, network session and content manager can be given to a web view only at
  // construction, so they cannot be set later. A new widget starts with a floating reference,
  // which `sink` turns into an owned one.
  view->view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(
      interface_view_get_type(), "web-context", web_context.get(), "network-session", session.get(),
      "user-content-manager", view->content.get(), "settings", settings.get(), nullptr)));
  // The lambda holds the bare web view pointer, which is enough as the entry owns both the view
  // and the pushes. Scripts run without a callback, so their results and errors are dropped.
  view->pushes = std::make_unique<PagePushes>([web = view->view.get()](const std::string& script) {
    webkit_web_view_evaluate_javascript(web, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  if (spec.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view->view.get(), &clear);
  }
  g_signal_connect(view->view.get(), "load-changed", G_CALLBACK(on_load_changed), view.get());
  GtkEventController* pointer = gtk_event_controller_legacy_new();
  // In the capture phase the press is recorded on its way down to the web view, before the page's
  // own handling can stop it from travelling further.
  gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
  g_signal_connect(pointer, "event", G_CALLBACK(on_pointer_event), &window);
  gtk_widget_add_controller(GTK_WIDGET(view->view.get()), pointer);  // takes the controller
  // The web view owns the controller; this list only lends the pointer to `forget_window`, which
  // disconnects the handler through it.
  window.controllers.push_back(pointer);
  return view;
}

// The label is checked before anything is built, so a refused window leaves nothing behind. Views
// are searched too because the window's view takes the same label.
std::expected<void, std::string> GtkShell::Impl::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return std::unexpected(std::string("A window needs a label."));
  if (find_window(spec.label) || find_view(spec.label)) {
    return std::unexpected(fmt::format("A window labelled {} already exists.", spec.label));
  }
  auto window = std::make_unique<WindowEntry>();
  window->impl = this;
  window->label = spec.label;
  // See-through pixels show only where a compositing manager draws what lies behind the window;
  // without one they show nothing and cost a blend of every frame in GTK and the web view.
  WindowSpec shown = spec;
  shown.transparent = spec.transparent && gdk_display_is_composited(gdk_display_get_default());
  window->window = new_gtk_window(shown, app.get());
  auto view = new_web_view(shown, *window);
  window->overlay = GObjectPtr<GtkOverlay>::sink(GTK_OVERLAY(gtk_overlay_new()));
  gtk_overlay_set_child(window->overlay.get(), GTK_WIDGET(view->view.get()));
  connect_overlay(*window);
  gtk_window_set_child(window->window, GTK_WIDGET(window->overlay.get()));
  if (spec.drag_drop) add_drop_target(*window);
  route_keys(*window);
  connect_window_signals(*window);

  // Both raw pointers are taken before the entries move into the lists, as the local unique_ptrs
  // are empty afterwards.
  GtkWindow* gtk_window = window->window;
  WebKitWebView* web_view = view->view.get();
  window->views.push_back(view.get());
  views.push_back(std::move(view));
  windows.push_back(std::move(window));

  // Loading starts once both entries are in the lists, so that a hook called by the load signals
  // can find them by label.
  webkit_web_view_load_uri(web_view, page_uri(spec.url).c_str());
  show_new_window(gtk_window, spec);
  return {};
}

// Handlers hold raw pointers to the entries, so they are disconnected before any entry is freed.
// The views go before the window because the loop reads the window's own list. The GTK window
// itself is not destroyed here, and the caller's pointer is invalid on return.
void GtkShell::Impl::forget_window(WindowEntry* window) {
  release_children(*window);
  g_signal_handlers_disconnect_by_data(window->window, window);
  g_signal_handlers_disconnect_by_data(window->overlay.get(), window);
  for (GtkEventController* controller : window->controllers) {
    g_signal_handlers_disconnect_by_data(controller, window);
  }
  for (WebViewEntry* view : window->views) {
    g_signal_handlers_disconnect_by_data(view->content.get(), view);
    g_signal_handlers_disconnect_by_data(view->view.get(), view);
    // Lets go of the web view and its content manager.
    std::erase_if(views, [view](const auto& v) { return v.get() == view; });
  }
  // Frees `window`, so it has to stay the last step.
  std::erase_if(windows, [window](const auto& w) { return w.get() == window; });
}

// The windows are collected first since destroying one erases its entry from `windows`, which
// would break a loop running over that list.
void GtkShell::Impl::destroy_windows() {
  std::vector<GtkWindow*> open;
  for (auto& window : windows) open.push_back(window->window);
  // Each window's "destroy" forgets its entry.
  for (GtkWindow* window : open) gtk_window_destroy(window);
}

}  // namespace pelko::shell
