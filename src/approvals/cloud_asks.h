#pragma once
// The cloud's asks as a question for a teammate uses them: create one, read it back, withdraw it.
// Each call reads the credentials file anew and blocks until the cloud answers.
#include <expected>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace pelko::approvals {

// POST "/v1/asks" with the ask, its "workspace" set to the account's workspace slug. Errors are
// the sentence for the person ("Sign in to Pelko first.", the cloud's message).
std::expected<Json, std::string> create_cloud_ask(Json ask);

// GET "/v1/asks/{id}", the id percent-encoded.
std::expected<Json, std::string> get_cloud_ask(std::string_view id);

// POST "/v1/asks/{id}/withdraw" with {}.
std::expected<Json, std::string> ask_request(std::string_view id);

}  // namespace pelko::approvals
