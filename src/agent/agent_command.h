#pragma once
// The command line, environment and private MCP settings file of one agent turn, for `claude`
// and `codex`. Builders act only for the provider they know; `build_agent_command` runs them in
// the order a turn start needs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/system_prompt.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::agent {

// clang-format off
inline constexpr std::string_view kSettingsFilePrefix = "pelko-desktop-mcp-";
inline constexpr std::string_view kBearerVariable = "PELKO_DESKTOP_MCP_BEARER";
inline constexpr std::string_view kLocalBearerVariable = "PELKO_DESKTOP_LOCAL_MCP_BEARER";
inline constexpr std::string_view kToolTimeoutVariable = "MCP_TOOL_TIMEOUT";
inline constexpr std::string_view kPrivateSettingsFailed = "The agent's private settings could not be written: ";
// clang-format on

// The cloud MCP server of a signed-in turn: its URL (cloud base address + "/mcp") and bearer.
struct CloudMcpAccess {
  std::string url;
  std::string token;
};

// The private settings file and the JSON text to write into it.
struct PrivateSettings {
  std::filesystem::path path;
  std::string json;
};

// The agent program to start.
struct AgentCommand {
  std::string program;                                   // "claude" or "codex"
  std::vector<std::string> args;                         // in order
  std::vector<std::pair<std::string, std::string>> env;  // set after PATH, a later one wins
  std::optional<PrivateSettings> settings_file;
};

using CommandResult = std::expected<void, std::string>;

// "claude" with its print flags and a permission mode, or "codex exec" with a sandbox mode;
// fails for any other provider.
std::expected<AgentCommand, std::string> base_agent_command(std::string_view provider,
                                                            std::string_view access,
                                                            std::string_view model,
                                                            std::string_view session_id);

// Fails with "Unknown effort level for this provider." for a level the provider does not take.
CommandResult add_effort_arg(AgentCommand& cmd, std::string_view provider, std::string_view effort);

void add_cloud_mcp_config(AgentCommand& cmd, std::string_view provider,
                          const CloudMcpAccess& access, const std::filesystem::path& path);

// The cloud tools of `cloud_disallowed_tools` (the page's, and the design write tools for a
// thread of read access), as tools of the cloud server the agent must not call.
void add_disallowed_tools(AgentCommand& cmd, std::string_view provider,
                          const std::optional<Json>& origin, std::string_view access = {});

// "http://127.0.0.1:{port}/mcp/{token}/{thread id}".
std::string local_mcp_url(int port, std::string_view token, std::string_view thread_id);

// The local endpoint's address without its token, for a program that sends the token in an
// "Authorization: Bearer" header instead.
struct LocalMcpBearer {
  std::string url;  // "http://127.0.0.1:{port}/mcp/{thread id}"
  std::string token;
};

// Splits "{base}/mcp/{token}/{thread id}"; nullopt for an address of any other form.
std::optional<LocalMcpBearer> local_mcp_bearer(std::string_view url);

// `claude` reads the address from its private settings file; `codex` gets it without the token on
// its command line (readable by every local user) and the token in its environment.
void add_local_mcp_config(AgentCommand& cmd, std::string_view provider, std::string_view url,
                          const std::filesystem::path& path);

void add_permission_prompt_tool(AgentCommand& cmd, std::string_view provider);

// Joins `text` to the turn's one system prompt (nothing for a blank text).
void add_system_prompt(AgentCommand& cmd, std::string_view provider, std::string_view text);

void add_agents_arg(AgentCommand& cmd, std::string_view provider, const Json& definitions);

void add_writable_roots(AgentCommand& cmd, std::string_view provider,
                        const std::vector<std::string>& folders);

void add_budget_arg(AgentCommand& cmd, std::string_view provider, std::int64_t cents);

// The process's temporary folder: TMPDIR when set and not empty, else "/tmp".
std::filesystem::path agent_temp_folder();

// "pelko-desktop-mcp-{thread id}-{ms}.json" in `folder`. Characters of the id that could leave
// the folder are replaced.
std::filesystem::path private_settings_path(const std::filesystem::path& folder,
                                            std::string_view thread_id, std::int64_t ms);

// Creates the file new (never through a link, never over an existing file), mode 0600, and
// writes the text in full; a file left half-written is removed again.
CommandResult write_private_settings(const std::filesystem::path& path, std::string_view json);

// The program's path, or "{label} is not installed on this machine (no `{program}` command was
// found).".
std::expected<std::filesystem::path, std::string> agent_not_installed_error(
    const std::optional<std::filesystem::path>& found, std::string_view provider,
    std::string_view program);

// A value in the configuration syntax of `codex` overrides (a JSON string).
std::string codex_string(std::string_view text);

// What one turn's command line is made from.
struct TurnCommandInput {
  db::Thread thread;                         // provider, access, model, session, effort, origin
  std::optional<CloudMcpAccess> cloud_mcp;   // signed in
  std::optional<std::string> local_mcp_url;  // the local endpoint runs
  std::optional<TurnPersona> persona;        // the thread's persona, when it loads
  std::string namespace_paragraph;
  std::vector<std::string> writable_roots;
  std::filesystem::path temp_folder;  // where private settings files go
  std::int64_t now_ms = 0;            // names the private settings file
};

// Every builder of a turn in order (the program lookup aside); fails only for an unknown
// provider or effort.
std::expected<AgentCommand, std::string> build_agent_command(const TurnCommandInput& input);

}  // namespace pelko::agent
