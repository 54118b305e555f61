#include "shell/gtk_shell.h"

#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/json.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"
#include "shell/keyboard.h"
#include "shell/notifier.h"
#include "shell/page_bridge.h"
#include "shell/paths.h"

namespace pelko::shell {

namespace {

constexpr const char* kTransparentCss = "window.pelko-transparent { background: transparent; }";
constexpr guint kStartSettleSeconds = 3;  // after the main page's first load

std::string json_text_of(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return "null";
  g_autofree char* json = jsc_value_to_json(value, 0);
  if (!json) return "null";
  return json;
}

// --- Serving the program's pages -------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

// The asset path (with its query) a request for the program's own origin names.
std::expected<std::string, std::string> asset_path(WebKitURISchemeRequest* request) {
  GErrorOwner error;
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, error.out());
  if (!uri) return std::unexpected(std::string(error.message()));
  const char* host = g_uri_get_host(uri);
  if (!host || std::string_view(host) != "localhost") {
    return std::unexpected(std::string("Only the program's own pages are served here."));
  }
  std::string path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) path += std::string("?") + query;
  return path;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto path = asset_path(request);
  if (!path) {
    finish_with_error(request, path.error().c_str());
    return;
  }
  config::AssetResponse answer = impl->context.assets->respond(*path);
  g_autoptr(GBytes) bytes = g_bytes_new(answer.body.data(), answer.body.size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- The command bridge ------------------------------------------------------------------------

// A page's pending reply and the script context its value is made in. Both belong to the main
// thread, so the last reference to them is let go of there wherever the call was answered.
struct PageReply {
  GObjectPtr<JSCContext> context;
  GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
};

std::shared_ptr<PageReply> hold_reply(MainQueue& queue, JSCContext* context,
                                      WebKitScriptMessageReply* reply) {
  auto* held = new PageReply{GObjectPtr<JSCContext>::ref(context),
                             decltype(PageReply::reply)(webkit_script_message_reply_ref(reply))};
  return std::shared_ptr<PageReply>(held, [&queue](PageReply* last) {
    auto owned = std::shared_ptr<PageReply>(last);
    if (queue.on_main_thread()) return;
    // Once the loop has ended the queue refuses the job, which then lets go of it here.
    (void)queue.post([owned] {});
  });
}

// The text the page posted: a string as it is, anything else as its JSON text.
std::string posted_text(JSCValue* message) {
  if (!jsc_value_is_string(message)) return json_text_of(message);
  g_autofree char* text = jsc_value_to_string(message);
  return text ? text : "";
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
  auto* entry = static_cast<WebViewEntry*>(data);
  GtkShell::Impl* impl = entry->impl;
  MainQueue* queue = impl->queue.get();
  auto pending = hold_reply(*queue, jsc_value_get_context(message), reply);
  auto answer_page = [impl, queue, pending, label = entry->label](host::Answer answer) {
    // Dropped with the queue once the loop has ended.
    (void)queue->post([impl, pending, label, envelope = reply_envelope(answer)] {
      // What was pushed before the answer reaches the page before it.
      impl->flush_pushes(label);
      auto value = GObjectPtr<JSCValue>::adopt(
          jsc_value_new_string(pending->context.get(), envelope.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    });
  };

  auto call = parse_page_call(posted_text(message));
  if (!call) {
    answer_page({false, call.error()});
    return TRUE;
  }
  if (!key_matches(impl->key, call->key)) {
    // The name is the page's, so it is quoted to keep the report on one line.
    std::fprintf(stderr, "A page's call of %s carried a wrong key and was dropped.\n",
                 dump(Json(call->command)).c_str());
    return TRUE;
  }
  auto job = std::make_shared<host::Call>(
      host::Call{std::move(call->command), std::move(call->payload), impl->call_context(*entry),
                 host::Responder(std::move(answer_page))});
  impl->delivery->post([impl, job] { impl->deliver(std::move(*job)); });
  return TRUE;
}

// --- Window and web view signals ---------------------------------------------------------------

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = window->impl;
  if (impl->exiting) return FALSE;
  if (window->on_close_requested) {
    window->on_close_requested();
    return TRUE;
  }
  if (!impl->on_window_event) return FALSE;
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  std::string label = window->label;
  impl->on_window_event(*impl->self, label, event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_active_changed(GtkWindow* gtk_window, GParamSpec*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = window->impl;
  if (impl->exiting || !impl->on_window_event) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::focus_changed;
  event.focused = gtk_window_is_active(gtk_window);
  std::string label = window->label;
  impl->on_window_event(*impl->self, label, event);
}

void on_size_changed(GtkWindow*, GParamSpec*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  if (window->impl->exiting) return;
  for (WebViewEntry* view : window->views) {
    window->impl->push(*view, event_message("shell-window-resized", "null"));
  }
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  std::function<void()> on_destroyed = std::move(window->on_destroyed);
  window->impl->forget_window(window);
  if (on_destroyed) on_destroyed();
}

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
  if (event == PageLoad::finished && view.webview_label == "main" && !impl->start_settled) {
    // Start-up allocates and frees a good deal; once that has settled, the freed heap goes back
    // to the system instead of idling resident.
    impl->start_settled = true;
    g_timeout_add_seconds(
        kStartSettleSeconds,
        [](gpointer) -> gboolean {
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  if (impl->on_page_load) impl->on_page_load(*impl->self, view, event);
  for (const PageLoadHook& observer : impl->load_observers) observer(*impl->self, view, event);
}

// --- Files dragged onto a window ----------------------------------------------------------------

// The position in the interface view's physical pixels, as the page reads it.
Json drop_position(WindowEntry& window, double x, double y) {
  double vx = x, vy = y;
  if (!window.views.empty()) {
    gtk_widget_translate_coordinates(GTK_WIDGET(window.window),
                                     GTK_WIDGET(window.views[0]->view.get()), x, y, &vx, &vy);
  }
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.window));
  return Json{{"x", vx * scale}, {"y", vy * scale}};
}

Json dropped_paths(const GValue* value) {
  Json paths = Json::array();
  if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* files = static_cast<GdkFileList*>(g_value_get_boxed(value));
  // The list is ours, its files are not.
  g_autoptr(GSList) list = files ? gdk_file_list_get_files(files) : nullptr;
  for (GSList* item = list; item; item = item->next) {
    g_autofree char* path = g_file_get_path(G_FILE(item->data));
    if (path) paths.push_back(std::string(path));
  }
  return paths;
}

void push_drag(WindowEntry& window, const Json& payload) {
  std::string message = event_message("shell-drag-drop", dump(payload));
  for (WebViewEntry* view : window.views) window.impl->push(*view, message);
}

GdkDragAction on_drag_enter(GtkDropTarget* target, double x, double y, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  push_drag(*window, {{"paths", dropped_paths(gtk_drop_target_get_value(target))},
                      {"position", drop_position(*window, x, y)},
                      {"type", "enter"}});
  return GDK_ACTION_COPY;
}

GdkDragAction on_drag_motion(GtkDropTarget*, double x, double y, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  push_drag(*window, {{"position", drop_position(*window, x, y)}, {"type", "over"}});
  return GDK_ACTION_COPY;
}

void on_drag_leave(GtkDropTarget*, gpointer data) {
  push_drag(*static_cast<WindowEntry*>(data), {{"type", "leave"}});
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  push_drag(*window, {{"paths", dropped_paths(value)},
                      {"position", drop_position(*window, x, y)},
                      {"type", "drop"}});
  return TRUE;
}

// GTK 4 names window icons from the icon theme only. The icon theme holds every size an install
// put beside the program (<prefix>/share/icons, found from the program's own file as well as the
// desktop's data folders); the configured image goes into a theme folder of the program's own, for
// a program that runs where it was built.
void install_default_icon(const config::Icon& icon,
                          const std::optional<std::filesystem::path>& app_data,
                          const std::string& name) {
  GtkIconTheme* icons = gtk_icon_theme_get_for_display(gdk_display_get_default());
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path installed = program.parent_path().parent_path() / "share" / "icons";
    if (std::filesystem::is_directory(installed / "hicolor", ec)) {
      gtk_icon_theme_add_search_path(icons, installed.c_str());
    }
  }
  gtk_window_set_default_icon_name(name.c_str());
  if (!app_data) return;
  if (icon.width == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return;
  std::filesystem::path theme = *app_data / "icons";
  std::filesystem::path folder =
      theme / "hicolor" / fmt::format("{}x{}", icon.width, icon.height) / "apps";
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  std::filesystem::path file = folder / (name + ".png");
  std::filesystem::path part = folder / (name + ".png.part");
  if (!gdk_pixbuf_save(pixbuf.get(), part.c_str(), "png", nullptr, nullptr)) return;
  std::filesystem::rename(part, file, ec);
  if (ec) return;
  gtk_icon_theme_add_search_path(icons, theme.c_str());
}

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
  if (spec.min_width || spec.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(window), spec.min_width.value_or(-1),
                                spec.min_height.value_or(-1));
  }
  if (spec.transparent) {
    install_transparency_css();
    gtk_widget_add_css_class(GTK_WIDGET(window), "pelko-transparent");
  }
  return window;
}

void add_drop_target(WindowEntry& window) {
  // Taken before the web view sees it, so a dropped file never replaces the page.
  GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_drop_target_set_preload(drop, TRUE);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
  g_signal_connect(drop, "enter", G_CALLBACK(on_drag_enter), &window);
  g_signal_connect(drop, "motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(drop, "leave", G_CALLBACK(on_drag_leave), &window);
  g_signal_connect(drop, "drop", G_CALLBACK(on_drop), &window);
  // The window takes the controller.
  gtk_widget_add_controller(GTK_WIDGET(window.window), GTK_EVENT_CONTROLLER(drop));
  window.controllers.push_back(GTK_EVENT_CONTROLLER(drop));
}

void connect_window_signals(WindowEntry& window) {
  GtkWindow* w = window.window;
  g_signal_connect(w, "close-request", G_CALLBACK(on_close_request), &window);
  g_signal_connect(w, "notify::is-active", G_CALLBACK(on_active_changed), &window);
  g_signal_connect(w, "notify::default-width", G_CALLBACK(on_size_changed), &window);
  g_signal_connect(w, "notify::default-height", G_CALLBACK(on_size_changed), &window);
  g_signal_connect(w, "notify::maximized", G_CALLBACK(on_size_changed), &window);
  g_signal_connect(w, "destroy", G_CALLBACK(on_window_destroy), &window);
}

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

// Ephemeral without a cache root; else data, cache and cookies under it.
GObjectPtr<WebKitNetworkSession> new_network_session(const std::filesystem::path& root_cache) {
  if (root_cache.empty()) {
    return GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
  }
  std::filesystem::path root = root_cache / "webview";
  auto session = GObjectPtr<WebKitNetworkSession>::adopt(
      webkit_network_session_new((root / "data").c_str(), (root / "cache").c_str()));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session.get()),
      (root / "data" / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

}  // namespace

// --- WindowSpec -------------------------------------------------------------------------------

WindowSpec window_spec(const config::WindowConfig& window) {
  WindowSpec spec;
  spec.label = window.label;
  spec.url = window.url;
  spec.title = window.title;
  spec.width = static_cast<int>(window.width);
  spec.height = static_cast<int>(window.height);
  auto whole = [](const std::optional<double>& v) -> std::optional<int> {
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
  };
  spec.min_width = whole(window.min_width);
  spec.min_height = whole(window.min_height);
  spec.max_width = whole(window.max_width);
  spec.max_height = whole(window.max_height);
  spec.decorations = window.decorations;
  spec.transparent = window.transparent;
  spec.resizable = window.resizable;
  spec.visible = window.visible;
  spec.focus = window.focus;
  spec.maximized = window.maximized;
  spec.fullscreen = window.fullscreen;
  spec.drag_drop = window.drag_drop;
  return spec;
}

// --- Impl -------------------------------------------------------------------------------------

bool GtkShell::Impl::has(Service service) const {
  return std::find(services.begin(), services.end(), service) != services.end();
}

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

std::string GtkShell::Impl::page_uri(std::string_view url) const {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:")) {
    return std::string(url);
  }
  std::string_view page = url;
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(kOrigin) + "/" + std::string(page);
}

host::CallContext GtkShell::Impl::call_context(const WebViewEntry& view) const {
  const char* uri = webkit_web_view_get_uri(view.view.get());
  return host::CallContext{view.label, view.window->label, uri && is_local_page(uri)};
}

std::unique_ptr<WebViewEntry> GtkShell::Impl::new_web_view(const WindowSpec& spec,
                                                           WindowEntry& window) {
  auto view = std::make_unique<WebViewEntry>();
  view->impl = this;
  view->window = &window;
  view->label = spec.label;
  view->content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(bridge_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(view->content.get(), script);
  webkit_user_content_manager_register_script_message_handler_with_reply(view->content.get(),
                                                                         kMessageHandler, nullptr);
  g_signal_connect(view->content.get(), "script-message-with-reply-received::pelko",
                   G_CALLBACK(on_page_call), view.get());

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  if (!rendering.web_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view->view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(
      interface_view_get_type(), "web-context", web_context.get(), "network-session", session.get(),
      "user-content-manager", view->content.get(), "settings", settings.get(), nullptr)));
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
  gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
  g_signal_connect(pointer, "event", G_CALLBACK(on_pointer_event), &window);
  gtk_widget_add_controller(GTK_WIDGET(view->view.get()), pointer);  // takes the controller
  window.controllers.push_back(pointer);
  return view;
}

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

  GtkWindow* gtk_window = window->window;
  WebKitWebView* web_view = view->view.get();
  window->views.push_back(view.get());
  views.push_back(std::move(view));
  windows.push_back(std::move(window));

  webkit_web_view_load_uri(web_view, page_uri(spec.url).c_str());
  show_new_window(gtk_window, spec);
  return {};
}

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
  std::erase_if(windows, [window](const auto& w) { return w.get() == window; });
}

void GtkShell::Impl::destroy_windows() {
  std::vector<GtkWindow*> open;
  for (auto& window : windows) open.push_back(window->window);
  // Each window's "destroy" forgets its entry.
  for (GtkWindow* window : open) gtk_window_destroy(window);
}

void GtkShell::Impl::push(WebViewEntry& view, std::string message) {
  view.pushes->add(std::move(message));
}

void GtkShell::Impl::flush_pushes(std::string_view label) {
  for (auto& view : views) {
    if (view->label == label) view->pushes->flush();
  }
}

void GtkShell::Impl::deliver(host::Call call) {
  if (hand_to_handler(invoke_handler, *self, call)) serve_plugin(std::move(call));
}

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

// --- ShellBuilder -----------------------------------------------------------------------------

ShellBuilder& ShellBuilder::single_instance(SecondInstanceHook on_second_instance) {
  services_.push_back(Service::single_instance);
  on_second_instance_ = std::move(on_second_instance);
  return *this;
}
ShellBuilder& ShellBuilder::file_dialogs() {
  services_.push_back(Service::file_dialogs);
  return *this;
}
ShellBuilder& ShellBuilder::opener() {
  services_.push_back(Service::opener);
  return *this;
}
ShellBuilder& ShellBuilder::notifications() {
  services_.push_back(Service::notifications);
  return *this;
}
ShellBuilder& ShellBuilder::updater() {
  services_.push_back(Service::updater);
  return *this;
}
ShellBuilder& ShellBuilder::on_page_load(PageLoadHook hook) {
  on_page_load_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHook hook) {
  on_window_event_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<GtkShell>, std::string> ShellBuilder::build(
    const config::AppContext& context, const WebRuntime& runtime) {
  std::shared_ptr<void> probe_connection;
  Rendering rendering = prepare_rendering(&probe_connection);
  // The pages' scripts are light (the program's own interface): the script engine's first JIT
  // tier is enough for them, and without its optimising tiers each web process keeps about 5 MiB
  // less of compiled code and compiler pages. (No JIT at all would save twice that, but slows
  // typing in the message box measurably.) A value the person set stays. Set before the first
  // web process starts, which reads it.
  ::setenv("JSC_useDFGJIT", "0", 0);
  // The program name is the X11 window class, by which taskbars match windows to the desktop
  // entry; it must be set before the display opens.
  g_set_prgname(context.config->identifier.c_str());
  const bool display_open = gtk_init_check();
  probe_connection.reset();
  if (!display_open) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return std::unexpected(fmt::format("cannot open a display (DISPLAY={}, WAYLAND_DISPLAY={})",
                                       display ? display : "", wayland ? wayland : ""));
  }
  auto impl = std::make_unique<GtkShell::Impl>();
  impl->context = context;
  impl->runtime = runtime.options();
  impl->rendering = rendering;
  impl->services = services_;
  impl->on_second_instance = std::move(on_second_instance_);
  impl->on_page_load = std::move(on_page_load_);
  impl->on_window_event = std::move(on_window_event_);
  impl->setup = std::move(setup_);
  impl->invoke_handler = std::move(invoke_handler_);
  impl->key = new_invoke_key();
  const std::string& identifier = context.config->identifier;
  if (auto folder = data_folder()) {
    impl->data_dir = *folder / identifier;
  } else {
    impl->data_dir = std::unexpected(std::string(kNoDataFolder));
  }
  impl->queue = std::make_unique<MainQueue>(g_main_context_default());
  impl->delivery = std::make_unique<tasks::ThreadPool>("page-calls", 1, 1, std::chrono::minutes(1));
  impl->bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));

  impl->app = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  GApplication* application = G_APPLICATION(impl->app.get());
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  GErrorOwner error;
  if (!g_application_register(application, nullptr, error.out())) {
    return std::unexpected(std::string(error.message()));
  }
  // The tray keeps the program running while no window is visible.
  g_application_hold(application);

  impl->web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  // The context goes before the rest of the shell, so the scheme's data outlives it.
  webkit_web_context_register_uri_scheme(impl->web_context.get(), kScheme, serve_asset, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security =
      webkit_web_context_get_security_manager(impl->web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  impl->session = new_network_session(impl->runtime.root_cache);

  install_default_icon(context.window_icon,
                       impl->data_dir ? std::optional(*impl->data_dir) : std::nullopt, identifier);

  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
  GtkShell::Impl* self = shell->impl_.get();
  if (self->has(Service::single_instance) && self->bus) {
    self->single_instance = std::make_unique<SingleInstanceService>(
        self->bus.get(), identifier, [self](std::vector<std::string> args, std::string cwd) {
          if (self->on_second_instance && !self->exiting) {
            self->on_second_instance(*self->self, std::move(args), std::move(cwd));
          }
        });
  }
  for (const config::WindowConfig& window : context.config->windows) {
    if (!window.create) continue;
    if (auto created = self->create_window(window_spec(window)); !created) {
      return std::unexpected(created.error());
    }
  }
  return shell;
}

// --- GtkShell ---------------------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
}

