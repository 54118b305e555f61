#pragma once
// Small helpers for GitLab's REST API: where it answers for a repository and how one GET with a
// bearer token is built and read.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/json.h"

namespace pelko::sources {

// PELKO_DESKTOP_GITLAB_API without trailing "/" when set and not empty (none unless it is https
// or on a loopback host, so a token never travels in the clear); otherwise, for an "https://"
// address, "https://" + its host part (port included) + "/api/v4", when that host part is not
// empty and holds no "@"; otherwise none.
std::optional<std::string> gitlab_api_base(std::string_view repository_address);

// The host part of an https address (up to the next "/", port included), none for any other.
std::optional<std::string> https_host_part(std::string_view address);

// A GET of `url`; an address that cannot be parsed fails when the request is sent.
http::Request gitlab_get(std::string url);

// The request with "Authorization: Bearer <token>".
http::Request with_bearer(http::Request request, std::string_view token);

// The body as JSON.
std::expected<Json, std::string> response_json(const http::Response& response);

}  // namespace pelko::sources
