// Self-update commands, and the shell as the update code sees it.
#include <cstdio>

#include <fmt/format.h>

#include "app/commands.h"
#include "updates/install.h"

namespace pelko::app::commands {

namespace {

class ShellUpdateHost final : public updates::UpdateHost {
 public:
  explicit ShellUpdateHost(host::Shell& shell) : shell_(shell) {}

  void emit_status(const OJson& status) override {
    (void)shell_.emit(updates::kStatusEvent, dump(status));
  }

  void restart() override {
    std::string why = updates::restart_program(updates::recorded_bundle_type());
    // The new version is installed; when it cannot be started from here, quitting at least
    // lets the next start run it.
    std::fprintf(stderr, "Pelko Desktop could not restart after the update: %s\n", why.c_str());
    (void)shell_.request_exit(0);
  }

 private:
  host::Shell& shell_;
};

}  // namespace

std::shared_ptr<updates::UpdateHost> update_host(host::Shell& shell) {
  return std::make_shared<ShellUpdateHost>(shell);
}

Reply update_status(Invocation& inv) {
  return reply(updates::serialize_update_status(inv.updates->status()));
}

Reply update_check(Invocation& inv) {
  auto found = inv.shell.state().get<updates::Updates>();
  if (!found) {
    return std::unexpected(fmt::format(
        "The value `updates` that command `{}` needs is not set up yet.", inv.spec.name));
  }
  ShellUpdateHost host(inv.shell);
  return reply(updates::serialize_update_status(updates::check_and_download_update(*found, host)));
}

Reply update_restart(Invocation& inv) {
  ShellUpdateHost host(inv.shell);
  auto outcome = updates::install_update(*inv.updates, host, *inv.app->runs);
  if (!outcome) return std::unexpected(outcome.error());
  // After an install the program restarts; a shell whose restart comes back gets null.
  if (outcome->restarted) return reply_null();
  return reply(updates::serialize_update_status(outcome->status));
}

Reply update_cancel_restart(Invocation& inv) {
  ShellUpdateHost host(inv.shell);
  return reply(
      updates::serialize_update_status(updates::cancel_update_restart(*inv.updates, host)));
}

}  // namespace pelko::app::commands
