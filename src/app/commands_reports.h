#pragma once
// Bodies of the data-source and usage-report commands.
#include "app/dispatcher.h"

namespace pelko::app::commands {

Reply source_csv(Invocation& inv);
Reply source_clickhouse(Invocation& inv);
Reply source_gitlab(Invocation& inv);

// The report filter's reader: nothing for a readable `Filter`, else the reason.
std::expected<void, std::string> check_filter(const Json& object);
Reply artifact_report(Invocation& inv);
Reply artifact_report_workspace(Invocation& inv);
Reply artifact_publish(Invocation& inv);

}  // namespace pelko::app::commands
