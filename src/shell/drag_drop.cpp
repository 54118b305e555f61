// Files dragged onto a window reach its pages as "shell-drag-drop" events.
#include <string>

#include "platform/json.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"
#include "shell/page_bridge.h"

namespace pelko::shell {

namespace {

// The position in the interface view's physical pixels, as the page reads it.
Json drop_position(WindowEntry& window, double x, double y) {
  // With no interface view the position stays relative to the window. Otherwise it is moved into
  // the first view, then scaled: y = 100 in a window whose view starts 40 below the top becomes
  // 60, and 120 at scale 2.
  double vx = x, vy = y;
  if (!window.views.empty()) {
    gtk_widget_translate_coordinates(GTK_WIDGET(window.window),
                                     GTK_WIDGET(window.views[0]->view.get()), x, y, &vx, &vy);
  }
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.window));
  return Json{{"x", vx * scale}, {"y", vy * scale}};
}

// A missing value or one of another type gives an empty array. Files without a local path are
// skipped, so the page may get fewer paths than there were files.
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

// The message is built once and pushed to each of the window's interface views.
void push_drag(WindowEntry& window, const Json& payload) {
  std::string message = event_message("shell-drag-drop", dump(payload));
  for (WebViewEntry* view : window.views) window.impl->push(*view, message);
}

GdkDragAction on_drag_enter(GtkDropTarget* target, double x, double y, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  // The paths can be known this early because the target preloads its value.
  push_drag(*window, {{"paths", dropped_paths(gtk_drop_target_get_value(target))},
                      {"position", drop_position(*window, x, y)},
                      {"type", "enter"}});
  return GDK_ACTION_COPY;
}

GdkDragAction on_drag_motion(GtkDropTarget*, double x, double y, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  // Motion repeats no paths; a page that needs them keeps those from "enter".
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
  // The drop is accepted even when no path could be read from it.
  return TRUE;
}

}  // namespace

void add_drop_target(WindowEntry& window) {
  // Taken before the web view sees it, so a dropped file never replaces the page.
  GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  // Has GTK read the file list as the drag enters. Without it the value would still be null at
  // "enter" and the page would see no paths before the drop.
  gtk_drop_target_set_preload(drop, TRUE);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
  // The handlers hold the entry's address, so it must stay valid for as long as the controller can
  // fire.
  g_signal_connect(drop, "enter", G_CALLBACK(on_drag_enter), &window);
  g_signal_connect(drop, "motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(drop, "leave", G_CALLBACK(on_drag_leave), &window);
  g_signal_connect(drop, "drop", G_CALLBACK(on_drop), &window);
  // The window takes the controller.
  gtk_widget_add_controller(GTK_WIDGET(window.window), GTK_EVENT_CONTROLLER(drop));
  window.controllers.push_back(GTK_EVENT_CONTROLLER(drop));
}

}  // namespace pelko::shell
