// Commands over personas and their subagents, and the import of agent files.
#include "app/commands_personas.h"

#include "db/store.h"
#include "personas/agent_file.h"
#include "personas/personas.h"
#include "personas/subagents.h"
#include "platform/clock.h"

namespace pelko::app::commands {

namespace {

Reply from_persona(std::expected<db::Persona, std::string> persona) {
  if (!persona) return std::unexpected(std::move(persona.error()));
  return reply(db::serialize_persona(*persona));
}

Reply from_void(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return reply_null();
}

}  // namespace

std::expected<void, std::string> check_persona_input(const Json& object) {
  return failure_of(personas::persona_input_from_json(object));
}

std::expected<void, std::string> check_subagent_input(const Json& object) {
  return failure_of(personas::subagent_input_from_json(object));
}

Reply personas_list(Invocation& inv) {
  auto list = db::list_personas(*inv.app->db);
  if (!list) return std::unexpected(list.error());
  return reply(db::serialize_list(*list, db::serialize_persona));
}

Reply persona_save(Invocation& inv) {
  auto input = personas::persona_input_from_json(inv.args.json("persona"));
  if (!input) return std::unexpected(input.error());
  return from_persona(personas::save_persona(*inv.app->db, *input));
}

Reply persona_delete(Invocation& inv) {
  return from_void(personas::delete_persona(*inv.app->db, inv.args.text("id")));
}

Reply persona_set_default(Invocation& inv) {
  return from_void(personas::set_default_persona(*inv.app->db, inv.args.text("id")));
}

Reply persona_import(Invocation& inv) {
  return from_persona(personas::import_persona(*inv.app->db, inv.args.text("path")));
}

Reply subagents_list(Invocation& inv) {
  auto list = db::list_subagents(*inv.app->db, inv.args.text("personaId"));
  if (!list) return std::unexpected(list.error());
  return reply(db::serialize_list(*list, db::serialize_subagent));
}

Reply subagent_save(Invocation& inv) {
  auto input = personas::subagent_input_from_json(inv.args.json("input"));
  if (!input) return std::unexpected(input.error());
  auto saved = personas::save_subagent(*inv.app->db, *input);
  if (!saved) return std::unexpected(saved.error());
  return reply(db::serialize_subagent(*saved));
}

Reply subagent_delete(Invocation& inv) {
  return from_void(personas::delete_subagent(*inv.app->db, inv.args.text("id")));
}

Reply subagent_calls(Invocation& inv) {
  auto counts = personas::subagent_calls(*inv.app->db, inv.args.text("personaId"), now_millis());
  if (!counts) return std::unexpected(counts.error());
  return reply(*counts);
}

}  // namespace pelko::app::commands
