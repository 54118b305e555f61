// Frame children: a view that shows encoded images and reports the person's input on it.
//
// Frames may come faster than the window draws (a screencast). Each child keeps only the newest
// frame not yet shown; one tick callback of the widget's frame clock decodes it and shows it, so
// at most one image is decoded per drawn frame and a hidden child decodes nothing.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/gtk_shell.h"
#include "shell/gtk_shell_impl.h"

namespace pelko::shell {

// The newest frame of one child waiting to be shown; shared between the caller's thread and the
// main thread.
struct FrameSlot {
  std::mutex mutex;  // guards pending and ticking
  std::optional<std::vector<std::uint8_t>> pending;
  bool ticking = false;  // a tick callback is (or is about to be) on the widget
};

namespace {

// The view's input state; freed with the widget's pointer controller.
struct FrameInput {
  GtkShell::Impl* impl = nullptr;
  std::string label;
  // The last pointer position, where wheel and key events happen.
  double x = 0;
  double y = 0;
  // The last press, for the click count.
  int last_button = 0;
  guint32 last_time = 0;
  double last_x = 0;
  double last_y = 0;
  int click_count = 0;
};

int modifiers_of(GdkModifierType state) {
  int out = 0;
  if (state & GDK_ALT_MASK) out |= 1;
  if (state & GDK_CONTROL_MASK) out |= 2;
  if (state & (GDK_META_MASK | GDK_SUPER_MASK)) out |= 4;
  if (state & GDK_SHIFT_MASK) out |= 8;
  return out;
}

// To the child the widget still is; a widget outliving its entry reports nothing.
void deliver(const FrameInput& input, GtkWidget* widget, const host::ChildInput& event) {
  ChildEntry* child = input.impl->find_child(input.label);
  if (!child || child->widget.get() != widget || !child->on_input) return;
  // A copy: the handler may close the child.
  auto on_input = child->on_input;
  on_input(event);
}

// An event's position in the widget's own coordinates.
bool widget_position(GtkWidget* widget, GdkEvent* event, double& x, double& y) {
  double sx = 0;
  double sy = 0;
  if (!gdk_event_get_position(event, &sx, &sy)) return false;
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return false;
  double tx = 0;
  double ty = 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  return gtk_widget_translate_coordinates(GTK_WIDGET(native), widget, sx - tx, sy - ty, &x, &y);
}

int settings_int(GtkWidget* widget, const char* name, int fallback) {
  int value = fallback;
  g_object_get(gtk_widget_get_settings(widget), name, &value, nullptr);
  return value;
}

// Presses, releases and motion, straight from the events so that drags and several buttons
// held at once keep their releases. The keyboard comes into the view only through focus_child:
// whoever gets the input decides whether a press takes it.
gboolean on_pointer(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data) {
  auto* input = static_cast<FrameInput*>(data);
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE && type != GDK_MOTION_NOTIFY) {
    return FALSE;
  }
  host::ChildInput out;
  if (!widget_position(widget, event, out.x, out.y)) return FALSE;
  out.modifiers = modifiers_of(gdk_event_get_modifier_state(event));
  input->x = out.x;
  input->y = out.y;
  if (type == GDK_MOTION_NOTIFY) {
    out.kind = host::ChildInput::Kind::mouse_moved;
    deliver(*input, widget, out);
    return FALSE;
  }
  out.button = static_cast<int>(gdk_button_event_get_button(event));
  if (type == GDK_BUTTON_PRESS) {
    guint32 time = gdk_event_get_time(event);
    int distance = settings_int(widget, "gtk-double-click-distance", 5);
    int interval = settings_int(widget, "gtk-double-click-time", 400);
    bool again = input->click_count > 0 && out.button == input->last_button &&
                 time - input->last_time <= static_cast<guint32>(interval) &&
                 std::abs(out.x - input->last_x) <= distance &&
                 std::abs(out.y - input->last_y) <= distance;
    input->click_count = again ? input->click_count + 1 : 1;
    input->last_button = out.button;
    input->last_time = time;
    input->last_x = out.x;
    input->last_y = out.y;
    out.kind = host::ChildInput::Kind::mouse_pressed;
  } else {
    out.kind = host::ChildInput::Kind::mouse_released;
  }
  out.click_count = out.button == input->last_button ? input->click_count : 1;
  deliver(*input, widget, out);
  return TRUE;
}

// A mouse wheel's step in pixels, as browsers scroll by it.
constexpr double kWheelStep = 100;

gboolean on_scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer data) {
  auto* input = static_cast<FrameInput*>(data);
  host::ChildInput out;
  out.kind = host::ChildInput::Kind::wheel;
  out.x = input->x;
  out.y = input->y;
  double step =
      gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL ? kWheelStep : 1;
  out.delta_x = dx * step;
  out.delta_y = dy * step;
  out.modifiers =
      modifiers_of(gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller)));
  deliver(*input, gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)), out);
  return TRUE;
}

