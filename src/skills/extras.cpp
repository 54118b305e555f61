/*
 * Builds one sorted list of what Claude Code and Codex already have installed, reading their
 * configuration files anew on each call and writing nothing. Three collectors append to the same
 * vector, for Claude Code's plug-ins, its MCP servers and Codex's MCP servers, and the inventory
 * then orders the result. A source that cannot be read or has another shape adds no entries and
 * raises no error, so an empty list does not prove that nothing is installed.
 */
#include "skills/extras.h"

#include <algorithm>
#include <filesystem>

#include "platform/text.h"
#include "skills/plugins.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"

namespace pelko::skills {

namespace {

namespace fs = std::filesystem;

std::string text_or(const Json& object, std::string_view key, std::string fallback) {
  const std::string* s = json_string_ptr(object, key);
  return s ? *s : fallback;
}

// The variable replaces the path of the whole file, not just its folder.
fs::path claude_user_config() {
  if (auto set = env_text("PELKO_DESKTOP_CLAUDE_JSON")) return *set;
  return home_dir() / ".claude.json";
}

void add_plugins(std::vector<AgentExtra>& out) {
  const Json settings = read_json_file(claude_home() / "settings.json");
  const Json* enabled = json_find(settings, "enabledPlugins");
  const Json installed = read_json_file(claude_plugins_dir() / "installed_plugins.json");
  const Json* plugins = json_find(installed, "plugins");
  if (!plugins || !plugins->is_object()) return;
  for (const auto& [id, value] : plugins->items()) {
    // An id may map to a list of installations or to a single record. Both become a list here, and
    // each record gives an entry of its own.
    std::vector<Json> records;
    if (value.is_array()) {
      records.assign(value.begin(), value.end());
    } else {
      records.push_back(value);
    }
    // For the id "fmt@tools" the name is "fmt" and the source "tools". Without an '@' the whole id
    // is the name and the source stays empty.
    const auto at = id.find('@');
    for (const auto& record : records) {
      AgentExtra e;
      e.kind = "plugin";
      e.agent = "claude";
      e.name = id.substr(0, at);
      e.source = at == std::string::npos ? "" : id.substr(at + 1);
      if (const std::string* path = json_string_ptr(record, "installPath")) {
        e.description = text_or(read_json_file(fs::path(*path) / ".claude-plugin" / "plugin.json"),
                                "description", "");
      }
      e.version = text_or(record, "version", "");
      e.scope = text_or(record, "scope", "user");
      e.project = text_or(record, "projectPath", "");
      const Json* on = enabled ? json_find(*enabled, id) : nullptr;
      // A plug-in counts as enabled unless the settings hold a boolean for its id, so only an
      // explicit false turns it off here.
      e.enabled = on && on->is_boolean() ? on->get<bool>() : true;
      out.push_back(std::move(e));
    }
  }
}

void add_claude_servers(std::vector<AgentExtra>& out) {
  const Json config = read_json_file(claude_user_config());
  const Json* servers = json_find(config, "mcpServers");
  if (!servers || !servers->is_object()) return;
  for (const auto& [name, server] : servers->items()) {
    std::string target;
    if (const std::string* url = json_string_ptr(server, "url")) {
      // Cuts the query off so that nothing it carries shows up in the list; an address without a
      // '?' is kept whole.
      target = url->substr(0, url->find('?'));
    } else if (const std::string* command = json_string_ptr(server, "command")) {
      target = path_text(fs::path(*command).filename());
    }
    // The values follow the field order of AgentExtra, so a change to that order must be made here
    // too.
    out.push_back({"mcp", name, "", "", "claude", "user", "",
                   text_or(server, "type", "stdio") + " \u00b7 " + target, std::nullopt});
  }
}

// Scans for table headers line by line instead of parsing TOML: "[mcp_servers.docs]" yields
// "docs", and the keys below it are ignored.
void add_codex_servers(std::vector<AgentExtra>& out) {
  auto config = read_utf8_file(agent_skills_dir("codex").parent_path() / "config.toml");
  if (!config) return;
  std::string_view rest = *config;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    constexpr std::string_view kHead = "[mcp_servers.";
    // The head is 13 characters long. Requiring more than that keeps the name's length below from
    // wrapping around under zero.
    if (line.size() <= 13 || !line.starts_with(kHead) || !line.ends_with("]")) continue;
    std::string_view name = line.substr(kHead.size(), line.size() - kHead.size() - 1);
    // A further dot marks a sub-table such as "[mcp_servers.docs.env]", which would otherwise be
    // listed as another server.
    if (name.find('.') != std::string_view::npos) continue;
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    out.push_back(
        {"mcp", std::string(name), "", "", "codex", "user", "", "config.toml", std::nullopt});
  }
}

}  // namespace

std::vector<AgentExtra> agent_extras_inventory() {
  std::vector<AgentExtra> out;
  add_plugins(out);
  add_claude_servers(out);
  add_codex_servers(out);
  // "mcp" sorts before "plugin", then names compare without regard to case. Being stable, the sort
  // leaves equal names in reading order, Claude Code's before Codex's.
  std::stable_sort(out.begin(), out.end(), [](const AgentExtra& a, const AgentExtra& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return text::to_lower(a.name) < text::to_lower(b.name);
  });
  return out;
}

OJson agent_extras_json() {
  return agent_extras_inventory();
}

}  // namespace pelko::skills
