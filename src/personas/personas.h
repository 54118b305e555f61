#pragma once
// Personas: the agent profiles a thread can run as. What may be written into a persona, its
// storage, the default persona and deletion; the lookups that the turn start relies on.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "personas/kept_texts.h"
#include "platform/json.h"

namespace pelko::personas {

// clang-format off
inline constexpr const char* kUnknownEffort = "Unknown effort level for this provider.";
inline constexpr const char* kAgentGone = "This agent no longer exists.";
inline constexpr const char* kChooseProvider = "Choose Claude Code or Codex behind this agent.";
inline constexpr const char* kNotAPicture = "The picture must be a PNG, JPEG or WebP image.";
inline constexpr const char* kNameTooLong = "A name of at most 40 characters, please.";
inline constexpr const char* kPictureTooLarge = "The picture is too large: choose one under about 300 KB.";
inline constexpr const char* kInstructionsTooLong = "The instructions are too long: at most {} characters.";
// clang-format on

inline constexpr std::size_t kNameChars = 40;
inline constexpr std::size_t kRoleChars = 60;
inline constexpr std::size_t kDescriptionChars = 160;
inline constexpr std::size_t kAvatarBytes = 400'000;
inline constexpr std::size_t kInstructionsChars = 8000;
inline constexpr std::size_t kSuggestions = 6;
inline constexpr std::size_t kSuggestionChars = 120;

using PersonaInput = db::PersonaInput;

// Reads the record from its JSON object; the reason names the missing key or the wrong type.
db::Result<PersonaInput> persona_input_from_json(const Json& value);

// Passes when `effort` is one of the provider's levels (the empty text among them).
db::Result<void> check_effort_level(std::string_view provider, std::string_view effort);

// The persona with this id, or "This agent no longer exists.".
db::Result<db::Persona> load_agent(db::Database& db, std::string_view persona_id);

// Walks the suggestions in order: each trimmed and cut to 120 characters, blank ones skipped.
class SuggestionWalk : public KeptTexts {
 public:
  explicit SuggestionWalk(const std::vector<std::string>& entries);
  // The next entry that stays, or nothing at the end of the list.
  std::optional<std::string> next_suggestion() { return next(); }
};

// The suggestions that stay, in input order, at most `limit` of them.
std::vector<std::string> collect_persona_suggestions(const std::vector<std::string>& entries,
                                                     std::size_t limit = kSuggestions);

// Checks and stores one persona: a new one when `id` is empty, else the named one is changed
// (keeping its default mark and creation time). The stored persona, or the first refusal.
db::Result<db::Persona> save_persona(db::Database& db, const PersonaInput& input);

// Detaches the persona's threads, then deletes it (its subagents go with it).
db::Result<void> delete_persona(db::Database& db, std::string_view id);

// Makes the persona the only default one; an empty id leaves no default.
db::Result<void> set_default_persona(db::Database& db, std::string_view id);

}  // namespace pelko::personas