struct NamedKey {
  guint keyval;
  const char* key;
  const char* code;
  int key_code;
  const char* text;
};

constexpr std::array kNamedKeys{
    NamedKey{GDK_KEY_Return, "Enter", "Enter", 13, "\r"},
    NamedKey{GDK_KEY_KP_Enter, "Enter", "NumpadEnter", 13, "\r"},
    NamedKey{GDK_KEY_BackSpace, "Backspace", "Backspace", 8, ""},
    NamedKey{GDK_KEY_Tab, "Tab", "Tab", 9, ""},
    NamedKey{GDK_KEY_ISO_Left_Tab, "Tab", "Tab", 9, ""},
    NamedKey{GDK_KEY_Escape, "Escape", "Escape", 27, ""},
    NamedKey{GDK_KEY_Left, "ArrowLeft", "ArrowLeft", 37, ""},
    NamedKey{GDK_KEY_Up, "ArrowUp", "ArrowUp", 38, ""},
    NamedKey{GDK_KEY_Right, "ArrowRight", "ArrowRight", 39, ""},
    NamedKey{GDK_KEY_Down, "ArrowDown", "ArrowDown", 40, ""},
    NamedKey{GDK_KEY_Home, "Home", "Home", 36, ""},
    NamedKey{GDK_KEY_End, "End", "End", 35, ""},
    NamedKey{GDK_KEY_Page_Up, "PageUp", "PageUp", 33, ""},
    NamedKey{GDK_KEY_Page_Down, "PageDown", "PageDown", 34, ""},
    NamedKey{GDK_KEY_Delete, "Delete", "Delete", 46, ""},
    NamedKey{GDK_KEY_Insert, "Insert", "Insert", 45, ""},
    NamedKey{GDK_KEY_space, " ", "Space", 32, " "},
    NamedKey{GDK_KEY_Shift_L, "Shift", "ShiftLeft", 16, ""},
    NamedKey{GDK_KEY_Shift_R, "Shift", "ShiftRight", 16, ""},
    NamedKey{GDK_KEY_Control_L, "Control", "ControlLeft", 17, ""},
    NamedKey{GDK_KEY_Control_R, "Control", "ControlRight", 17, ""},
    NamedKey{GDK_KEY_Alt_L, "Alt", "AltLeft", 18, ""},
    NamedKey{GDK_KEY_Alt_R, "Alt", "AltRight", 18, ""},
    NamedKey{GDK_KEY_Meta_L, "Meta", "MetaLeft", 91, ""},
    NamedKey{GDK_KEY_Super_L, "Meta", "MetaLeft", 91, ""},
    NamedKey{GDK_KEY_Meta_R, "Meta", "MetaRight", 92, ""},
    NamedKey{GDK_KEY_Super_R, "Meta", "MetaRight", 92, ""},
};

std::string utf8_of(gunichar c) {
  std::array<char, 8> buffer{};
  int n = g_unichar_to_utf8(c, buffer.data());
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// The DOM names and Windows key code of a key, and the text it types when it types one.
void describe_key(guint keyval, int modifiers, host::ChildInput& out) {
  for (const NamedKey& named : kNamedKeys) {
    if (named.keyval != keyval) continue;
    out.key = named.key;
    out.code = named.code;
    out.key_code = named.key_code;
    out.text = named.text;
    return;
  }
  gunichar c = gdk_keyval_to_unicode(keyval);
  if (c == 0 || !g_unichar_isprint(c)) {
    const char* name = gdk_keyval_name(keyval);
    out.key = name ? name : "Unidentified";
    return;
  }
  out.key = utf8_of(c);
  if (c < 0x80 && g_ascii_isalpha(static_cast<char>(c))) {
    char upper = g_ascii_toupper(static_cast<char>(c));
    out.code = fmt::format("Key{}", upper);
    out.key_code = upper;
  } else if (c >= '0' && c <= '9') {
    out.code = fmt::format("Digit{}", static_cast<char>(c));
    out.key_code = static_cast<int>(c);
  }
  // With Control, Alt or Meta held a key is a shortcut and types nothing.
  if ((modifiers & (1 | 2 | 4)) == 0) out.text = out.key;
}

void key_event(GtkEventControllerKey* controller, FrameInput& input, guint keyval,
               GdkModifierType state, host::ChildInput::Kind kind) {
  host::ChildInput out;
  out.kind = kind;
  out.x = input.x;
  out.y = input.y;
  out.modifiers = modifiers_of(state);
  describe_key(keyval, out.modifiers, out);
  if (kind == host::ChildInput::Kind::key_up) out.text.clear();
  deliver(input, gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)), out);
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint,
                        GdkModifierType state, gpointer data) {
  key_event(controller, *static_cast<FrameInput*>(data), keyval, state,
            host::ChildInput::Kind::key_down);
  // Every key is the page's, Tab and Escape too.
  return TRUE;
}