GtkShell::~GtkShell() {
  impl_->queue->close();
  impl_->delivery.reset();
  impl_->tray.reset();
  impl_->single_instance.reset();
  if (impl_->queue->on_main_thread()) {
    // Windows still open (a shell that never ran its loop) go first, so that no signal of theirs
    // reaches an entry that is gone.
    impl_->exiting = true;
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
  impl->queue->post([impl] {
    impl->loop_running = true;
    if (!impl->setup) return;
    if (auto ready = impl->setup(*impl->self); !ready) {
      std::fprintf(stderr, "%s\n", ready.error().c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
  });
  g_application_run(G_APPLICATION(impl->app.get()), 0, nullptr);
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
  auto done = impl_->queue->run_sync([this, spec] { return impl_->create_window(spec); });
  if (!done) return std::unexpected(done.error());
  return *done;
}

bool GtkShell::hide_window(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)] {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return false;
    gtk_widget_set_visible(GTK_WIDGET(window->window), FALSE);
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
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w)); surface) {
      if (GDK_IS_TOPLEVEL(surface)) {
        state->minimized =
            (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
      }
      state->scale = gdk_surface_get_scale_factor(surface);
    }
    if (gtk_widget_get_realized(GTK_WIDGET(w))) {
      state->width = gtk_widget_get_width(GTK_WIDGET(w));
      state->height = gtk_widget_get_height(GTK_WIDGET(w));
    } else {
      gtk_window_get_default_size(w, &state->width, &state->height);
    }
    gtk_widget_get_size_request(GTK_WIDGET(w), &state->min_width, &state->min_height);
    const char* title = gtk_window_get_title(w);
    state->title = title ? title : "";
    return state;
  });
  if (!done) return std::nullopt;
  return *done;
}

