// Commands of the cloud connection and of the namespace repositories of a thread.
#include "app/commands.h"
#include "namespace/repositories.h"
#include "pelko/account.h"

namespace pelko::app::commands {

Reply pelko_logout(Invocation&) {
  auto done = cloud::pelko_logout();
  if (!done) return std::unexpected(std::move(done.error()));
  return reply_null();
}

Reply thread_repositories(Invocation& inv) {
  auto list = namespaces::namespace_repositories_of_thread(*inv.app->db, inv.args.text("id"));
  if (!list) return std::unexpected(std::move(list.error()));
  return namespaces::serialize_repository_entries(*list);
}

}  // namespace pelko::app::commands
