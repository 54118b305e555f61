#pragma once
// One HTTP request to the local MCP endpoint: the security checks, the path with its thread
// token, the method and body, then either a routed tool call or the protocol's own methods.
#include <cstddef>
#include <optional>
#include <string>

#include "approvals/approval_server.h"
#include "approvals/http_server.h"
#include "platform/json.h"

namespace pelko::approvals {

inline constexpr std::size_t kMaxBodyBytes = 1'000'000;
// Deeper JSON than this is refused as not JSON, so that writing it back cannot exhaust a stack.
inline constexpr std::size_t kMaxJsonDepth = pelko::kMaxJsonDepth;
inline constexpr const char* kUnknownToolOrThread = "Unknown tool or thread.";

// Answers one request of the endpoint.
HttpReply handle_mcp_request(ApprovalServer& server, HttpExchange& request);

// The reply to a message that is not a routed tool call: `initialize`, `tools/list`, or {} for
// any other method; none for a notification (no `id`) or a message that is not an object.
std::optional<Json> mcp_method_reply(const Json& message);

// The tools the endpoint offers, in catalog order.
Json tool_catalog();

// Parses a request body: one JSON value, nested at most kMaxJsonDepth deep.
std::optional<Json> parse_message(const std::string& text);

}  // namespace pelko::approvals
