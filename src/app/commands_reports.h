#pragma once
// Bodies of the data-source and usage-report commands.
#include "app/dispatcher.h"

namespace pelko::app::commands {

Reply source_csv(Invocation& inv);
Reply source_clickhouse(Invocation& inv);
Reply source_gitlab(Invocation& inv);

}  // namespace pelko::app::commands
