/*
 * Shows an icon with a flat menu in the desktop panel by serving two D-Bus objects, one for the
 * icon and one for the menu, both answered from the same spec_. The create function exports the
 * objects, claims a bus name for this tray and then announces that name to the watcher; the
 * destructor takes these steps back. Calls and property reads enter through static callbacks, most
 * of which get the tray as their user pointer. Clicks are answered on the bus first and then
 * passed to on_icon or on_menu. On the bus, menu id 0 is the root and id n is the nth entry of the
 * menu.
 */
#include "shell/tray.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "shell/gobject_ptr.h"

// The tray's D-Bus interfaces (dbus/tray.gresource.xml), which the build compiles in.
extern "C" GResource* pelko_shell_dbus_get_resource(void);

namespace pelko::shell {

namespace {

// Sent with each GetLayout reply. Nothing here raises it, so it fits only a menu that stays the
// same; code that changes the menu at run time would need a rising number for clients to notice.
constexpr std::uint32_t kLayoutRevision = 1;

// The one interface described by dbus/<file>.
GDBusInterfaceInfo* interface_of(const char* file) {
  // "dbusmenu.xml" is looked up as "/pelko/shell/dbus/dbusmenu.xml". The prefix has to match the
  // one in the resource description.
  std::string path = std::string("/pelko/shell/dbus/") + file;
  g_autoptr(GBytes) xml = g_resource_lookup_data(pelko_shell_dbus_get_resource(), path.c_str(),
                                                 G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // The XML is built into the program, so a failed lookup or parse is a build mistake and stops
  // the program instead of being reported to the caller.
  g_assert(xml);
  // GResource data is followed by a zero byte, so it can be parsed as a C string without passing a
  // length. The node info is not released, because the interface returned below belongs to it.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
      static_cast<const char*>(g_bytes_get_data(xml, nullptr)), nullptr);
  g_assert(info && info->interfaces && info->interfaces[0]);
  return info->interfaces[0];
}

// Parsed once; the node info lives as long as the program.
GDBusInterfaceInfo* item_interface() {
  static GDBusInterfaceInfo* info = interface_of("status_notifier_item.xml");
  return info;
}

GDBusInterfaceInfo* menu_interface() {
  static GDBusInterfaceInfo* info = interface_of("dbusmenu.xml");
  return info;
}

// Builds the icon list that the panel reads: one (width, height, bytes) entry, or a valid empty
// list when there is no usable icon. The result is a floating reference, to be taken over by the
// GVariant or the reply it is put into.
GVariant* pixmaps(const std::optional<host::Icon>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // The byte count must fit the stated size exactly, as the panel reads the pixels by width and
  // height: a 16 by 16 icon needs 16 * 16 * 4 = 1024 bytes. The width is widened to size_t before
  // the multiplication. An icon that does not fit is left out.
  if (icon && !icon->rgba.empty() &&
      icon->rgba.size() == std::size_t(icon->width) * icon->height * 4) {
    std::vector<std::uint8_t> argb = rgba_to_network_argb(icon->rgba);
    // The bytes are copied into the GVariant, so argb may go out of scope afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  return g_variant_builder_end(&builder);
}

// Copies the strings out, so the result does not depend on how long strv lives.
std::vector<std::string> string_list(GVariant* strv) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, strv);
  const char* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

// An empty list asks for every property, which is how a client requests them all without naming
// them.
bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Counts the trays of this process, so that two of them never ask for the same bus name. It is
// atomic because trays may be created on different threads.
std::atomic<int> next_item_number{1};

}  // namespace

// Moves alpha from the last place of each pixel to the first: the bytes 10, 20, 30, 255 become
// 255, 10, 20, 30. Working byte by byte gives the same order on every machine. If the length is
// not a multiple of 4, the output keeps that length and its last one to three bytes stay zero.
std::vector<std::uint8_t> rgba_to_network_argb(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

StatusNotifierTray::StatusNotifierTray(GDBusConnection* bus, host::TrayIconSpec spec)
    : bus_(GObjectPtr<GDBusConnection>::ref(bus)), spec_(std::move(spec)) {
  // Process id plus counter: process 4321 gets "org.kde.StatusNotifierItem-4321-1" for its first
  // tray and "-4321-2" at the end for its second.
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_item_number++);
}

// Returns a tray that is exported, named and announced, or the error text. On a failure halfway,
// the unique_ptr destroys the tray, and the destructor undoes just the steps that succeeded. The
// tray lives on the heap and keeps its address, which the callbacks rely on as their user pointer.
std::expected<std::unique_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::create(
    GDBusConnection* bus, host::TrayIconSpec spec) {
  if (!bus) return std::unexpected(std::string("The session bus is not available."));
  std::unique_ptr<StatusNotifierTray> tray(new StatusNotifierTray(bus, std::move(spec)));
  if (auto exported = tray->export_objects(); !exported) {
    return std::unexpected(exported.error());
  }
  // This must come after export_objects, since the watcher is given a bus name that has to be
  // owned and served by then.
  tray->register_with_watcher();
  // A panel that starts (or restarts) later finds the item too.
  tray->watcher_watch_ = g_bus_watch_name_on_connection(
      tray->bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<StatusNotifierTray*>(self)->register_with_watcher();
      },
      nullptr, tray.get(), nullptr);
  return tray;
}

