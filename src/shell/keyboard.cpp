#include "shell/keyboard.h"

#include "shell/gtk_shell_impl.h"

namespace pelko::shell {

struct PelkoInterfaceView {
  WebKitWebView parent;
};
struct PelkoInterfaceViewClass {
  WebKitWebViewClass parent_class;
};

G_DEFINE_TYPE(PelkoInterfaceView, interface_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

// GTK asks the view to move the focus on when the page has no control left in that direction
// (the page hands the focus back to its window), or when the focus comes from elsewhere. The view
// keeps it either way; the page's next Tab starts from its first control again (Shift+Tab from
// its last). A widget of the view's own that holds the focus (a dialog of the engine's) moves it
// among its controls first.
gboolean keep_focus(GtkWidget* widget, GtkDirectionType direction) {
  if (gtk_widget_get_focus_child(widget) &&
      GTK_WIDGET_CLASS(interface_view_parent_class)->focus(widget, direction)) {
    return TRUE;
  }
  if (!gtk_widget_is_focus(widget)) gtk_widget_grab_focus(widget);
  return TRUE;
}

constexpr GdkModifierType kCommand =
    GdkModifierType(GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK);

gboolean on_window_key(GtkEventControllerKey* controller, guint keyval, guint,
                       GdkModifierType state, gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  if (window->impl->exiting || window->views.empty() || interface_has_keyboard(*window)) {
    return FALSE;
  }
  bool nothing_has_it = gtk_root_get_focus(GTK_ROOT(window->window)) == nullptr;
  if (!nothing_has_it && !is_interface_shortcut(keyval, state)) return FALSE;
  give_keyboard_to_interface(*window);
  return gtk_event_controller_key_forward(controller,
                                          GTK_WIDGET(window->views.front()->view.get()));
}

}  // namespace

void interface_view_class_init(PelkoInterfaceViewClass* view_class) {
  GTK_WIDGET_CLASS(view_class)->focus = keep_focus;
}

void interface_view_init(PelkoInterfaceView*) {}

bool is_interface_shortcut(guint keyval, GdkModifierType state) {
  if ((state & kCommand) == 0) return false;
  const bool shift = (state & GDK_SHIFT_MASK) != 0;
  const bool alt = (state & GDK_ALT_MASK) != 0;
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_n:
    case GDK_KEY_k:
    case GDK_KEY_p:
      return !shift && !alt;
    case GDK_KEY_g:
    case GDK_KEY_w:
      return shift && !alt;
    case GDK_KEY_a:
      return alt && !shift;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
      return !alt;
    default:
      break;
  }
  bool digit = (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9);
  return digit && !shift && !alt;
}

bool holds_keyboard(GtkWidget* widget) {
  GtkRoot* root = gtk_widget_get_root(widget);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

bool interface_has_keyboard(WindowEntry& window) {
  return !window.views.empty() && holds_keyboard(GTK_WIDGET(window.views.front()->view.get()));
}

void give_keyboard_to_interface(WindowEntry& window) {
  if (window.views.empty()) return;
  gtk_widget_grab_focus(GTK_WIDGET(window.views.front()->view.get()));
}

void route_keys(WindowEntry& window) {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_window_key), &window);
  // The window takes the controller.
  gtk_widget_add_controller(GTK_WIDGET(window.window), keys);
  window.controllers.push_back(keys);
}

}  // namespace pelko::shell
