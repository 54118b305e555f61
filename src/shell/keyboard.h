#pragma once
// Where the keyboard goes in a window: the interface view keeps it at both ends of its page's
// focus chain, the interface's own shortcuts reach the interface whatever holds the keyboard, and
// a key pressed while nothing holds it gives the keyboard to the interface.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace pelko::shell {

struct WindowEntry;

// A web view whose focus never moves on to a widget of the view's own or out of the view:
// tabbing past the page's last control (or before its first) wraps inside the page.
GType interface_view_get_type();

// The interface's window shortcuts: Ctrl (or Meta) with N, K or P; Shift G; Shift W; Alt A;
// +, =, - or _; a digit.
bool is_interface_shortcut(guint keyval, GdkModifierType state);

// Whether the widget, or a widget of its own, holds its window's keyboard.
bool holds_keyboard(GtkWidget* widget);

// Whether the window's interface view holds the keyboard.
bool interface_has_keyboard(WindowEntry& window);

// Gives the keyboard to the window's interface view.
void give_keyboard_to_interface(WindowEntry& window);

// Sends the interface its shortcuts, and any key pressed while nothing holds the keyboard, before
// the widget holding the keyboard sees them.
void route_keys(WindowEntry& window);

}  // namespace pelko::shell
