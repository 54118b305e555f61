/*
 * Supports GUI tests with a temporary home directory, a view of windows through Xlib, substitute
 * D-Bus services for tray registration and notifications, and a one-page HTTP server. A window id
 * returned by a title search feeds the calls that measure, capture or close it. A service name
 * recorded by the watcher leads to the tray reader, whose menu path and item ids feed the click
 * helpers. The watcher's handlers run in the main context of the thread that built it, so that
 * context must be iterated, whereas the notification service and the page server run on threads of
 * their own, joined on destruction. Mutexes guard the recorded items and notes.
 */
#include "gui_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <set>

namespace pelko::testing {

namespace fs = std::filesystem;

// Drains the default GLib main context between checks, so sources that the condition depends on
// get to run. The condition is tested before draining, to return without dispatching when it
// already holds, and again afterwards, to notice a change made by the last source. The inner loop
// ends only when nothing is ready, so a source that is permanently ready would hold it past the
// timeout.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return wait_for(timeout, [&] {
    if (done()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

// Unlike spin_until, this dispatches no GLib sources. The condition has to become true through
// another thread or process, or through work done by the predicate itself.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return wait_for(timeout, done, std::chrono::milliseconds(20));
}

// --- TestHome ---------------------------------------------------------------------------------

TestHome::TestHome() {
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/pelko-gui-XXXXXX";
  root_ = ::mkdtemp(pattern);
  for (const char* sub : {"data", "config", "cache"}) fs::create_directories(root_ / sub);
  // root_ must be set by now because env() builds its paths from it. The variables are
  // process-wide and existing values are overwritten. GLib caches the XDG directories on first
  // use, so this object has to be built before code that asks for them.
  for (const auto& [name, value] : env()) ::setenv(name.c_str(), value.c_str(), 1);
}

TestHome::~TestHome() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<std::pair<std::string, std::string>> TestHome::env() const {
  return {{"HOME", root_.string()},
          {"XDG_DATA_HOME", (root_ / "data").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_CACHE_HOME", (root_ / "cache").string()},
          {"PELKO_DESKTOP_UPDATE_URL", "off"},
          {"PELKO_DESKTOP_NO_NOTIFICATIONS", "1"}};
}

// --- X11Probe ---------------------------------------------------------------------------------

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {}

// display_ is null when no X server could be opened. find() then returns nothing, while the other
// window methods use the display unchecked, so call them with a window that find() returned.
X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(display_);
}

namespace {

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName reads. The
// property length is counted in 32-bit units, so 1024 allows up to 4096 bytes of title.
std::optional<std::string> window_name(Display* display, Window window) {
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    std::string name(reinterpret_cast<char*>(data), count);
    XFree(data);
    return name;
  }
  char* plain = nullptr;
  if (XFetchName(display, window, &plain) && plain) {
    std::string name = plain;
    XFree(plain);
    return name;
  }
  return std::nullopt;
}

// Compares all direct children before descending, so a match at this level wins over one nested
// inside a sibling. The descent is needed because a window manager may reparent a client window
// into its own frame. A window without a name yields nullopt, which compares unequal to any title,
// even an empty one.
std::optional<Window> search(Display* display, Window parent, const std::string& title) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (window_name(display, children[i]) == title) found = children[i];
  }
  for (unsigned int i = 0; i < count && !found; ++i) found = search(display, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<Window> X11Probe::find(const std::string& title) {
  if (!display_) return std::nullopt;
  XSync(display_, False);
  return search(display_, DefaultRootWindow(display_), title);
}

std::optional<WindowFacts> X11Probe::facts(Window window) {
  XSync(display_, False);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  WindowFacts facts;
  facts.id = window;
  // IsViewable requires the window and all its ancestors to be mapped, so a mapped window inside
  // an unmapped frame counts as not mapped here.
  facts.mapped = attributes.map_state == IsViewable;
  facts.width = attributes.width;
  facts.height = attributes.height;
  XSizeHints hints;
  long supplied = 0;
  // The minimum size fields carry meaning only when PMinSize is set; otherwise the defaults in
  // WindowFacts stay.
  if (XGetWMNormalHints(display_, window, &hints, &supplied) && (hints.flags & PMinSize)) {
    facts.min_width = hints.min_width;
    facts.min_height = hints.min_height;
  }
  Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, motif, 0, 5, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    // Xlib returns format 32 data as an array of long, even where long has 64 bits, so indexing by
    // long is right on both widths.
    const auto* longs = reinterpret_cast<const long*>(data);
    // The first word holds flags, and its bit with value 2 says that the third word, the
    // decorations, is valid. Flags 2 with a third word of 0 therefore records 0, while flags 1
    // leaves the default untouched. The count check keeps a shorter property from being read past
    // its end.
    if (count >= 3 && (longs[0] & 2)) facts.motif_decorations = longs[2];
    XFree(data);
  }
  Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
  data = nullptr;
  // An icon starts with its width and height, followed by the pixels. Asking for two items gets
  // the size of the first icon without transferring the image.
  if (XGetWindowProperty(display_, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    const auto* longs = reinterpret_cast<const long*>(data);
    if (count == 2) {
      facts.icon_width = static_cast<int>(longs[0]);
      facts.icon_height = static_cast<int>(longs[1]);
    }
    XFree(data);
  }
  return facts;
}

// Asks the client to close through the WM_DELETE_WINDOW protocol, as a window manager would. The
// client decides what to do, and this returns once the event is flushed, so a caller must wait for
// the window to go. With an empty event mask the server delivers the event to the client that
// created the window.
void X11Probe::request_close(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

std::optional<X11Probe::Image> X11Probe::capture(Window window) {
  auto facts = this->facts(window);
  // XGetImage raises a BadMatch error for a window that is not viewable, so the mapped state is
  // checked first. The window must also lie within the screen.
  if (!facts || !facts->mapped) return std::nullopt;
  XImage* image =
      XGetImage(display_, window, 0, 0, facts->width, facts->height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Image out;
  out.width = facts->width;
  out.height = facts->height;
  out.rgb.reserve(std::size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      // The masks come from the image but the shifts are fixed, so the visual must lay out its
      // pixels as 0xRRGGBB. A pixel of 0x336699 becomes the bytes 51, 102, 153.
      out.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
      out.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
      out.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
    }
  }
  // Frees the pixel data together with the XImage structure.
  XDestroyImage(image);
  return out;
}

// Packs each pixel into one integer so that the set counts whole colours and not single channels:
// the bytes 1, 2, 3 become 0x010203. An empty image gives 0.
std::size_t X11Probe::Image::distinct_colours() const {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    colours.insert((std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2]);
  }
  return colours.size();
}

// Returns a fraction from 0 to 1. One non-zero channel is enough to count a pixel, so (0, 0, 1) is
// lit, and four pixels with one black give 0.75. The early return avoids dividing zero by zero.
double X11Probe::Image::share_not_black() const {
  if (rgb.empty()) return 0;
  std::size_t lit = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (rgb[i] || rgb[i + 1] || rgb[i + 2]) ++lit;
  }
  return double(lit) / double(rgb.size() / 3);
}

