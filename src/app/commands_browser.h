#pragma once
// The agent browser as the rest of the program reaches it: the endpoint's browser tools.
#include <memory>

#include "app/dispatcher.h"
#include "approvals/browser_tools_port.h"
#include "browser/browser_registry.h"
#include "db/database.h"

namespace pelko::app {

// The browser tools the local endpoint serves, on `browsers`. An upload may attach files of the
// thread's working folder (and the browser's own screenshots), never the env file or an agent's
// home.
approvals::BrowserToolsPort browser_tools_port(std::shared_ptr<db::Database> db,
                                               std::shared_ptr<browser::BrowserRegistry> browsers);

namespace commands {
// Closes the thread's browser: true when it had one.
Reply browser_close(Invocation& inv);
}  // namespace commands

}  // namespace pelko::app
