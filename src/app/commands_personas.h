#pragma once
// The readers of the persona and subagent commands' input records (their bodies in commands.h).
#include <expected>
#include <string>

#include "app/commands.h"

namespace pelko::app::commands {

std::expected<void, std::string> check_persona_input(const Json& object);
std::expected<void, std::string> check_subagent_input(const Json& object);

}  // namespace pelko::app::commands
