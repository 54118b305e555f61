// Commands over personas and their subagents, and the import of agent files.
#include "app/commands_personas.h"

#include "app/reply_from.h"
#include "db/store.h"
#include "personas/agent_file.h"
#include "personas/personas.h"
#include "personas/subagents.h"
#include "platform/clock.h"

namespace pelko::app::commands {

// Runs the same reader as `persona_save` and keeps only its failure, so a record accepted here is
// one that command can also read.
std::expected<void, std::string> check_persona_input(const Json& object) {
  return failure_of(personas::persona_input_from_json(object));
}

// The counterpart for `subagent_save`: same reader, parsed value dropped.
std::expected<void, std::string> check_subagent_input(const Json& object) {
  return failure_of(personas::subagent_input_from_json(object));
}

Reply personas_list(Invocation& inv) {
  return from(db::list_personas(*inv.app->db));
}

// The record is parsed first, and the lambda receives the parsed input rather than the JSON, so
// the save never handles an unread record.
Reply persona_save(Invocation& inv) {
  return reply_after(
      personas::persona_input_from_json(inv.args.json("persona")),
      [&](const personas::PersonaInput& in) { return personas::save_persona(*inv.app->db, in); });
}

Reply persona_delete(Invocation& inv) {
  return from(personas::delete_persona(*inv.app->db, inv.args.text("id")));
}

Reply persona_set_default(Invocation& inv) {
  return from(personas::set_default_persona(*inv.app->db, inv.args.text("id")));
}

Reply persona_import(Invocation& inv) {
  return from(personas::import_persona(*inv.app->db, inv.args.text("path")));
}

Reply subagents_list(Invocation& inv) {
  return from(db::list_subagents(*inv.app->db, inv.args.text("personaId")));
}

// Works like `persona_save`, but the record arrives under the key `input`.
Reply subagent_save(Invocation& inv) {
  return reply_after(
      personas::subagent_input_from_json(inv.args.json("input")),
      [&](const personas::SubAgentInput& in) { return personas::save_subagent(*inv.app->db, in); });
}

Reply subagent_delete(Invocation& inv) {
  return from(personas::delete_subagent(*inv.app->db, inv.args.text("id")));
}

// The clock is read once here, in milliseconds, and passed in, so the whole lookup works from one
// moment.
Reply subagent_calls(Invocation& inv) {
  return from(personas::subagent_calls(*inv.app->db, inv.args.text("personaId"), now_millis()));
}

}  // namespace pelko::app::commands
