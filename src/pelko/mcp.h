#pragma once
// Tools of the cloud's MCP endpoint: one stand-alone JSON-RPC "tools/call" POST per call, with a
// bearer token from the env file or one obtained by exchanging the account key (and then stored).
// Every call blocks until the answer is in: run it on a task.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pelko/cloud_client.h"
#include "pelko/env_file.h"

namespace pelko::cloud {

inline constexpr const char* kNoToolsToken = "Pelko did not issue a token for its tools.";

// What an agent needs to reach the cloud's MCP server.
struct CloudMcpAccess {
  std::string url;    // "{cloud base}/mcp"
  std::string token;  // its bearer token
};

// HOSTNAME, else the trimmed content of /etc/hostname, else "desktop".
std::string machine_hostname();

// One JSON-RPC tool call with this token; errors are unstripped ("mcp: ..." for the endpoint's
// own refusals and tool failures).
CloudResult mcp_tools_call(const EnvFile& env, std::string_view token, std::string_view name,
                           const Json& arguments);

// Exchanges the account key for an MCP token and stores it as PELKO_DESKTOP_MCP_TOKEN. The store
// re-reads the file under the env-file lock, and is refused ("Sign in to Pelko first.") when the
// file no longer holds this account key, so an exchange racing a sign-out cannot bring a token
// back.
std::expected<std::string, std::string> exchange_mcp_token(const EnvFile& env,
                                                           std::string_view api_key);

// Calls a cloud tool: reads the env file, uses the stored token or exchanges one, and after a
// rejected token exchanges once and retries once. Errors are stripped of their code.
CloudResult call_mcp_tool(std::string_view name, const Json& arguments);

// The cloud MCP server of a turn; none when signed out or when no token can be had.
std::optional<CloudMcpAccess> cloud_mcp_access();

}  // namespace pelko::cloud
