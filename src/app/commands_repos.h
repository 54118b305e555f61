#pragma once
// The event of the repository commands (their bodies in commands.h): a clone's progress.
#include "app/commands.h"

namespace pelko::app::commands {

inline constexpr const char* kCloneEvent = "pelko-clone";

}  // namespace pelko::app::commands
