#pragma once
// One HTTP request to the local MCP endpoint: the security checks, the path with its thread
// token, the method and body, then either a routed tool call or the protocol's own methods.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "approvals/approval_server.h"
#include "approvals/http_server.h"
#include "platform/json.h"

namespace pelko::approvals {

inline constexpr std::size_t kMaxBodyBytes = 1'000'000;
// Deeper JSON than this is refused as not JSON, so that writing it back cannot exhaust a stack.
inline constexpr std::size_t kMaxJsonDepth = pelko::kMaxJsonDepth;
inline constexpr const char* kUnknownToolOrThread = "Unknown tool or thread.";

// A tools/call message that passed every check of the endpoint, not run yet.
struct ToolCall {
  std::string thread_id;
  Json id;
  std::string name;  // empty when absent or not a text
  Json arguments;    // null when absent
};

// Answers one request of the endpoint.
HttpReply handle_mcp_request(ApprovalServer& server, HttpExchange& request);

// All of `handle_mcp_request` short of running a tool: the caller, path and turn checks, the
// method, the body and the protocol's own methods. Either the reply, or the tool call to run.
// Touches only the server's port, secret and turn check, and whether it has browsers.
std::variant<HttpReply, ToolCall> read_mcp_request(const ApprovalServer& server,
                                                   HttpExchange& request);

// The answer to a connection beyond the limit of unchecked connections: 503 {"error":"busy"}.
HttpReply busy_reply();

// The reply to a message that is not a routed tool call: `initialize`, `tools/list`, or {} for
// any other method; none for a notification (no `id`) or a message that is not an object.
std::optional<Json> mcp_method_reply(const Json& message,
                                     const Json& browser_tools = Json::array());

// The tools the endpoint offers, in catalog order.
Json tool_catalog(const Json& browser_tools = Json::array());

// Parses a request body: one JSON value, nested at most kMaxJsonDepth deep.
std::optional<Json> parse_message(const std::string& text);

}  // namespace pelko::approvals
