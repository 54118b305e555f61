#pragma once
// Commands of skills and Claude Code plug-ins: the installed skills and agent extras, skill review,
// install, uninstall and updates, and plug-in browse, review, install, update and switching.
#include "app/dispatcher.h"

namespace pelko::app::commands {

Reply skills_installed(Invocation& inv);
Reply skills_extras(Invocation& inv);
Reply skills_review(Invocation& inv);
Reply skills_install(Invocation& inv);
Reply skills_uninstall(Invocation& inv);
Reply skills_check_update(Invocation& inv);
Reply skills_apply_update(Invocation& inv);
Reply plugins_browse(Invocation& inv);
Reply plugins_review(Invocation& inv);
Reply plugins_install(Invocation& inv);
Reply plugins_update(Invocation& inv);
Reply plugins_set_enabled(Invocation& inv);

}  // namespace pelko::app::commands
