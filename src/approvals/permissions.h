#pragma once
// Permission requests: the answer to `claude`'s `approve` calls. Some calls are decided at once by
// fixed rules or by the thread's always-allow rules; every other call becomes an item of kind
// "approval" that waits for the person.
#include <string>
#include <string_view>

#include "approvals/approval_server.h"
#include "approvals/outcome_channel.h"
#include "platform/json.h"

namespace pelko::approvals {

// clang-format off
inline constexpr const char* kCouldNotShow = "Pelko Desktop could not show this request to the person.";
inline constexpr const char* kGateRefused = "Agents never decide a gate: a person decides it in Pelko.";
inline constexpr const char* kCommentOnly = "The person chose Comment only on this page: leave comments with add_ux_comment, change nothing.";
inline constexpr const char* kSuggestOnly = "The person chose Suggest on this page: leave your change as a suggestion with add_ux_comment; they apply it.";
inline constexpr const char* kOpenDesignFirst = "Open a Pelko UX design and ask its agent first.";
inline constexpr const char* kUnknownUxTool = "Unknown UX tool.";
// clang-format on

// Decides a permission request; `arguments` holds `tool_name` and `input`. Blocks while the
// person decides; never fails.
ApprovalOutcome request_approval(ApprovalServer& server, std::string_view thread_id,
                                 const Json& arguments);

// The reply text for `approve`: {"behavior":"allow","updatedInput":…} or
// {"behavior":"deny","message":…}, compact, keys in byte order.
std::string permission_reply(const ApprovalOutcome& outcome, const Json& input);

// The key under which a request is remembered: the tool, and for shell commands their first words.
std::string always_rule_key(std::string_view tool, const Json& input);

// A word holding '=' that does not begin with '-' (an environment assignment).
bool is_env_assignment_word(std::string_view word);

// The tools that put a question to a person; never looked up in or recorded into the rules.
bool is_question_tool(std::string_view tool);

// The final status of a request's item for its outcome: "allowed", "answered", "refused" (a denial
// whose message begins "The person") or "unanswered".
std::string final_status(const ApprovalOutcome& outcome);

}  // namespace pelko::approvals
