#pragma once
// A persona's subagents: the roles its agent hands work to, who plays them and their limits; the
// count of their calls over the last week.
#include <cstddef>
#include <cstdint>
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
inline constexpr const char* kSubagentNeedsName = "A sub-agent needs a name with letters or digits.";
inline constexpr const char* kSayWhenCalled = "Say when it is called: the agent reads this to decide.";
inline constexpr const char* kUnknownPlayer = "A sub-agent is played by an agent, by you or by a teammate.";
inline constexpr const char* kChooseTeammate = "Choose the teammate who plays it.";
inline constexpr const char* kSubagentAccess = "A sub-agent reads only, edits files, or works in Pelko UX.";
inline constexpr const char* kSubagentTextTooLong = "This text is too long for a sub-agent.";
inline constexpr const char* kCapRange = "A cap per call is between $0 and $1,000.";
inline constexpr const char* kParallelRange = "At most at once is between 0 and 20.";
inline constexpr const char* kSubagentNameTaken = "This agent already has a sub-agent called {}.";
// An id that names a subagent of another persona is not taken over.
inline constexpr const char* kSubagentOfAnother = "This sub-agent belongs to another agent.";
// clang-format on

inline constexpr std::size_t kSubagentTextBytes = 4000;
inline constexpr std::int64_t kMaxCapCents = 100'000;
inline constexpr std::int64_t kMaxParallel = 20;
inline constexpr std::size_t kSubagentSkills = 20;
inline constexpr std::size_t kSkillNameBytes = 80;
inline constexpr std::int64_t kCallsWindowMs = 604'800'000;

using SubAgentInput = db::SubAgentInput;

// Reads the record from its JSON object; the reason names the missing key or the wrong type.
db::Result<SubAgentInput> subagent_input_from_json(const Json& value);

// Walks the skill names in order: each trimmed, blank ones and those over 80 bytes skipped.
class SkillWalk : public KeptTexts {
 public:
  explicit SkillWalk(const std::vector<std::string>& entries);
  // The next name that stays, or nothing at the end of the list.
  std::optional<std::string> next_subagent_skill() { return next(); }
};

// The skill names that stay, in input order, at most `limit` of them.
std::vector<std::string> collect_subagent_skills(const std::vector<std::string>& entries,
                                                 std::size_t limit = kSubagentSkills);

// Checks and stores one subagent of an existing persona, under the input's id (a new one when
// empty). The stored subagent, or the first refusal.
db::Result<db::Subagent> save_subagent(db::Database& db, const SubAgentInput& input);

db::Result<void> delete_subagent(db::Database& db, std::string_view id);

// How often each subagent of the persona was called since `now_ms` less seven days: tool calls
// of "Agent" or "Task" by their subagent type, and asks of a role by the role's slug.
db::Result<Json> subagent_calls(db::Database& db, std::string_view persona_id, std::int64_t now_ms);

}  // namespace pelko::personas