// Exports both objects before requesting the name, so a client that sees the name can use them at
// once. Each id or flag is stored as soon as its step succeeds, which tells the destructor what to
// undo.
std::expected<void, std::string> StatusNotifierTray::export_objects() {
  static const GDBusInterfaceVTable item_vtable = {
      &StatusNotifierTray::on_item_call, &StatusNotifierTray::on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {
      &StatusNotifierTray::on_menu_call, &StatusNotifierTray::on_menu_property, nullptr, {}};
  GErrorOwner error;
  item_registration_ = g_dbus_connection_register_object(bus_.get(), kItemPath, item_interface(),
                                                         &item_vtable, this, nullptr, error.out());
  if (!item_registration_) return std::unexpected(std::string(error.message()));
  menu_registration_ = g_dbus_connection_register_object(bus_.get(), kMenuPath, menu_interface(),
                                                         &menu_vtable, this, nullptr, error.out());
  if (!menu_registration_) return std::unexpected(std::string(error.message()));

  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
  if (!reply) return std::unexpected(std::string(error.message()));
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  if (result != 1 /* PRIMARY_OWNER */) {
    return std::unexpected(fmt::format("The bus name {} is taken.", bus_name_));
  }
  owns_name_ = true;
  return {};
}

// Sends the announcement without waiting: there is no callback, so a failure goes unnoticed and a
// desktop without a watcher still gets a working tray object. The no-auto-start flag keeps the
// call from launching a watcher. If one appears later, the name watch set up in create calls this
// again.
void StatusNotifierTray::register_with_watcher() {
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr, nullptr);
}

// The watch and the two registrations carry a raw pointer to this tray, so they are removed before
// its members go. Zero ids are skipped, which covers a tray that create gave up on halfway.
StatusNotifierTray::~StatusNotifierTray() {
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
  if (owns_name_) {
    // Released explicitly because the connection is shared and may stay open after the tray, and
    // the name would otherwise stay owned. The wait is limited to one second and the outcome is
    // ignored.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr);
  }
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

// Turns the panel's calls into click events: Activate is the left button, SecondaryActivate the
// middle and ContextMenu the right. The position sent with the call is not used. The reply goes
// out before the handler runs, so the panel does not wait for it, and other methods of the
// interface get the same empty reply without an event.
void StatusNotifierTray::on_item_call(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant*,
                                      GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!tray->spec_.on_icon) return;
  std::string_view name = method;
  host::TrayIconEvent event;
  event.kind = host::TrayIconEvent::Kind::click;
  // The bus reports a finished click as one call, with no separate press and release, so a single
  // event marked as released stands for it.
  event.released = true;
  if (name == "Activate") {
    event.button = host::MouseButton::left;
  } else if (name == "SecondaryActivate") {
    event.button = host::MouseButton::middle;
  } else if (name == "ContextMenu") {
    event.button = host::MouseButton::right;
  } else {
    return;  // scrolling means nothing here
  }
  tray->spec_.on_icon(event);
}

