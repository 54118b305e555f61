#pragma once
// Persona lookups that the turn start and the thread commands rely on.
#include <string_view>

#include "db/database.h"
#include "db/records.h"

namespace pelko::personas {

inline constexpr const char* kUnknownEffort = "Unknown effort level for this provider.";
inline constexpr const char* kAgentGone = "This agent no longer exists.";

// Passes when `effort` is one of the provider's levels (the empty text among them).
db::Result<void> check_effort_level(std::string_view provider, std::string_view effort);

// The persona with this id, or "This agent no longer exists.".
db::Result<db::Persona> load_agent(db::Database& db, std::string_view persona_id);

}  // namespace pelko::personas