// The pixbuf borrows the bytes of the image, with no destroy callback, so the image must stay
// alive until saving ends. Rows are width * 3 bytes with no padding, which is how capture() fills
// them. A failed save returns false without the reason.
bool X11Probe::save_png(const Image& image, const fs::path& file) {
  auto pixbuf = shell::GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(image.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                               image.height, image.width * 3, nullptr, nullptr));
  return gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", nullptr, nullptr);
}

// --- TestWatcher ------------------------------------------------------------------------------

namespace {

// GDBus checks incoming calls against this description before dispatching them, which lets on_call
// unpack one string without testing the signature. Changing an argument here means changing the
// unpacking there.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Whether the connection now owns the name (asked not to queue).
bool request_name(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  // The bus answers 1 when the caller became the primary owner. If another connection holds the
  // name, the answer is 3 and the result is false.
  return result == 1;
}

}  // namespace

TestWatcher::TestWatcher() {
  bus_ = shell::GObjectPtr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) return;
  // Parsed once and kept for the life of the process, so later instances reuse it.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &TestWatcher::on_call,
      +[](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
          gpointer self) -> GVariant* {
        auto* watcher = static_cast<TestWatcher*>(self);
        // The description declares three properties, so whatever is not matched by the two tests
        // below is the list of registered items.
        std::string_view name = property;
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const std::string& item : watcher->items()) {
          g_variant_builder_add(&items, "s", item.c_str());
        }
        return g_variant_builder_end(&items);
      },
      nullptr,
      {}};
  // Calls are dispatched in the thread-default main context of the thread running this
  // constructor. Since the raw this pointer is the user data, the object must keep its address
  // while registered.
  registration_ = g_dbus_connection_register_object(
      bus_.get(), "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
  // Requested after the object is registered, so a client that reacts to the name appearing finds
  // the object already there. owns_ tells whether the name was obtained.
  owns_ = request_name(bus_.get(), "org.kde.StatusNotifierWatcher");
}

