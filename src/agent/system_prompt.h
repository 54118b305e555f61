#pragma once
// The standing instructions of a turn: the browser, persona, design and namespace paragraphs, the
// persona's team roles and limits, and the definitions of the subagents `claude` gets.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::agent {

// Tells the agent to use the desktop's shared browser tools.
extern const std::string_view kBrowserParagraph;

// The local MCP server's name, as agents see it.
inline constexpr std::string_view kLocalServerName = "pelko-desktop";
// The cloud MCP server's name.
inline constexpr std::string_view kCloudServerName = "pelko";

// A thread's persona with its subagents (oldest first).
struct TurnPersona {
  db::Persona persona;
  std::vector<db::Subagent> subagents;
};

// "You are {name}, {role}." and the like, then the instructions after a blank line.
std::string persona_intro(const db::Persona& persona);

// One line per subagent played by the person ("me") or a teammate.
std::vector<std::string> team_role_lines(const std::vector<db::Subagent>& subagents);
std::string team_roles_paragraph(const std::vector<db::Subagent>& subagents);

// One line per agent-played subagent with a parallel or cost limit.
std::vector<std::string> team_limit_lines(const std::vector<db::Subagent>& subagents);
std::string team_limits_paragraph(const std::vector<db::Subagent>& subagents);

// The texts that are not empty, in order.
std::vector<std::string> collect_prompt_parts(const std::vector<std::string>& parts);

// The persona's piece of the system prompt: intro, team roles and team limits.
std::string persona_prompt(const db::Persona& persona, const std::vector<db::Subagent>& subagents);

// `claude`'s --agents object for the subagents played by the agent (keys are name slugs).
Json subagent_definitions(const std::vector<db::Subagent>& subagents);

// Whether the origin is a JSON object whose "pageKind" is "ux".
bool origin_is_ux_page(const std::optional<Json>& origin);

// The origin's "capCents" when it is an integer that fits a signed 64-bit value.
std::optional<std::int64_t> origin_cap_cents(const std::optional<Json>& origin);

// The paragraph of a thread bound to a UX design; the agent name is the persona's trimmed name,
// "Default" without one.
std::string design_paragraph(const std::optional<db::Persona>& persona);

// The namespace paragraph: `slug` ("" for this machine), its root folder and the compact JSON
// array of its repositories.
std::string namespace_paragraph(std::string_view slug, const std::filesystem::path& root,
                                std::string_view repositories_json);

// The thread's persona; nothing without an id or when it cannot be loaded.
std::optional<db::Persona> load_thread_persona(db::Database& db,
                                               const std::optional<std::string>& persona_id);

// The persona with its subagents; a failing subagent list counts as none.
std::optional<TurnPersona> load_turn_persona(db::Database& db,
                                             const std::optional<std::string>& persona_id);

}  // namespace pelko::agent