void GtkShell::restore_window_focus(std::string_view label) {
  host::CallContext view{std::string(label), std::string(label), true};
  (void)focus_webview(view, false);
}

std::string GtkShell::keyboard_holder(std::string_view label) {
  auto holder = impl_->queue->run_sync([this, label = std::string(label)]() -> std::string {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return "";
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->window));
    if (!focus) return "";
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

std::future<std::expected<std::string, std::string>> GtkShell::run_script(
    std::string_view webview_label, std::string body) {
  using Result = std::expected<std::string, std::string>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  bool posted = impl_->queue->post([this, label = std::string(webview_label),
                                    body = std::move(body), promise] {
    WebViewEntry* view = impl_->find_view(label);
    if (!view) {
      promise->set_value(std::unexpected(fmt::format("There is no web view labelled {}.", label)));
      return;
    }
    view->pushes->flush();
    auto* held = new std::shared_ptr<std::promise<Result>>(promise);
    webkit_web_view_call_async_javascript_function(
        view->view.get(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result>>> owner(
              static_cast<std::shared_ptr<std::promise<Result>>*>(data));
          GErrorOwner error;
          auto value =
              GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(source), result, error.out()));
          if (!value) {
            (*owner)->set_value(std::unexpected(std::string(error.message())));
            return;
          }
          (*owner)->set_value(json_text_of(value.get()));
        },
        held);
  });
  if (!posted) promise->set_value(std::unexpected(std::string(kWindowGone)));
  return future;
}

