// The shell's own commands ("plugin:{group}|{command}") that the page may call once the permission
// tables let them through: events, the window's controls, the web view's zoom, the file dialog,
// the opener and the application's identity.
#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/json.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"

namespace pelko::shell {

namespace {

using Reply = std::expected<std::string, std::string>;

// A successful Reply holds JSON text, not a bare value: the string 1.2.0 goes out with its quotes.
// Branches that return "null" directly rely on the same rule.
Reply json_reply(const Json& value) {
  return dump(value);
}

std::string not_available(std::string_view command) {
  return fmt::format("The shell command {} is not available in Pelko Desktop.", command);
}

// The arguments object; anything else reads as an empty one.
Json arguments(const host::Payload& payload) {
  if (payload.kind != host::Payload::Kind::json) return Json::object();
  auto parsed = parse_json(payload.data);
  // Malformed JSON raises no error of its own; a command that needs an argument reports it missing
  // later.
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

// The error names both the key and the command, so the page can tell which call was wrong. An
// empty string passes, since only the type is checked.
std::expected<std::string, std::string> string_arg(const Json& args, const char* key,
                                                   std::string_view command) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: missing or not a string", key, command));
  }
  return it->get<std::string>();
}

// The payload of an event sent by the page, as JSON text.
std::string payload_text(const Json& args) {
  auto it = args.find("payload");
  // An event sent without a payload carries JSON null instead of failing.
  return it == args.end() ? std::string("null") : dump(*it);
}

// emit_to names its target as a label or as {"label": ...} (with any "kind").
std::optional<std::string> target_label(const Json& args) {
  auto it = args.find("target");
  if (it == args.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // An object without a string label, such as {"kind": "Any"}, yields none, and emit_to then
  // answers with an error instead of widening the target.
  if (it->is_object()) {
    auto label = it->find("label");
    if (label != it->end() && label->is_string()) return label->get<std::string>();
  }
  return std::nullopt;
}

// The names are matched exactly, case included; "north" yields none, which start_resize_dragging
// reports as an invalid argument.
std::optional<GdkSurfaceEdge> resize_edge(std::string_view direction) {
  if (direction == "North") return GDK_SURFACE_EDGE_NORTH;
  if (direction == "South") return GDK_SURFACE_EDGE_SOUTH;
  if (direction == "East") return GDK_SURFACE_EDGE_EAST;
  if (direction == "West") return GDK_SURFACE_EDGE_WEST;
  if (direction == "NorthEast") return GDK_SURFACE_EDGE_NORTH_EAST;
  if (direction == "NorthWest") return GDK_SURFACE_EDGE_NORTH_WEST;
  if (direction == "SouthEast") return GDK_SURFACE_EDGE_SOUTH_EAST;
  if (direction == "SouthWest") return GDK_SURFACE_EDGE_SOUTH_WEST;
  return std::nullopt;
}

// Null until the window is realized and has a surface, so callers must test the result before
// using it.
GdkToplevel* toplevel_of(WindowEntry& window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return nullptr;
  return GDK_TOPLEVEL(surface);
}

// GTK measures in logical pixels, while the page gets device pixels: 800 by 600 at scale 2 is
// reported as 1600 by 1200. Without a surface the scale counts as 1.
Json size_json(WindowEntry& window) {
  GtkWidget* widget = GTK_WIDGET(window.window);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.window));
  int scale = surface ? gdk_surface_get_scale_factor(surface) : 1;
  return Json{{"height", gtk_widget_get_height(widget) * scale},
              {"width", gtk_widget_get_width(widget) * scale}};
}

