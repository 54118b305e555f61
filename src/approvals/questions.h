#pragma once
// Questions for a person: the `ask_person` tool. A role that a teammate plays becomes an ask in
// the cloud, polled on a thread of its own until the teammate answers; any other role is put to
// the person at this machine as a waiting item. Either way the person here can answer it too.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "approvals/approval_server.h"
#include "approvals/outcome_channel.h"
#include "platform/json.h"

namespace pelko::approvals {

inline constexpr const char* kTheRole = "the person";
inline constexpr const char* kCouldNotShowQuestion = "Pelko Desktop could not show this request.";
inline constexpr std::chrono::milliseconds kDefaultPollInterval{4000};

// The workspace member who plays a role.
struct Teammate {
  std::string id;
  std::string name;
};

// The whole tool call: the text for the agent and whether it is an error.
std::pair<std::string, bool> ask_person(ApprovalServer& server, std::string_view thread_id,
                                        const Json& arguments);

// The first sub-agent of the thread's persona played by "teammate" whose name or role has the
// role's slug; none when the thread, its persona or the list cannot be had.
std::optional<Teammate> find_teammate_role(ApprovalServer& server, std::string_view thread_id,
                                           std::string_view role);

// Hands the question to the teammate through the cloud and waits for the first outcome.
ApprovalOutcome ask_teammate(ApprovalServer& server, std::string_view thread_id,
                             const Json& arguments, const Teammate& teammate);

// The body of the cloud ask for the question.
Json cloud_ask_body(ApprovalServer& server, std::string_view thread_id, const Json& arguments,
                    const Teammate& teammate);

// PELKO_DESKTOP_POLL_MS as whole milliseconds (digits, optionally after '+'); 4000 otherwise.
std::chrono::milliseconds read_poll_interval();

// The agent's text for the outcome of a question to `role`.
std::pair<std::string, bool> ask_person_reply_text(const ApprovalOutcome& outcome,
                                                   std::string_view role);

}  // namespace pelko::approvals
