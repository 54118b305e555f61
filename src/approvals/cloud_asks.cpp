#include "approvals/cloud_asks.h"

#include <fmt/format.h>

#include "pelko/cloud_client.h"
#include "pelko/env_file.h"
#include "workspaces/layout.h"

namespace pelko::approvals {

namespace {

struct SignedIn {
  cloud::EnvFile env;
  std::string key;
};

std::expected<SignedIn, std::string> require_sign_in() {
  SignedIn s{cloud::read_env_file(cloud::env_file_path()), {}};
  s.key = cloud::env_file_get(s.env.lines, cloud::kLicenseKey);
  if (s.key.empty()) return std::unexpected(std::string(cloud::kSignInFirst));
  return s;
}

std::expected<Json, std::string> stripped(cloud::CloudResult result) {
  if (!result) return std::unexpected(cloud::strip_error_code(result.error()));
  return std::move(*result);
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  for (unsigned char c : segment) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::expected<Json, std::string> create_cloud_ask(Json ask) {
  auto slug = workspaces::workspace_slug();
  if (!slug) return std::unexpected(slug.error());
  ask["workspace"] = *slug;
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud::cloud_request(signed_in->env.lines, "/v1/asks", signed_in->key, ask));
}

std::expected<Json, std::string> get_cloud_ask(std::string_view id) {
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud::cloud_get(signed_in->env.lines, "/v1/asks/" + encode_path_segment(id),
                                   signed_in->key));
}

std::expected<Json, std::string> ask_request(std::string_view id) {
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  return stripped(cloud::cloud_request(signed_in->env.lines,
                                       "/v1/asks/" + encode_path_segment(id) + "/withdraw",
                                       signed_in->key, Json::object()));
}

}  // namespace pelko::approvals
