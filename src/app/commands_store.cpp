// Commands over the local store: projects and the thread listings.
#include "app/commands.h"
#include "db/project_commands.h"
#include "db/store.h"
#include "schedules/schedules.h"

namespace pelko::app::commands {

namespace {

template <typename T>
Reply from(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return reply(*result);
}

}  // namespace

Reply projects_list(Invocation& inv) {
  return from(db::projects_list(*inv.app->db));
}

Reply project_add(Invocation& inv) {
  return from(db::project_add(*inv.app->db, inv.args.text("path")));
}

Reply project_remove(Invocation& inv) {
  runs::RunRegistryPtr runs = inv.app->runs;
  return from(db::project_remove(*inv.app->db, inv.args.text("id"),
                                 [runs](std::string_view id) { runs::stop_run(*runs, id); }));
}

std::expected<void, std::string> check_schedule_input(const Json& object) {
  return failure_of(schedules::input_from_json(object));
}

Reply schedules_list(Invocation& inv) {
  return from(schedules::schedules_list(*inv.app->db));
}

Reply schedule_create(Invocation& inv) {
  auto input = schedules::input_from_json(inv.args.json("input"));
  if (!input) return std::unexpected(input.error());
  return from(schedules::schedule_create(*inv.app->db, *input));
}

Reply schedule_enable(Invocation& inv) {
  return from(
      schedules::schedule_enable(*inv.app->db, inv.args.text("id"), inv.args.flag("enabled")));
}

Reply schedule_delete(Invocation& inv) {
  return from(schedules::schedule_delete(*inv.app->db, inv.args.text("id")));
}

Reply threads_list(Invocation& inv) {
  auto threads = db::list_threads(*inv.app->db);
  if (!threads) return std::unexpected(threads.error());
  return reply(db::serialize_list(*threads, db::serialize_thread));
}

Reply thread_items(Invocation& inv) {
  auto items = db::list_thread_items(*inv.app->db, inv.args.text("id"));
  if (!items) return std::unexpected(items.error());
  return reply(db::serialize_list(*items, db::serialize_thread_item));
}

}  // namespace pelko::app::commands
