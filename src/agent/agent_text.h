#pragma once
// Small readers and texts shared by the stream readers, the turn start and the page rules.
// None of them fails: missing or mistyped JSON members read as "", 0 or nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace pelko::agent {

inline constexpr std::size_t kToolOutputCap = 30000;
inline constexpr std::string_view kToolOutputCut = "\n… the rest of this output is not shown.";
inline constexpr std::string_view kAgentStoppedOnError = "The agent stopped on an error.";

// The member's text when `value` is an object and the member is a string; else "".
std::string json_string_field(const Json& value, std::string_view key);

// The member's value when it is an integer that fits a signed 64-bit value; else 0.
std::int64_t json_count_field(const Json& value, std::string_view key);

// `value` itself when it is an integer that fits a signed 64-bit value.
std::optional<std::int64_t> json_int64(const Json& value);

// The member, or null when `value` is not an object or has no such member.
const Json& json_member(const Json& value, std::string_view key);

// A text block's text, "[image]" for an image block, nothing for anything else.
std::optional<std::string> text_of_content_block(const Json& block);

// The text of a tool result's "content": a string unchanged, an array's block texts joined with
// "\n", "" for null, the compact JSON text of anything else.
std::string tool_result_text(const Json& content);

// A failed codex MCP call's text: the message, else the compact JSON of the item's "error".
std::string codex_mcp_result_text(const std::optional<std::string>& message, const Json& item);

// At most 30000 characters; a longer text is cut and gets a fixed note.
std::string cap_tool_output(std::string_view text);

// The text when there is one, else "The agent stopped on an error.".
std::string agent_error_text(const std::optional<std::string>& text);

// "Claude Code", "Codex" or "This agent".
std::string provider_label(std::string_view provider);

// The cloud MCP server's tools that change a design, in the order the agents are told of them.
inline constexpr std::array<const char*, 9> kCloudDesignWriteTools = {"apply_design_changes",
                                                                      "save_ux",
                                                                      "save_screen",
                                                                      "delete_ux",
                                                                      "move_ux",
                                                                      "save_ux_token",
                                                                      "delete_ux_token",
                                                                      "create_ux_transition",
                                                                      "delete_ux_transition"};

// Cloud MCP tools that a thread bound to a cloud page must not call.
std::vector<std::string> page_disallowed_tools(const std::optional<Json>& origin);

// The page's disallowed tools, and for a thread of read access the design write tools as well:
// such an agent changes no design, whatever page it was opened on.
std::vector<std::string> cloud_disallowed_tools(const std::optional<Json>& origin,
                                                std::string_view access);

// The title of a thread whose first message is `text`: its first non-blank line, trimmed, at most
// 60 characters (then "…"); "New thread" when every line is blank.
std::string thread_title_from_text(std::string_view text);

// `s` without trailing Unicode white space.
std::string_view trim_end(std::string_view s);

}  // namespace pelko::agent
