// Commands over the local store: projects and the thread listings.
#include "app/commands.h"
#include "app/reply_from.h"
#include "db/project_commands.h"
#include "db/store.h"
#include "schedules/schedules.h"

namespace pelko::app::commands {

Reply projects_list(Invocation& inv) {
  return from(db::projects_list(*inv.app->db));
}

Reply project_add(Invocation& inv) {
  return from(db::project_add(*inv.app->db, inv.args.text("path")));
}

Reply project_remove(Invocation& inv) {
  // The lambda keeps its own copy of the registry pointer instead of a reference to `inv`. It lets
  // the store code stop a run by id during the removal without knowing the run registry.
  runs::RunRegistryPtr runs = inv.app->runs;
  return from(db::project_remove(*inv.app->db, inv.args.text("id"),
                                 [runs](std::string_view id) { runs::stop_run(*runs, id); }));
}

// Uses the reader of `schedule_create`, so both agree on which records are readable.
std::expected<void, std::string> check_schedule_input(const Json& object) {
  return failure_of(schedules::input_from_json(object));
}

Reply schedules_list(Invocation& inv) {
  return from(schedules::schedules_list(*inv.app->db));
}

// The record is parsed before the store is called; a reader's error means no schedule is created.
Reply schedule_create(Invocation& inv) {
  return reply_after(
      schedules::input_from_json(inv.args.json("input")),
      [&](const schedules::Input& in) { return schedules::schedule_create(*inv.app->db, in); });
}

// The flag carries the wanted state, so the same command serves for switching on and off.
Reply schedule_enable(Invocation& inv) {
  return from(
      schedules::schedule_enable(*inv.app->db, inv.args.text("id"), inv.args.flag("enabled")));
}

Reply schedule_delete(Invocation& inv) {
  return from(schedules::schedule_delete(*inv.app->db, inv.args.text("id")));
}

Reply threads_list(Invocation& inv) {
  return from(db::list_threads(*inv.app->db));
}

// The thread is chosen by `id` alone; no limit or offset is taken from the caller.
Reply thread_items(Invocation& inv) {
  return from(db::list_thread_items(*inv.app->db, inv.args.text("id")));
}

}  // namespace pelko::app::commands