TestWatcher::~TestWatcher() {
  // g_bus_get_sync hands out a connection shared across the process, which can outlive this
  // object. Without unregistering, later calls would reach a destroyed watcher. The id is 0 when
  // registration failed or there was no bus.
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

std::vector<std::string> TestWatcher::items() {
  // Returns a copy made under the lock, so the caller can iterate while further registrations
  // arrive.
  std::lock_guard lock(mutex_);
  return items_;
}

void TestWatcher::on_call(GDBusConnection*, const char* sender, const char*, const char*,
                          const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                          gpointer self) {
  auto* watcher = static_cast<TestWatcher*>(self);
  const char* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    // An item may register with an object path instead of a bus name, and the sender's unique name
    // is then recorded. With sender ":1.42", "/Some/Path" is stored as ":1.42", while
    // "org.example.Item" is stored unchanged. The path itself is dropped, and repeated
    // registrations are kept as separate entries.
    std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
    std::lock_guard lock(watcher->mutex_);
    watcher->items_.push_back(name);
  }
  // Both methods end here with an empty reply, without which the caller would wait until its
  // timeout. Registering a host records nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// --- FakeNotifications ------------------------------------------------------------------------

namespace {

constexpr const char* kNotificationsXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)xml";

}  // namespace

// Runs the service on its own thread and context, so notifications are answered even while the
// test thread is blocked. The loop is built from context_, so context_ must be declared before
// loop_ in the class.
FakeNotifications::FakeNotifications()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
  std::promise<void> started;
  thread_ = std::thread([this, &started] {
    // GDBus delivers calls to the context that is thread-default when the object is registered, so
    // this push has to come first.
    g_main_context_push_thread_default(context_.get());
    g_autofree char* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
      // Opens a separate connection instead of the shared one. The message bus flag makes GDBus
      // perform the initial Hello exchange that a bus requires.
      bus_ = shell::GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr));
    }
    if (bus_) {
      static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const char*, const char*, const char*, const char*,
              GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
            auto* fake = static_cast<FakeNotifications*>(self);
            const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            g_variant_get_child(params, 0, "&s", &app);
            g_variant_get_child(params, 1, "u", &replaces);
            g_variant_get_child(params, 2, "&s", &icon);
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            {
              // Held on the service thread against notes(), which is called from others, and
              // released before the reply is sent.
              std::lock_guard lock(fake->mutex_);
              fake->notes_.push_back({app, summary, body});
            }
            // Each notification gets the id 1. One that replaces an earlier notification is still
            // appended as a further note.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
          },
          nullptr,
          nullptr,
          {}};
      g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/Notifications",
                                        info->interfaces[0], &vtable, this, nullptr, nullptr);
      ready_ = request_name(bus_.get(), "org.freedesktop.Notifications");
    }
    // Signalled even when the bus or the name could not be obtained, so the constructor does not
    // hang. ready_ is written before this point, so its value is settled once the constructor
    // returns.
    started.set_value();
    g_main_loop_run(loop_.get());
    // Released after the loop has ended and while the context is still the thread's default.
    bus_.reset();
    g_main_context_pop_thread_default(context_.get());
  });
  started.get_future().wait();
}

FakeNotifications::~FakeNotifications() {
  // Quitting directly could happen before the thread enters g_main_loop_run, and the request would
  // be lost. Queued on the context, it is dispatched only once the loop is running. The join then
  // keeps the members alive until the thread has finished with them.
  g_main_context_invoke(
      context_.get(),
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_.get());
  thread_.join();
}

std::vector<FakeNotifications::Note> FakeNotifications::notes() {
  std::lock_guard lock(mutex_);
  return notes_;
}

// --- Reading the tray item --------------------------------------------------------------------

