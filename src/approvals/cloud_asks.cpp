/*
 * Sends the create, read and withdraw requests for a teammate question to the cloud and waits for
 * each reply. A call loads the sign-in first and returns its error before any request goes out;
 * the environment lines and key it yields go into that one request. Nothing is kept between calls.
 */
#include "approvals/cloud_asks.h"

#include "pelko/account.h"
#include "pelko/cloud_client.h"
#include "pelko/env_file.h"
#include "workspaces/layout.h"

namespace pelko::approvals {

namespace {

// Passes a result on and takes the error code off a failure, leaving the sentence that is shown to
// the person.
std::expected<Json, std::string> stripped(cloud::CloudResult result) {
  if (!result) return std::unexpected(cloud::strip_error_code(result.error()));
  return std::move(*result);
}

}  // namespace

std::expected<Json, std::string> create_cloud_ask(Json ask) {
  auto slug = workspaces::workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  // Replaces a "workspace" the caller may have set; `ask` is a copy, so the caller's value stays
  // as it was.
  ask["workspace"] = *slug;
  auto signed_in = cloud::require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud::cloud_request(signed_in->env.lines, "/v1/asks", signed_in->key, ask));
}

// The id is encoded as one path segment, so a slash in it cannot lead to another address.
std::expected<Json, std::string> get_cloud_ask(std::string_view id) {
  auto signed_in = cloud::require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud::cloud_get(signed_in->env.lines,
                                   "/v1/asks/" + cloud::encode_path_segment(id), signed_in->key));
}

std::expected<Json, std::string> ask_request(std::string_view id) {
  auto signed_in = cloud::require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud::cloud_request(signed_in->env.lines,
                                       "/v1/asks/" + cloud::encode_path_segment(id) + "/withdraw",
                                       signed_in->key, Json::object()));
}

}  // namespace pelko::approvals
