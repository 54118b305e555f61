#pragma once
// The design tools on the local endpoint: running one call for a thread, and the gate's checks
// for the design tools and for the cloud's own design write tools.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::approvals {

// Runs one "ux_" tool of the thread to its end; the cloud's answer or the sentence.
std::expected<Json, std::string> run_ux_tool_blocking(db::Database& db, std::string_view thread_id,
                                                      std::string_view name, const Json& arguments);

// The refusal of a permission request for "mcp__pelko-desktop__ux_{rest}", made by the design
// tools' own page checks; nothing when the call would go through.
std::expected<void, std::string> check_design_tool(const db::Thread& thread, std::string_view rest,
                                                   const Json& input);

// A thread on a UX design whose access is read may not change the design through the cloud's
// own write tools either ("mcp__pelko__{tool}"); the design tools' sentence, or nothing.
std::expected<void, std::string> check_read_access_design_tool(const db::Thread& thread,
                                                               std::string_view tool);

}  // namespace pelko::approvals