namespace {

// The property's value, or null.
GVariant* get_property(GDBusConnection* bus, const std::string& service, const char* path,
                       const char* interface, const char* name) {
  // Blocks for up to five seconds. A service that is served by the calling thread's own main
  // context could not answer meanwhile, so it has to run in another thread or process.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, service.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Unpacking "v" yields a new reference, so the value outlives the reply and the caller must
  // release it.
  g_variant_get(reply, "(v)", &value);
  return value;
}

shell::GObjectPtr<GDBusConnection> session_bus() {
  return shell::GObjectPtr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

// The menu's items below the root: their ids and labels.
std::vector<std::pair<int, std::string>> menu_items(GDBusConnection* bus,
                                                    const std::string& service,
                                                    const std::string& menu_path) {
  std::vector<std::pair<int, std::string>> items;
  // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for all
  // properties. Only the first level is read below, so submenu entries are not returned.
  g_autoptr(GVariant) layout = g_dbus_connection_call_sync(
      bus, service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!layout) return items;
  // The reply is a revision followed by the root node, and a node is an id, its properties and its
  // children. Hence index 1 here and index 2 for the children.
  g_autoptr(GVariant) root = g_variant_get_child_value(layout, 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children arrive wrapped in variants because a D-Bus signature cannot describe a recursive
    // type, so each is unwrapped before its fields are read.
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    gint32 child_id = 0;
    g_variant_get_child(child, 0, "i", &child_id);
    g_autoptr(GVariant) props = g_variant_get_child_value(child, 1);
    // Stays empty for entries without a label, such as separators, which therefore still appear in
    // the result with their ids.
    const char* label = "";
    g_variant_lookup(props, "label", "&s", &label);
    items.emplace_back(child_id, label);
  }
  return items;
}

// True means that the service replied without an error within five seconds. Effects it carries out
// later still have to be waited for.
bool call_succeeds(GDBusConnection* bus, const std::string& service, const char* path,
                   const char* interface, const char* method, GVariant* params) {
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, service.c_str(), path, interface, method, params, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  return reply != nullptr;
}

}  // namespace

std::optional<TrayFacts> read_tray(const std::string& service) {
  auto bus = session_bus();
  if (!bus) return std::nullopt;
  const char* item = "org.kde.StatusNotifierItem";
  g_autoptr(GVariant) id = get_property(bus.get(), service, "/StatusNotifierItem", item, "Id");
  g_autoptr(GVariant) tooltip =
      get_property(bus.get(), service, "/StatusNotifierItem", item, "ToolTip");
  g_autoptr(GVariant) menu = get_property(bus.get(), service, "/StatusNotifierItem", item, "Menu");
  // The three properties are required together. An unreadable menu layout, by contrast, leaves an
  // empty menu in otherwise valid facts.
  if (!id || !tooltip || !menu) return std::nullopt;
  TrayFacts facts;
  facts.id = g_variant_get_string(id, nullptr);
  const char* title = nullptr;
  // The tooltip is a structure of icon name, icon pixmaps, title and text, so index 2 is the
  // title.
  g_variant_get_child(tooltip, 2, "&s", &title);
  facts.tooltip = title;
  facts.menu_path = g_variant_get_string(menu, nullptr);
  facts.menu = menu_items(bus.get(), service, facts.menu_path);
  return facts;
}

// Takes the menu path and an item id as read_tray returned them. The integer variant and the final
// zero fill the event's data and timestamp arguments.
bool click_menu_item(const std::string& service, const std::string& menu_path, int id) {
  auto bus = session_bus();
  if (!bus) return false;
  return call_succeeds(bus.get(), service, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
}

// The method must accept two integers, the screen coordinates of the click, as Activate and
// ContextMenu do.
bool click_item(const std::string& service, const char* method) {
  auto bus = session_bus();
  if (!bus) return false;
  return call_succeeds(bus.get(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                       method, g_variant_new("(ii)", 10, 10));
}

// --- LoopbackPage -----------------------------------------------------------------------------

LoopbackPage::LoopbackPage(std::string html) : html_(std::move(html)) {
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so concurrent tests do not collide. getsockname below
  // reads back the chosen number, in network byte order.
  address.sin_port = 0;
  ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(fd_.get(), 16);
  socklen_t length = sizeof(address);
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listening socket and the page text.
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd waiting{fd_.get(), POLLIN, 0};
      // The 100 ms limit bounds how long the destructor waits for stop_ to be noticed. A timeout
      // and a failed poll both lead back to that check.
      if (::poll(&waiting, 1, 100) <= 0) continue;
      fd::Fd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      // One read takes in up to 4096 bytes of the request, and its content is ignored, so each
      // path gets the same page.
      char buffer[4096];
      (void)::recv(client.get(), buffer, sizeof(buffer), 0);
      // The length is the page's size in bytes, and the connection closes when client leaves
      // scope. MSG_NOSIGNAL below keeps a browser that has already disconnected from raising
      // SIGPIPE.
      std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
      (void)::send(client.get(), response.data(), response.size(), MSG_NOSIGNAL);
    }
  });
}

// Joining here, before the members are destroyed, keeps the socket and the page valid for a
// request in progress.
LoopbackPage::~LoopbackPage() {
  stop_ = true;
  thread_.join();
}

std::string LoopbackPage::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/remote.html";
}

}  // namespace pelko::testing
