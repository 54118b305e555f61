#pragma once
// Bodies of the persona and subagent commands, and the readers of their input records.
#include <expected>
#include <string>

#include "app/dispatcher.h"

namespace pelko::app::commands {

std::expected<void, std::string> check_persona_input(const Json& object);
std::expected<void, std::string> check_subagent_input(const Json& object);

Reply personas_list(Invocation& inv);
Reply persona_save(Invocation& inv);
Reply persona_delete(Invocation& inv);
Reply persona_set_default(Invocation& inv);
Reply persona_import(Invocation& inv);
Reply subagents_list(Invocation& inv);
Reply subagent_save(Invocation& inv);
Reply subagent_delete(Invocation& inv);
Reply subagent_calls(Invocation& inv);

}  // namespace pelko::app::commands
