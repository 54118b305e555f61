#pragma once
// Import of a Claude Code agent file (a front matter of `key: value` lines between two "---"
// lines, then the instructions) as a new persona.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/records.h"
#include "personas/personas.h"

namespace pelko::personas {

// clang-format off
inline constexpr const char* kFileUnreadable = "This file cannot be read.";
inline constexpr const char* kFileTooLarge = "This file is too large for an agent.";
inline constexpr const char* kNotAnAgentFile = "This is not a Claude Code agent file (a front matter with a name).";
// clang-format on
inline constexpr std::size_t kAgentFileBytes = 200'000;

// The value of the first front matter line whose key (the text before its first ":", trimmed)
// is `key`: trimmed, then without the double and then the single quotes at its ends. Empty when
// no line has the key.
std::string front_matter_value(std::string_view front_matter, std::string_view key);

// The persona an agent file's text describes, or the sentence why it is none.
db::Result<PersonaInput> agent_file_persona(std::string_view text);

// Reads the file (a regular file of at most 200,000 bytes, its size looked at before it is read)
// and stores its persona through save_persona.
db::Result<db::Persona> import_persona(db::Database& db, const std::filesystem::path& path);

}  // namespace pelko::personas
