#pragma once
// The design tools that agents reach through the local MCP endpoint: `ux_read_design`,
// `ux_apply_changes` and `ux_move_cursor`. The workspace and design always come from the thread's
// origin, so an agent reaches only the design its thread was opened on; the page mode and the
// thread's access decide whether it may change it.
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/records.h"
#include "designs/design_commands.h"
#include "platform/json.h"

namespace pelko::designs {

// clang-format off
inline constexpr const char* kOpenUxDesignFirst = "Open a Pelko UX design and ask its agent first.";
inline constexpr const char* kNotEditLive = "This design is not in Edit live mode. Leave a suggestion or a comment instead.";
inline constexpr const char* kUnknownUxTool = "Unknown UX tool.";
inline constexpr const char* kThreadGone = "This thread no longer exists.";
// clang-format on

// The three descriptors, in the order tools/list gives them.
Json ux_tool_descriptors();

// True for a tool name the design tools serve ("ux_" and a rest).
bool is_ux_tool(std::string_view name);

struct CloudToolCall {
  std::string tool;
  Json arguments;
};

// The cloud tool and argument object of one call, or the refusal. Makes no call.
std::expected<CloudToolCall, std::string> dispatch_ux_tool(
    const db::Thread& thread, const std::optional<std::string>& persona_name, std::string_view tool,
    const Json& arguments);

// True when the thread may not change its page through any write tool: access "read", or a page
// mode of "suggest" or "comment".
bool page_is_read_only(const db::Thread& thread);

// Loads the thread and its persona, dispatches, and makes the one cloud call.
Result run_ux_tool(db::Database& db, const ToolCaller& call, std::string_view thread_id,
                   std::string_view tool, const Json& arguments);

}  // namespace pelko::designs