// A window command on the calling window, run on the main thread.
Reply window_command(GtkShell::Impl& impl, std::string_view name, const std::string& command,
                     const Json& args, WindowEntry& window) {
  GtkWindow* w = window.window;
  GdkToplevel* toplevel = toplevel_of(window);
  if (name == "close") {
    // This asks for a close as the title bar's button does, and a close-request handler may refuse
    // it, so the "null" reply does not mean that the window is gone.
    gtk_window_close(w);
    return "null";
  }
  if (name == "minimize") {
    gtk_window_minimize(w);
    return "null";
  }
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return "null";
  }
  if (name == "start_dragging" || name == "start_resize_dragging") {
    const PointerPress& press = window.press;
    // The window system takes over the drag from a real press, so the device, button, position and
    // time recorded in the window entry are passed on. A window without a surface gets the same
    // error.
    if (!toplevel || !press.device) {
      return std::unexpected(std::string("Moving the window needs a pressed mouse button."));
    }
    if (name == "start_dragging") {
      gdk_toplevel_begin_move(toplevel, press.device.get(), static_cast<int>(press.button), press.x,
                              press.y, press.time);
      return "null";
    }
    auto value = args.find("value");
    std::optional<GdkSurfaceEdge> edge;
    if (value != args.end() && value->is_string()) edge = resize_edge(value->get<std::string>());
    // Checked before the resize begins: a missing value, a non-string and an unknown name all
    // leave `edge` empty and end here.
    if (!edge) {
      return std::unexpected(
          fmt::format("invalid args `value` for command `{}`: not a resize direction", command));
    }
    gdk_toplevel_begin_resize(toplevel, *edge, press.device.get(), static_cast<int>(press.button),
                              press.x, press.y, press.time);
    return "null";
  }
  // GTK's gboolean is an int, so without the cast the page would receive 1 or 0 instead of true or
  // false.
  if (name == "is_maximized") return json_reply(static_cast<bool>(gtk_window_is_maximized(w)));
  if (name == "is_fullscreen") return json_reply(static_cast<bool>(gtk_window_is_fullscreen(w)));
  if (name == "is_minimized") {
    // A window without a surface has no toplevel state to read and reports false.
    bool minimized =
        toplevel && (gdk_toplevel_get_state(toplevel) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    return json_reply(minimized);
  }
  if (name == "is_focused") return json_reply(static_cast<bool>(gtk_window_is_active(w)));
  if (name == "is_visible") {
    return json_reply(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
  }
  if (name == "is_decorated") return json_reply(static_cast<bool>(gtk_window_get_decorated(w)));
  if (name == "is_resizable") return json_reply(static_cast<bool>(gtk_window_get_resizable(w)));
  // Constant answers, the same for every window; no state is consulted for these names.
  if (name == "is_maximizable" || name == "is_minimizable" || name == "is_closable" ||
      name == "is_enabled") {
    return json_reply(true);
  }
  if (name == "is_always_on_top") return json_reply(false);
  if (name == "title") {
    const char* title = gtk_window_get_title(w);
    return json_reply(std::string(title ? title : ""));
  }
  // Both names give the same figures, taken from the window widget; no separate frame size is
  // added for the outer one.
  if (name == "inner_size" || name == "outer_size") return json_reply(size_json(window));
  if (name == "scale_factor") {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
    return json_reply(surface ? gdk_surface_get_scale_factor(surface) : 1);
  }
  if (name == "theme") {
    // g_object_get writes through the pointer as a gboolean, so the variable must have that type;
    // a C++ bool would be too small. The answer is the application's dark preference, with "light"
    // for everything else.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json_reply(std::string(dark ? "dark" : "light"));
  }
  if (name == "get_all_windows") {
    Json labels = Json::array();
    // The list of windows is read directly, which relies on window_call having brought this
    // function to the main thread.
    for (auto& entry : impl.windows) labels.push_back(entry->label);
    return json_reply(labels);
  }
  return std::unexpected(not_available(command));
}

Reply event_command(GtkShell::Impl& impl, std::string_view name, const std::string& command,
                    const Json& args) {
  // Only a fresh number is handed out: the arguments are not read here, and unlisten answers
  // without looking at them either.
  if (name == "listen") return json_reply(impl.next_listener++);
  if (name == "unlisten") return "null";
  if (name != "emit" && name != "emit_to") return std::unexpected(not_available(command));
  auto event = string_arg(args, "event", command);
  if (!event) return std::unexpected(event.error());
  host::ShellResult sent;
  // Both branches fill `sent`, so a failed delivery is reported in one place below. The target is
  // checked before anything is emitted.
  if (name == "emit") {
    sent = impl.self->emit(*event, payload_text(args));
  } else {
    auto label = target_label(args);
    if (!label) {
      return std::unexpected(
          fmt::format("invalid args `target` for command `{}`: missing or not a label", command));
    }
    sent = impl.self->emit_to(*label, *event, payload_text(args));
  }
  if (!sent) return std::unexpected(sent.error());
  return "null";
}

// Answers come from the configuration and the web engine's version functions, so unlike the window
// commands no job goes to the main thread.
Reply app_command(const config::AppConfig& config, std::string_view name,
                  const std::string& command) {
  if (name == "version") return json_reply(config.version);
  if (name == "name") return json_reply(config.product_name);
  if (name == "identifier") return json_reply(config.identifier);
  if (name == "shell_version") {
    return json_reply(fmt::format("webkitgtk-{}.{}.{}", webkit_get_major_version(),
                                  webkit_get_minor_version(), webkit_get_micro_version()));
  }
  if (name == "supports_multiple_windows") return json_reply(true);
  if (name == "bundle_type") return "null";
  return std::unexpected(not_available(command));
}

// A window command on the calling window, run on the main thread.
Reply window_call(GtkShell::Impl& impl, std::string_view name, const std::string& command,
                  const Json& args, const host::CallContext& origin) {
  // Two layers of result come back: the outer error means that the job itself did not complete,
  // the inner Reply is the command's own answer. The captures are references, which hold because
  // this call waits for the job.
  auto reply = impl.queue->run_sync([&]() -> Reply {
    // The lookup and the use share one main-thread job, so no other job there can remove the entry
    // between them.
    WindowEntry* window = impl.find_window(origin.window_label);
    if (!window) {
      return std::unexpected(no_window(origin.window_label));
    }
    return window_command(impl, name, command, args, *window);
  });
  if (!reply) return std::unexpected(reply.error());
  return std::move(*reply);
}

Reply set_zoom(GtkShell::Impl& impl, const std::string& command, const Json& args,
               const host::CallContext& origin) {
  auto value = args.find("value");
  // The order matters: the iterator is tested before it is read, and the type before the number is
  // taken. Zero and negative factors are refused, while 1.25 passes.
  if (value == args.end() || !value->is_number() || value->get<double>() <= 0) {
    return std::unexpected(
        fmt::format("invalid args `value` for command `{}`: not a zoom factor", command));
  }
  double factor = value->get<double>();
  auto done = impl.queue->run_sync([&]() -> Reply {
    // The view is found by its own label, not the window's, and inside the job that sets the zoom.
    WebViewEntry* view = impl.find_view(origin.webview_label);
    if (!view) {
      return std::unexpected(
          fmt::format("There is no web view labelled {}.", origin.webview_label));
    }
    webkit_web_view_set_zoom_level(view->view.get(), factor);
    return "null";
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*done);
}

Reply webview_command(GtkShell::Impl& impl, std::string_view name, const std::string& command,
                      const Json& args, const host::CallContext& origin) {
  if (name == "set_webview_zoom") return set_zoom(impl, command, args, origin);
  if (name != "get_all_webviews") return std::unexpected(not_available(command));
  auto labels = impl.queue->run_sync([&impl] {
    // The labels are copied into a JSON array on the main thread, so the text can be produced
    // afterwards on the calling thread without touching the views.
    Json out = Json::array();
    for (auto& view : impl.views) out.push_back(view->label);
    return out;
  });
  if (!labels) return std::unexpected(labels.error());
  return json_reply(*labels);
}

// The page holds no URL scope, so the opener admits none of its addresses; the program opens web
// links through its own command.
Reply refuse_url(const Json& args) {
  // A missing or non-string url still gets the refusal, with nothing after the word "url".
  auto url = args.find("url");
  std::string text = url != args.end() && url->is_string() ? url->get<std::string>() : "";
  return std::unexpected(fmt::format("Not allowed to open url {}", text));
}

// Ends a call with its one answer: a success must already be JSON text, while an error is passed
// as a plain message.
void answer(host::Responder& responder, Reply reply) {
  if (reply) {
    responder.ok_json(std::move(*reply));
    return;
  }
  responder.err(std::move(reply.error()));
}

}  // namespace

// Splits the command into group and name and routes it to the group's function, whose Reply goes
// back through `answer`. The file dialog is the exception: it takes over the whole call, responder
// included. The caller must pass only commands with the "plugin:" prefix, since its length is cut
// off unchecked.
void GtkShell::Impl::serve_plugin(host::Call call) {
  const std::string& command = call.command;
  std::string_view rest = std::string_view(command).substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  std::string_view group = rest.substr(0, bar);
  // "plugin:window|title" gives the group "window" and the name "title". Without a bar the whole
  // rest is the group and the name is empty.
  std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  Json args = arguments(call.payload);

  if (group == "dialog" && name == "open") {
    if (!has(Service::file_dialogs)) {
      return answer(call.responder,
                    std::unexpected(std::string("The file dialog is not available.")));
    }
    // `command`, `group` and `name` refer to text inside `call`, so none of them may be used after
    // this move. `args` is a separate value and stays valid.
    return open_file_dialog(std::move(call), args);
  }
  // Channel messages are pushed to the page; there is nothing to fetch.
  if (group == "__CHANNEL__") return answer(call.responder, "null");
  if (group == "event") return answer(call.responder, event_command(*this, name, command, args));
  if (group == "app") return answer(call.responder, app_command(*context.config, name, command));
  if (group == "window") {
    return answer(call.responder, window_call(*this, name, command, args, call.origin));
  }
  if (group == "webview") {
    return answer(call.responder, webview_command(*this, name, command, args, call.origin));
  }
  if (group == "opener" && name == "open_url") return answer(call.responder, refuse_url(args));
  // Unknown groups end here, and so do the dialog and opener groups with any name other than the
  // one handled above.
  answer(call.responder, std::unexpected(not_available(command)));
}

}  // namespace pelko::shell
