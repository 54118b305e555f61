#pragma once
// The reader of the usage-report commands' filter (their bodies in commands.h).
#include <expected>
#include <string>

#include "app/commands.h"

namespace pelko::app::commands {

// The report filter's reader: nothing for a readable `Filter`, else the reason.
std::expected<void, std::string> check_filter(const Json& object);

}  // namespace pelko::app::commands
