#include "personas/personas.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace pelko::personas {

db::Result<void> check_effort_level(std::string_view provider, std::string_view effort) {
  static constexpr std::array<std::string_view, 9> kCodex = {
      "", "none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"};
  static constexpr std::array<std::string_view, 6> kOther = {"",     "low",   "medium",
                                                             "high", "xhigh", "max"};
  bool ok = provider == "codex" ? std::ranges::find(kCodex, effort) != kCodex.end()
                                : std::ranges::find(kOther, effort) != kOther.end();
  if (ok) return {};
  return std::unexpected(std::string(kUnknownEffort));
}

db::Result<db::Persona> load_agent(db::Database& db, std::string_view persona_id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(std::string(kAgentGone));
  auto stmt =
      (*conn)->prepare(fmt::format("SELECT {} FROM personas WHERE id = ?1", db::PERSONA_COLUMNS));
  if (!stmt) return std::unexpected(std::string(kAgentGone));
  stmt->bind(1, persona_id);
  auto row = stmt->step();
  if (!row || !*row) return std::unexpected(std::string(kAgentGone));
  auto persona = db::read_persona_row(*stmt);
  if (!persona) return std::unexpected(std::string(kAgentGone));
  return persona;
}

}  // namespace pelko::personas
