#pragma once
// Bodies of the commands for the cloud's repositories on this machine: cloning one, listing them
// with their local state, the cloud project of every local project, and inspecting and linking a
// local folder.
#include "app/dispatcher.h"

namespace pelko::app::commands {

inline constexpr const char* kCloneEvent = "pelko-clone";

Reply pelko_clone(Invocation& inv);
Reply pelko_repositories(Invocation& inv);
Reply pelko_workspace_repositories(Invocation& inv);
Reply projects_pelko(Invocation& inv);
Reply repo_inspect(Invocation& inv);
Reply repo_link(Invocation& inv);

}  // namespace pelko::app::commands
