#pragma once
// Commands of launched work: whether this machine takes work the cloud launches, and which
// thread runs the piece in progress.
#include "app/dispatcher.h"

namespace pelko::app::commands {

Reply launched_work(Invocation& inv);
Reply launched_work_set(Invocation& inv);

}  // namespace pelko::app::commands