// Answers each property read from the current spec_. A returned value is a new floating GVariant
// that GDBus takes over; for an unknown name the error must be set along with the null result.
GVariant* StatusNotifierTray::on_item_property(GDBusConnection*, const char*, const char*,
                                               const char*, const char* property, GError** error,
                                               gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray->spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(tray->spec_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(tray->spec_.icon);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "ToolTip") {
    // The four parts are icon name, icon pixels, title and text. The tooltip is sent as the title.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), tray->spec_.tooltip.c_str(),
                         "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // Links the icon to the second object, where the panel then asks for the menu.
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

// Collects the requested properties of one entry as a floating a{sv}. The caller must have checked
// the id with known_item, because the index below is not checked. Names that the entry does not
// have are simply missing from the result.
GVariant* StatusNotifierTray::item_properties(std::int32_t id,
                                              const std::vector<std::string>& names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // The root is not in spec_.menu.items and has just one property, which tells the client that it
  // holds a submenu.
  if (id == 0) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
  }
  // Ids count from 1 and the vector from 0, so id 3 is items[2].
  const host::TrayMenuItem& item = spec_.menu.items[static_cast<std::size_t>(id - 1)];
  if (wanted(names, "type")) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
  }
  if (wanted(names, "label")) {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
  }
  if (wanted(names, "enabled")) {
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  }
  if (wanted(names, "visible")) {
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// Builds the (id, properties, children) node for one entry. Only the root can have children, and
// they are built with with_children false, so the recursion ends after one level. With two
// entries, id 0 yields a node holding nodes 1 and 2, while id 2 yields a node with an empty child
// list. The id must be a known one.
GVariant* StatusNotifierTray::item_layout(std::int32_t id, const std::vector<std::string>& names,
                                          bool with_children) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && with_children) {
    for (std::size_t i = 0; i < spec_.menu.items.size(); ++i) {
      g_variant_builder_add(&children, "v",
                            item_layout(static_cast<std::int32_t>(i + 1), names, false));
    }
  }
  return g_variant_new("(i@a{sv}@av)", id, item_properties(id, names),
                       g_variant_builder_end(&children));
}

// Accepts the root as well as the entries: with three entries, ids 0 to 3 pass. Negative ids are
// refused before the cast, which would turn them into huge numbers.
bool StatusNotifierTray::known_item(std::int32_t id) const {
  return id >= 0 && std::size_t(id) <= spec_.menu.items.size();
}

// Runs the menu handler for a click and ignores other events, the root and ids out of range.
// Disabled entries are checked here too, as a client may send a click for one anyway. The handler
// gets the id from the spec, not the position used on the bus.
void StatusNotifierTray::menu_event(std::int32_t id, const std::string& event_id) {
  if (event_id != "clicked" || id < 1 || std::size_t(id) > spec_.menu.items.size()) return;
  const host::TrayMenuItem& item = spec_.menu.items[static_cast<std::size_t>(id - 1)];
  if (item.enabled && spec_.on_menu) spec_.on_menu(item.id);
}

void StatusNotifierTray::get_layout(GVariant* params, GDBusMethodInvocation* invocation) const {
  gint32 parent = 0;
  gint32 depth = -1;
  g_autoptr(GVariant) names_v = nullptr;
  g_variant_get(params, "(ii@as)", &parent, &depth, &names_v);
  if (!known_item(parent)) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "No menu item %d", parent);
    return;
  }
  std::vector<std::string> names = string_list(names_v);
  // Depth 0 asks for the item alone.
  GVariant* layout = item_layout(parent, names, depth != 0);
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout));
}

