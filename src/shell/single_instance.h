#pragma once
// One instance per user session: the first start owns "{identifier}.SingleInstance" on the session
// bus and serves "ExecuteCallback" (interface "org.SingleInstance.DBus"); a later start hands its
// arguments and working folder over through that method and ends.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gobject_ptr.h"

namespace pelko::shell {

inline constexpr const char* kSingleInstanceInterface = "org.SingleInstance.DBus";

// "{identifier}.SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);
// "/" + the bus name with every "." replaced by "/".
std::string single_instance_object_path(std::string_view identifier);

// Start-up's pre-check. True when another instance owns the name, whether or not handing the
// request over worked ("The existing Desktop instance could not be restored: {}" on standard error
// when it did not); false when there is no such instance or the bus cannot be asked.
bool forward_to_running_instance(std::string_view identifier, const std::vector<std::string>& args,
                                 const std::string& cwd);

// The running instance's side. `on_request` gets the forwarded arguments and working folder on the
// thread whose main context was current when the service started.
class SingleInstanceService {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  SingleInstanceService(GDBusConnection* bus, std::string_view identifier, Handler on_request);
  ~SingleInstanceService();
  SingleInstanceService(const SingleInstanceService&) = delete;
  SingleInstanceService& operator=(const SingleInstanceService&) = delete;

 private:
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  Handler on_request_;
  unsigned registration_ = 0;
  unsigned owner_ = 0;
};

}  // namespace pelko::shell
