/*
 * Reads and stores the launched-work mode through the application's database; a failed store
 * returns its error, a successful one null.
 */
#include "app/commands.h"

#include "app/app.h"
#include "launched/launched_work.h"

namespace pelko::app::commands {

Reply launched_work(Invocation& inv) {
  return reply(launched::launched_work_state(*inv.app->db));
}

Reply launched_work_set(Invocation& inv) {
  auto stored = launched::launched_work_set(*inv.app->db, inv.args.text("mode"));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return reply_null();
}

}  // namespace pelko::app::commands