void GtkShell::add_page_load_observer(PageLoadHook observer) {
  (void)impl_->queue->run_sync(
      [this, observer = std::move(observer)] { impl_->load_observers.push_back(observer); });
}

host::ShellResult GtkShell::emit(std::string_view event, std::string payload_json) {
  std::string message = event_message(event, payload_json);
  bool posted = impl_->queue->post([this, message = std::move(message)] {
    for (auto& view : impl_->views) impl_->push(*view, message);
  });
  if (!posted) return std::unexpected(std::string(kWindowGone));
  return {};
}

host::ShellResult GtkShell::emit_to(std::string_view label, std::string_view event,
                                    std::string payload_json) {
  std::string message = event_message(event, payload_json);
  bool posted = impl_->queue->post([this, label = std::string(label), message] {
    for (auto& view : impl_->views) {
      if (view->label == label) impl_->push(*view, message);
    }
  });
  if (!posted) return std::unexpected(std::string(kWindowGone));
  return {};
}

host::ShellResult GtkShell::channel_send(const host::CallContext& owner, std::uint32_t channel_id,
                                         std::string message_json) {
  bool posted = impl_->queue->post(
      [this, label = owner.webview_label, channel_id, message = std::move(message_json)] {
        WebViewEntry* view = impl_->find_view(label);
        if (!view) return;
        std::uint64_t index = view->next_channel_index[channel_id]++;
        impl_->push(*view, channel_message(channel_id, index, message));
      });
  if (!posted) return std::unexpected(std::string(kWindowGone));
  return {};
}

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
    if (!window || impl_->exiting) return;
    gtk_widget_set_visible(GTK_WIDGET(window->window), TRUE);
    gtk_window_unminimize(window->window);
    gtk_window_present(window->window);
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

bool GtkShell::close_window(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)] {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return false;
    gtk_window_close(window->window);
    return true;
  });
  return done && *done;
}

std::expected<host::TrayMenuItem, std::string> GtkShell::make_tray_menu_item(std::string id,
                                                                             std::string label) {
  if (id.empty()) return std::unexpected(std::string("A menu item needs an id."));
  return host::TrayMenuItem{std::move(id), std::move(label), true, std::nullopt};
}

std::expected<host::TrayMenu, std::string> GtkShell::make_tray_menu(
    std::vector<host::TrayMenuItem> items) {
  return host::TrayMenu{std::move(items)};
}

host::ShellResult GtkShell::build_tray_icon(host::TrayIconSpec spec) {
  auto built =
      impl_->queue->run_sync([this, spec = std::move(spec)]() mutable -> host::ShellResult {
        auto tray = StatusNotifierTray::create(impl_->bus.get(), std::move(spec));
        if (!tray) return std::unexpected(tray.error());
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
    auto launch = GObjectPtr<GdkAppLaunchContext>::adopt(
        gdk_display_get_app_launch_context(gdk_display_get_default()));
    if (!g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()),
                                           error.out())) {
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
