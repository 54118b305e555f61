/*
 * Lets a start of the program pass its request to an instance that already runs, with both sides
 * of the exchange here. Both build the bus name and object path from the identifier through the
 * same two helpers, which is how they find each other. The starting side first asks the bus for an
 * owner of the name, then calls ExecuteCallback and blocks until it is answered. The service
 * exports its object before it claims the name, and on_call unpacks a request, answers it and
 * passes copies to the handler.
 */
#include "shell/single_instance.h"

#include <cstdio>

#include "platform/text.h"
#include "shell/gobject_ptr.h"

namespace pelko::shell {

namespace {

// The interface name must equal kSingleInstanceInterface, and the argument types must match both
// the tuple packed in forward_to_running_instance and the one unpacked in on_call.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)xml";

// The returned interface belongs to the node info, which is parsed on the first call and never
// released, so the pointer stays valid for later registrations.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return info->interfaces[0];
}

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
  return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view identifier) {
  std::string path = "/" + single_instance_bus_name(identifier);
  // For "com.example.App" the path becomes "/com/example/App/SingleInstance".
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  return path;
}

namespace {

// Whether some connection owns the name; false when the bus cannot say.
bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (!reply) return false;
  // A gboolean is an int, and g_variant_get writes its full width, so a plain bool must not be
  // passed here.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned;
}

}  // namespace

bool forward_to_running_instance(std::string_view identifier, const std::vector<std::string>& args,
                                 const std::string& cwd) {
  GErrorOwner error;
  auto bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;

  const std::string name = single_instance_bus_name(identifier);
  // Asking first keeps "nobody is running" (false, go on starting) apart from "somebody is running
  // but the call failed", which is reported below and still returns true.
  if (!name_has_owner(bus.get(), name)) return false;

  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  for (const std::string& arg : args) {
    // D-Bus strings must be valid UTF-8, which command line arguments and folder names need not
    // be.
    g_variant_builder_add(&argv, "s", text::utf8_lossy(arg).c_str());
  }
  const std::string path = single_instance_object_path(identifier);
  g_autoptr(GVariant) done = g_dbus_connection_call_sync(
      bus.get(), name.c_str(), path.c_str(), kSingleInstanceInterface, "ExecuteCallback",
      g_variant_new("(@ass)", g_variant_builder_end(&argv), text::utf8_lossy(cwd).c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (!done) {
    std::fprintf(stderr, "The existing Desktop instance could not be restored: %s\n",
                 error.message());
  }
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  return true;
}

SingleInstanceService::SingleInstanceService(GDBusConnection* bus, std::string_view identifier,
                                             Handler on_request)
    : bus_(GObjectPtr<GDBusConnection>::ref(bus)), on_request_(std::move(on_request)) {
  static const GDBusInterfaceVTable vtable = {
      &SingleInstanceService::on_call, nullptr, nullptr, {}};
  const std::string path = single_instance_object_path(identifier);
  // The object goes up before the name is requested, so whoever sees the name owned can already
  // reach the method. A failed registration leaves 0, which the destructor skips.
  registration_ = g_dbus_connection_register_object(bus_.get(), path.c_str(), interface_info(),
                                                    &vtable, this, nullptr, nullptr);
  // A start that loses the race for the name runs on as an instance of its own.
  owner_ = g_bus_own_name_on_connection(bus_.get(), single_instance_bus_name(identifier).c_str(),
                                        G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr,
                                        nullptr, nullptr);
}

SingleInstanceService::~SingleInstanceService() {
  // The name goes first, so later starts stop finding this instance before its object disappears.
  if (owner_) g_bus_unown_name(owner_);
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

void SingleInstanceService::on_call(GDBusConnection*, const char*, const char*, const char*,
                                    const char* method, GVariant* params,
                                    GDBusMethodInvocation* invocation, gpointer self) {
  if (std::string_view(method) != "ExecuteCallback") {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No method %s", method);
    return;
  }
  g_autoptr(GVariant) argv_v = nullptr;
  const char* cwd = nullptr;
  // The "&s" form lends a pointer into params, and the loop below borrows in the same way, so
  // everything is copied into std::string before the reply gives up the invocation that holds
  // params.
  g_variant_get(params, "(@as&s)", &argv_v, &cwd);
  std::vector<std::string> args;
  GVariantIter iter;
  g_variant_iter_init(&iter, argv_v);
  const char* arg = nullptr;
  while (g_variant_iter_next(&iter, "&s", &arg)) args.emplace_back(arg);
  std::string folder = cwd;
  // Replying before the handler runs frees the waiting start from however long the handler takes.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto* service = static_cast<SingleInstanceService*>(self);
  if (service->on_request_) service->on_request_(std::move(args), std::move(folder));
}

}  // namespace pelko::shell
