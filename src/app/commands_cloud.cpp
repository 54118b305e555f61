// Commands of the cloud connection and of the namespace repositories of a thread.
#include "app/commands.h"
#include "pelko/account.h"

namespace pelko::app::commands {

Reply pelko_logout(Invocation&) {
  auto done = cloud::pelko_logout();
  if (!done) return std::unexpected(std::move(done.error()));
  return reply_null();
}

}  // namespace pelko::app::commands