void on_key_released(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state,
                     gpointer data) {
  key_event(controller, *static_cast<FrameInput*>(data), keyval, state,
            host::ChildInput::Kind::key_up);
}

void on_focus_changed(GtkWidget* widget, GParamSpec*, gpointer) {
  if (!gtk_widget_is_focus(widget)) gtk_widget_set_focusable(widget, FALSE);
}

void free_input(gpointer data, GClosure*) {
  delete static_cast<FrameInput*>(data);
}

void free_slot(gpointer data) {
  delete static_cast<std::shared_ptr<FrameSlot>*>(data);
}

// Shows the newest pending frame, once per frame of the widget's clock; ends when none waits.
gboolean on_frame_tick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
  FrameSlot& slot = **static_cast<std::shared_ptr<FrameSlot>*>(data);
  std::vector<std::uint8_t> image;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.pending) {
      slot.ticking = false;
      return G_SOURCE_REMOVE;
    }
    image = std::move(*slot.pending);
    slot.pending.reset();
  }
  GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(image.data(), image.size()));
  GErrorOwner error;
  auto texture =
      GObjectPtr<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes.get(), error.out()));
  if (!texture) {
    g_warning("A frame could not be decoded: %s", error.message());
    return G_SOURCE_CONTINUE;
  }
  gtk_picture_set_paintable(GTK_PICTURE(widget), GDK_PAINTABLE(texture.get()));
  return G_SOURCE_CONTINUE;
}

}  // namespace

host::ShellResult GtkShell::add_frame_child(host::FrameChildSpec spec) {
  return on_main(*impl_->queue, [this, spec = std::move(spec)]() mutable -> host::ShellResult {
    Impl& impl = *impl_;
    auto added = impl.add_child(
        spec.window, spec.label, spec.placement, spec.visible, [&](ChildEntry& child) {
          child.on_input = std::move(spec.on_input);
          child.frame = std::make_shared<FrameSlot>();
          GtkWidget* picture = gtk_picture_new();
          gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_FILL);
          gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
          // Focusable only while given the keyboard (focus_child): it never takes it by itself.
          gtk_widget_set_focus_on_click(picture, FALSE);
          g_signal_connect(picture, "notify::has-focus", G_CALLBACK(on_focus_changed), nullptr);
          child.widget = GObjectPtr<GtkWidget>::sink(picture);
        });
    if (!added) return std::unexpected(added.error());
    ChildEntry& entry = **added;
    GtkWidget* picture = entry.widget.get();

    auto* input = new FrameInput{.impl = &impl, .label = entry.label};
    GtkEventController* pointer = gtk_event_controller_legacy_new();
    g_signal_connect_data(pointer, "event", G_CALLBACK(on_pointer), input, free_input,
                          GConnectFlags{});
    gtk_widget_add_controller(picture, pointer);
    GtkEventController* scroll = gtk_event_controller_scroll_new(
        GtkEventControllerScrollFlags(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES));
    g_signal_connect(scroll, "scroll", G_CALLBACK(on_scroll), input);
    gtk_widget_add_controller(picture, scroll);
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), input);
    g_signal_connect(keys, "key-released", G_CALLBACK(on_key_released), input);
    gtk_widget_add_controller(picture, keys);

    std::lock_guard lock(impl.frames_mutex);
    std::erase_if(impl.frames, [](const auto& kept) { return kept.second.expired(); });
    impl.frames[entry.label] = entry.frame;
    return {};
  });
}

host::ShellResult GtkShell::show_frame(std::string_view label, std::vector<std::uint8_t> image) {
  std::shared_ptr<FrameSlot> slot;
  {
    std::lock_guard lock(impl_->frames_mutex);
    if (auto found = impl_->frames.find(label); found != impl_->frames.end()) {
      slot = found->second.lock();
    }
  }
  if (impl_->queue->closed()) return std::unexpected(std::string(kWindowGone));
  if (!slot) {
    return on_main(*impl_->queue, [this, label = std::string(label)]() -> host::ShellResult {
      if (impl_->find_child(label)) {
        return std::unexpected(fmt::format("The view {} shows no frames.", label));
      }
      return std::unexpected(no_child(label));
    });
  }
  bool start = false;
  {
    std::lock_guard lock(slot->mutex);
    slot->pending = std::move(image);
    start = !std::exchange(slot->ticking, true);
  }
  if (!start) return {};
  bool posted = impl_->queue->post([this, label = std::string(label), slot] {
    ChildEntry* child = impl_->find_child(label);
    if (!child || child->frame != slot) return;
    gtk_widget_add_tick_callback(child->widget.get(), on_frame_tick,
                                 new std::shared_ptr<FrameSlot>(slot), free_slot);
  });
  if (!posted) return std::unexpected(std::string(kWindowGone));
  return {};
}

}  // namespace pelko::shell
