/*
 * Asks the desktop's notification service over the session bus to show one message, and returns
 * once the call is on its way.
 */
#include "shell/notifier.h"

#include <string>

namespace pelko::shell {

host::ShellResult send_notification(GDBusConnection* bus, std::string_view app_name,
                                    std::string_view title, std::string_view body) {
  if (!bus) return std::unexpected(std::string("The session bus is not available."));
  std::string name(app_name), summary(title), text(body);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // With no callback, the server's answer and its errors go unread. The call takes the floating
  // argument tuple, so nothing is released here.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", name.c_str(), 0u, "", summary.c_str(), text.c_str(),
                    g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace pelko::shell
