#pragma once
// What the agents already have besides skills, read-only: the plug-ins Claude Code installed and
// the MCP servers of Claude Code's user configuration and of Codex's config.toml.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::skills {

struct AgentExtra {
  std::string kind;  // "plugin" or "mcp"
  std::string name;
  std::string description;
  std::string version;
  std::string agent;  // "claude" or "codex"
  std::string scope;
  std::string project;
  std::string source;
  std::optional<bool> enabled;  // none for MCP servers
};
PELKO_JSON_WRITER(AgentExtra, kind, name, description, version, agent, scope, project, source,
                  enabled)

std::vector<AgentExtra> agent_extras_inventory();

// The answer of `skills_extras`.
OJson agent_extras_json();

}  // namespace pelko::skills
