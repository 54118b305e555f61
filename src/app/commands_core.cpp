// Commands of the application core: quitting, keyboard focus, the opener, the report sink and
// the update status.
#include <fmt/format.h>

#include "app/commands.h"
#include "platform/tasks.h"

namespace pelko::app::commands {

Reply not_built(Invocation&) {
  return std::unexpected(std::string(kNotBuilt));
}

Reply desktop_quit(Invocation& inv) {
  // When the request cannot reach the main loop the shell's exit clean-up ends the process.
  (void)inv.shell.request_exit(0);
  return reply_null();
}

Reply desktop_focus_webview(Invocation& inv) {
  if (inv.origin.webview_label != inv.origin.window_label) {
    return std::unexpected(std::string(kOnlyInterfaceFocus));
  }
  bool forced = inv.args.optional_flag("explicit").value_or(false);
  Shell& shell = inv.shell;
  CallContext view = inv.origin;
  auto done = tasks::spawn_blocking([&shell, view, forced] {
                // The focus hand-over swallows its own failures.
                (void)shell.focus_webview(view, forced);
              }).get();
  if (!done) return std::unexpected(done.error());
  return reply_null();
}

Reply open_url(Invocation& inv) {
  const std::string& url = inv.args.text("url");
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected(std::string(kOnlyWebLinks));
  }
  auto opened = inv.shell.open_url(url);
  if (!opened) return std::unexpected(opened.error());
  return reply_null();
}

Reply e2e_report(Invocation& inv) {
  (void)inv.args.text("report");
  return reply_null();
}

Reply update_status(Invocation& inv) {
  return reply(updates::serialize_update_status(inv.updates->status()));
}

Reply update_check(Invocation& inv) {
  auto updates = inv.shell.state().get<updates::Updates>();
  if (!updates) return std::unexpected(std::string(kNotBuilt));
  // With self-update off the status is answered unchanged and nothing is emitted.
  if (!updates->address()) return reply(updates::serialize_update_status(updates->status()));
  return std::unexpected(std::string(kNotBuilt));
}

Reply update_restart(Invocation& inv) {
  if (inv.updates->status().phase != "ready") {
    return std::unexpected(std::string(updates::kNoUpdateReady));
  }
  return std::unexpected(std::string(kNotBuilt));
}

Reply update_cancel_restart(Invocation& inv) {
  OJson status = updates::serialize_update_status(inv.updates->cancel_restart());
  (void)inv.shell.emit("update-status", dump(status));
  return reply(status);
}

}  // namespace pelko::app::commands
