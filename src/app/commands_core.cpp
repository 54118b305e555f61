// Commands of the application core: quitting, keyboard focus, the opener and the report sink; the
// update commands are in commands_updates.cpp.
#include <fmt/format.h>

#include "app/commands.h"
#include "platform/tasks.h"

namespace pelko::app::commands {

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
  host::Shell& shell = inv.shell;
  host::CallContext view = inv.origin;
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

}  // namespace pelko::app::commands
