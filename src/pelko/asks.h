#pragma once
// The cloud's asks: questions routed to a person of the workspace. The person's own list and
// answers, and the calls behind an agent's question to a teammate (create, read back, withdraw).
// Nothing is kept locally; each call reads the env file anew and blocks until the cloud answers.
#include <expected>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace pelko::cloud {

inline constexpr const char* kWriteTheAnswer = "Write the answer first.";
inline constexpr const char* kUnknownAskKind = "An ask is answered, asked back or handed back.";

// GET "/v1/asks?to=me&status=open", the answer unchanged.
std::expected<Json, std::string> asks_for_me();

// The answer body {"answer": trimmed answer, "kind"}, or the refusal of an unknown kind or an
// empty answer (only "hand_back" may be empty).
std::expected<Json, std::string> ask_answer_body(std::string_view answer, std::string_view kind);

// POST "/v1/asks/{id}/answer"; the kind and the answer are checked before anything is sent.
std::expected<Json, std::string> ask_answer(std::string_view id, std::string_view answer,
                                            std::string_view kind);

// POST "/v1/asks" with the ask, its "workspace" set to the account's workspace slug. Errors are
// the sentence for the person ("Sign in to Pelko first.", the cloud's message).
std::expected<Json, std::string> create_cloud_ask(Json ask);

// GET "/v1/asks/{id}", the id percent-encoded.
std::expected<Json, std::string> get_cloud_ask(std::string_view id);

// POST "/v1/asks/{id}/withdraw" with {}: the withdrawal.
std::expected<Json, std::string> ask_request(std::string_view id);

}  // namespace pelko::cloud
