#pragma once
// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus.
// GTK 4 has no tray of its own; desktops that show status-notifier items (KDE, GNOME with the
// app-indicator extension, most panels) pick the item up from the StatusNotifierWatcher.
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/shell.h"
#include "shell/gobject_ptr.h"

namespace pelko::shell {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// ARGB32 in network byte order, as status-notifier pixmaps carry it, from RGBA.
std::vector<std::uint8_t> rgba_to_network_argb(const std::vector<std::uint8_t>& rgba);

class StatusNotifierTray {
 public:
  // Exports the item and its menu on `bus`, owns a bus name for it and registers it with the
  // watcher now and whenever a watcher appears. The handlers run on the thread whose main context
  // was current here.
  static std::expected<std::unique_ptr<StatusNotifierTray>, std::string> create(
      GDBusConnection* bus, host::TrayIconSpec spec);
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  const std::string& bus_name() const { return bus_name_; }

 private:
  StatusNotifierTray(GDBusConnection* bus, host::TrayIconSpec spec);
  std::expected<void, std::string> export_objects();
  void register_with_watcher();

  // The objects' GDBus method and property callbacks; their user data is the tray.
  using MethodCall = std::remove_pointer_t<GDBusInterfaceMethodCallFunc>;
  using PropertyGet = std::remove_pointer_t<GDBusInterfaceGetPropertyFunc>;
  static MethodCall on_item_call, on_menu_call;
  static PropertyGet on_item_property, on_menu_property;

  // The item's layout (floating); the root lists the menu's items when `with_children` is set.
  GVariant* item_layout(std::int32_t id, const std::vector<std::string>& names,
                        bool with_children) const;
  GVariant* item_properties(std::int32_t id, const std::vector<std::string>& names) const;
  bool known_item(std::int32_t id) const;  // the root (0) or one of the menu's items
  void menu_event(std::int32_t id, const std::string& event_id);

  // com.canonical.dbusmenu methods; each answers its invocation.
  void get_layout(GVariant* params, GDBusMethodInvocation* invocation) const;
  void get_group_properties(GVariant* params, GDBusMethodInvocation* invocation) const;
  void get_property(GVariant* params, GDBusMethodInvocation* invocation) const;
  void event(GVariant* params, GDBusMethodInvocation* invocation);
  void event_group(GVariant* params, GDBusMethodInvocation* invocation);

  GObjectPtr<GDBusConnection> bus_;
  host::TrayIconSpec spec_;
  std::string bus_name_;
  unsigned item_registration_ = 0;
  unsigned menu_registration_ = 0;
  unsigned watcher_watch_ = 0;
  bool owns_name_ = false;
};

}  // namespace pelko::shell
