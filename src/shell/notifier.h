#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <gio/gio.h>

#include <string_view>

#include "host/shell.h"

namespace pelko::shell {

// Sends one notification without waiting for the server; fails only without a session bus.
host::ShellResult send_notification(GDBusConnection* bus, std::string_view app_name,
                                    std::string_view title, std::string_view body);

}  // namespace pelko::shell
