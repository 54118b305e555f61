// Child views laid over a window's interface view: the overlay that places them, the operations
// every kind of child shares, and web children.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "shell/gtk_shell.h"
#include "shell/gtk_shell_impl.h"
#include "shell/keyboard.h"

namespace pelko::shell {

namespace {

// clang-format off
constexpr const char* kLabelRule = "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
// clang-format on

bool label_char(char c) {
  // Ranges are compared as plain ASCII, so the locale has no say and the bytes of a non-ASCII
  // letter such as "é" fail.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

// Placements come in physical pixels while GTK allocates in logical ones. The division drops the
// fraction: 301 at scale 2 gives 150. A scale below 1 counts as 1, which also rules out dividing
// by zero.
int logical(std::int64_t physical, int scale) {
  return static_cast<int>(physical / std::max(1, scale));
}

// The overlay asks where each child goes: at its placement, whatever the child would like.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                           gpointer data) {
  auto* window = static_cast<WindowEntry*>(data);
  for (const auto& child : window->impl->children) {
    // The list holds the children of all windows, so the owner is compared as well as the widget.
    if (child->window != window || child->widget.get() != widget) continue;
    int scale = gtk_widget_get_scale_factor(widget);
    const host::ChildPlacement& at = child->placement;
    allocation->x = logical(at.x, scale);
    allocation->y = logical(at.y, scale);
    // A side of 1 physical pixel at scale 2 would come out as 0; a child gets at least one logical
    // pixel each way.
    allocation->width = std::max(1, logical(at.width, scale));
    allocation->height = std::max(1, logical(at.height, scale));
    return TRUE;
  }
  // FALSE leaves a widget that is no child of this window to the overlay's default placing.
  return FALSE;
}

// TRUE tells WebKit the decision has been made here, FALSE leaves it to WebKit's default. Requests
// for a new window are ignored outright, navigations are put to the child's allow_navigation, and
// other decisions, such as those on responses, take the default.
gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer data) {
  auto* child = static_cast<ChildEntry*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A child without an allow_navigation handler may go anywhere.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !child->allow_navigation) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (child->allow_navigation(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_child_load(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
  auto* child = static_cast<ChildEntry*>(data);
  if (!child->on_load) return;
  host::ChildLoad phase;
  if (load == WEBKIT_LOAD_STARTED) {
    phase = host::ChildLoad::started;
  } else if (load == WEBKIT_LOAD_FINISHED) {
    phase = host::ChildLoad::finished;
  } else {
    // Redirects and commits are not reported; the handler hears of the start and the finish.
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  // A copy: the handler may close the child.
  auto on_load = child->on_load;
  on_load(uri ? uri : "", phase);
}

// No other window: new windows are refused.
GtkWidget* on_child_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

std::string no_child(std::string_view label) {
  return fmt::format("There is no child view labelled {}.", label);
}

std::string no_window(std::string_view label) {
  return fmt::format("There is no window labelled {}.", label);
}

// The overlay keeps the entry's address as signal data, so the entry must stay at that address for
// as long as the overlay can ask for positions.
void connect_overlay(WindowEntry& window) {
  g_signal_connect(window.overlay.get(), "get-child-position", G_CALLBACK(on_child_position),
                   &window);
}

// The result stays owned by the list and is valid until remove_child erases it. Entries are held
// by unique_ptr, so adding other children does not move them.
ChildEntry* GtkShell::Impl::find_child(std::string_view label) {
  for (auto& child : children) {
    if (child->label == label) return child.get();
  }
  return nullptr;
}

std::expected<void, std::string> GtkShell::Impl::free_label(std::string_view label) {
  // Emptiness is tested by itself because all_of is true for an empty range. "main/tab:1" passes,
  // "tab 1" fails on its space.
  if (label.empty() || !std::ranges::all_of(label, label_char)) {
    return std::unexpected(std::string(kLabelRule));
  }
  // Windows, interface views and children share one set of names, so a label in use by one kind is
  // refused to the others.
  if (find_window(label) || find_view(label) || find_child(label)) {
    return std::unexpected(fmt::format("A window labelled {} already exists.", label));
  }
  return {};
}

// Both checks come before make runs, so a refused child builds nothing and leaves the caller's
// spec unconsumed. The make callback must set the child's widget, which is used right after it.
// The returned pointer belongs to the list.
std::expected<ChildEntry*, std::string> GtkShell::Impl::add_child(
    std::string_view window_label, std::string_view label, host::ChildPlacement placement,
    bool visible, const std::function<void(ChildEntry&)>& make) {
  WindowEntry* window = find_window(window_label);
  if (!window) return std::unexpected(no_window(window_label));
  if (auto free = free_label(label); !free) return std::unexpected(free.error());
  auto child = std::make_unique<ChildEntry>();
  child->label = std::string(label);
  child->placement = placement;
  // The child's impl and window are still unset here, so make cannot rely on them.
  make(*child);
  child->impl = this;
  child->window = window;
  // Visibility is settled before the widget has a parent, so a child added hidden does not flash
  // up.
  gtk_widget_set_visible(child->widget.get(), visible);
  gtk_overlay_add_overlay(window->overlay.get(), child->widget.get());
  gtk_overlay_set_clip_overlay(window->overlay.get(), child->widget.get(), TRUE);
  children.push_back(std::move(child));
  return children.back().get();
}

void GtkShell::Impl::move_child(ChildEntry& child, WindowEntry& window) {
  // Removing and adding again in the same window would cost the child its focus and its place in
  // the stacking order.
  if (child.window == &window) return;
  // Asked while the widget is still in its window, since taking it out drops the focus.
  bool had_keyboard = holds_keyboard(child.widget.get());
  // Our reference keeps the widget while it has no parent.
  gtk_overlay_remove_overlay(child.window->overlay.get(), child.widget.get());
  // The window it leaves keeps a keyboard for its interface rather than none.
  if (had_keyboard) give_keyboard_to_interface(*child.window);
  // on_child_position matches children by this field, so the new overlay finds the child only once
  // it is changed. The placement carries over as it was.
  child.window = &window;
  gtk_overlay_add_overlay(window.overlay.get(), child.widget.get());
  gtk_overlay_set_clip_overlay(window.overlay.get(), child.widget.get(), TRUE);
}

// The signal handlers carry the entry's address and go first, so that taking the widget out cannot
// call into an entry about to be freed. Frame children have no web view, hence the test.
void GtkShell::Impl::remove_child(ChildEntry* child) {
  if (child->web) g_signal_handlers_disconnect_by_data(child->web.get(), child);
  g_signal_handlers_disconnect_by_data(child->widget.get(), child);
  bool had_keyboard = holds_keyboard(child->widget.get());
  if (child->window && child->window->overlay) {
    gtk_overlay_remove_overlay(child->window->overlay.get(), child->widget.get());
    if (had_keyboard && !exiting) give_keyboard_to_interface(*child->window);
  }
  // This frees the entry, and the pointer passed in is dead from here on.
  std::erase_if(children, [child](const auto& c) { return c.get() == child; });
}

// Children of a closing window move to "main" and live on there. They are removed instead when the
// closing window is "main" itself, when there is no such window, or when the shell is exiting.
void GtkShell::Impl::release_children(WindowEntry& window) {
  WindowEntry* main = find_window("main");
  // Collected first because remove_child erases from the list, which would upset a loop running
  // over it.
  std::vector<ChildEntry*> mine;
  for (auto& child : children) {
    if (child->window == &window) mine.push_back(child.get());
  }
  for (ChildEntry* child : mine) {
    if (main && main != &window && !exiting) {
      // Hidden so that it does not suddenly cover the main window's interface; show_child brings
      // it back.
      gtk_widget_set_visible(child->widget.get(), FALSE);
      move_child(*child, *main);
    } else {
      remove_child(child);
    }
  }
}

host::ShellResult GtkShell::add_web_child(host::WebChildSpec spec) {
  return on_main(*impl_->queue, [this, spec = std::move(spec)]() mutable -> host::ShellResult {
    Impl& impl = *impl_;
    auto added =
        impl.add_child(spec.window, spec.label, spec.placement, true, [&](ChildEntry& child) {
          child.allow_navigation = std::move(spec.allow_navigation);
          child.on_load = std::move(spec.on_load);
          // The shell's defaults, without the command bridge: no script, no message handler.
          auto settings = impl.web_settings();
          // A new widget starts with a floating reference, which sink takes over. The generic
          // widget pointer below holds a second reference to the same object.
          child.web = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(
              WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context.get(), "network-session",
              impl.session.get(), "settings", settings.get(), nullptr)));
          child.widget = GObjectPtr<GtkWidget>::ref(GTK_WIDGET(child.web.get()));
        });
    if (!added) return std::unexpected(added.error());
    ChildEntry& entry = **added;
    WebKitWebView* web = entry.web.get();
    // Handlers are connected once the entry is in the list and before the first load, so the
    // opening address also passes through on_child_policy and its start is reported.
    g_signal_connect(web, "decide-policy", G_CALLBACK(on_child_policy), &entry);
    g_signal_connect(web, "load-changed", G_CALLBACK(on_child_load), &entry);
    g_signal_connect(web, "create", G_CALLBACK(on_child_create), &entry);
    webkit_web_view_load_uri(web, spec.url.c_str());
    return {};
  });
}

bool GtkShell::child_exists(std::string_view label) {
  auto done = impl_->queue->run_sync(
      [this, label = std::string(label)] { return impl_->find_child(label) != nullptr; });
  // No answer from the queue counts as no such child.
  return done && *done;
}

std::optional<std::string> GtkShell::child_window(std::string_view label) {
  auto done = impl_->queue->run_sync([this, label = std::string(label)] {
    std::optional<std::string> window;
    if (ChildEntry* child = impl_->find_child(label)) window = child->window->label;
    return window;
  });
  // Empty both for an unknown label and when the queue gives no answer.
  if (!done) return std::nullopt;
  return *done;
}

host::ShellResult GtkShell::place_child(std::string_view label, host::ChildPlacement placement) {
  return on_child(*impl_, label, [placement](ChildEntry& child) {
    if (child.placement == placement) return;
    child.placement = placement;
    // The overlay is laid out again because its position signal is what reads the new placement.
    gtk_widget_queue_allocate(GTK_WIDGET(child.window->overlay.get()));
  });
}

host::ShellResult GtkShell::show_child(std::string_view label, bool visible) {
  return on_child(*impl_, label, [visible](ChildEntry& child) {
    // Asked before hiding, which drops the focus.
    bool had_focus = holds_keyboard(child.widget.get());
    gtk_widget_set_visible(child.widget.get(), visible);
    // The keyboard goes back to the interface view rather than nowhere.
    if (!visible && had_focus) give_keyboard_to_interface(*child.window);
  });
}

host::ShellResult GtkShell::move_child(std::string_view label, std::string_view window) {
  return on_child(
      *impl_, label,
      [impl = impl_.get(), target = std::string(window)](ChildEntry& child) -> host::ShellResult {
        WindowEntry* to = impl->find_window(target);
        if (!to) return std::unexpected(no_window(target));
        impl->move_child(child, *to);
        return {};
      });
}

host::ShellResult GtkShell::focus_child(std::string_view label) {
  return on_child(*impl_, label, [](ChildEntry& child) {
    // Frame children lose this flag whenever the focus leaves them, and a widget that is not
    // focusable cannot grab the focus.
    gtk_widget_set_focusable(child.widget.get(), TRUE);
    gtk_widget_grab_focus(child.widget.get());
  });
}

host::ShellResult GtkShell::unfocus_child(std::string_view label) {
  return on_child(*impl_, label, [](ChildEntry& child) {
    // If something else has the keyboard, it is left there.
    if (holds_keyboard(child.widget.get())) give_keyboard_to_interface(*child.window);
  });
}

host::ShellResult GtkShell::navigate_child(std::string_view label, std::string_view url) {
  return on_child(*impl_, label, [url = std::string(url)](ChildEntry& child) -> host::ShellResult {
    // Frame children have no web view to load into. Success means the load was begun, not that the
    // page arrived.
    if (!child.web) return std::unexpected(fmt::format("The view {} shows no pages.", child.label));
    webkit_web_view_load_uri(child.web.get(), url.c_str());
    return {};
  });
}

host::ShellResult GtkShell::close_child(std::string_view label) {
  return on_child(*impl_, label,
                  [impl = impl_.get()](ChildEntry& child) { impl->remove_child(&child); });
}

}  // namespace pelko::shell