void StatusNotifierTray::get_group_properties(GVariant* params,
                                              GDBusMethodInvocation* invocation) const {
  g_autoptr(GVariant) ids_v = nullptr;
  g_autoptr(GVariant) names_v = nullptr;
  g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
  std::vector<std::string> names = string_list(names_v);
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
  gsize n = 0;
  // The 4 is the size of one int32 element. The array is lent by ids_v, which therefore has to
  // live until the loop is done.
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, 4));
  for (gsize i = 0; i < n; ++i) {
    // An id that is not in the menu is left out of the reply instead of failing the whole request.
    if (!known_item(ids[i])) continue;
    g_variant_builder_add(&out, "(i@a{sv})", ids[i], item_properties(ids[i], names));
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
}

void StatusNotifierTray::get_property(GVariant* params, GDBusMethodInvocation* invocation) const {
  gint32 id = 0;
  const char* prop = nullptr;
  g_variant_get(params, "(i&s)", &id, &prop);
  if (!known_item(id)) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "No menu item %d", id);
    return;
  }
  // Reuses item_properties with a one-name list. The result is floating and the lookup does not
  // take it over, so ref_sink makes it a reference that g_autoptr can release.
  g_autoptr(GVariant) props = g_variant_ref_sink(item_properties(id, {prop}));
  g_autoptr(GVariant) value = g_variant_lookup_value(props, prop, nullptr);
  // Reached for a known entry without that property, such as "label" on the root.
  if (!value) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "No property %s", prop);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

void StatusNotifierTray::event(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const char* event_id = nullptr;
  g_variant_get_child(params, 0, "i", &id);
  g_variant_get_child(params, 1, "&s", &event_id);
  // The string is lent by params, which the invocation keeps alive. The reply gives the invocation
  // up, so the copy has to be made before it.
  std::string event = event_id;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  menu_event(id, event);
}

// Handles several events in one call: first it sorts them all, then replies with the unknown ids,
// and only then runs the clicks in the order received. With three entries, events for ids 1 and 9
// reply with [9] and then run entry 1.
void StatusNotifierTray::event_group(GVariant* params, GDBusMethodInvocation* invocation) {
  g_autoptr(GVariant) list = g_variant_get_child_value(params, 0);
  std::vector<std::pair<std::int32_t, std::string>> events;
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  for (;;) {
    // Each entry is a new reference, released at the end of its pass. The event name points into
    // it and is copied by emplace_back.
    g_autoptr(GVariant) entry = g_variant_iter_next_value(&iter);
    if (!entry) break;
    gint32 id = 0;
    const char* event_id = nullptr;
    g_variant_get_child(entry, 0, "i", &id);
    g_variant_get_child(entry, 1, "&s", &event_id);
    // The root counts as known, so it is not reported as an error, but menu_event ignores it.
    if (known_item(id)) {
      events.emplace_back(id, event_id);
    } else {
      g_variant_builder_add(&errors, "i", id);
    }
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  for (const auto& [item, event] : events) menu_event(item, event);
}

// Picks the handler by method name. Every branch has to answer the invocation exactly once, or the
// client waits until its call times out.
void StatusNotifierTray::on_menu_call(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant* params,
                                      GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  std::string_view name = method;
  if (name == "GetLayout") return tray->get_layout(params, invocation);
  if (name == "GetGroupProperties") return tray->get_group_properties(params, invocation);
  if (name == "GetProperty") return tray->get_property(params, invocation);
  if (name == "Event") return tray->event(params, invocation);
  if (name == "EventGroup") return tray->event_group(params, invocation);
  if (name == "AboutToShow") {
    // False tells the client that the layout it already has is still good, so it need not fetch it
    // again before showing the menu.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  if (name == "AboutToShowGroup") {
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Two empty id lists: no entry needs an update and none is reported as unknown.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "No method %s", method);
}

// These values are the same for every tray, so the user pointer is not needed. As with the item's
// properties, an unknown name must set the error and return null.
GVariant* StatusNotifierTray::on_menu_property(GDBusConnection*, const char*, const char*,
                                               const char*, const char* property, GError** error,
                                               gpointer) {
  std::string_view name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

}  // namespace pelko::shell
