/*
 * Reads and clears the sign-in kept in the env file and fetches clone tokens with it. A request
 * starts at require_sign_in, which loads the file once; the loaded lines and key then travel
 * together, so address and key come from the same reading.
 */
#include "pelko/account.h"

#include <fmt/format.h>

#include "pelko/cloud_client.h"

namespace pelko::cloud {

std::expected<SignedIn, std::string> require_sign_in() {
  SignedIn s{read_env_file(env_file_path()), {}};
  s.key = env_file_get(s.env.lines, kLicenseKey);
  if (s.key.empty()) return std::unexpected(std::string(kSignInFirst));
  return s;
}

// Both keys go in one write: the desktop token was issued for this account key, and stored_token
// would otherwise hand it to the next account that signs in.
std::expected<void, std::string> pelko_logout() {
  return update_env_file(env_file_path(), [](EnvFile& env) -> std::expected<bool, std::string> {
    env_file_remove(env.lines, kLicenseKey);
    env_file_remove(env.lines, kDesktopMcpTokenKey);
    return true;
  });
}

std::expected<std::string, std::string> clone_credentials(std::string_view project) {
  auto signed_in = require_sign_in();
  if (!signed_in) return std::unexpected(signed_in.error());
  auto answer = cloud_get(signed_in->env.lines,
                          "/v1/credentials?purpose=clone&project=" + encode_path_segment(project),
                          signed_in->key);
  if (!answer) return std::unexpected(strip_error_code(answer.error()));
  // A body that is not an object yields end() as well, so one test covers a null answer and a
  // missing "gitlab".
  auto gitlab = answer->is_object() ? answer->find("gitlab") : answer->end();
  if (gitlab == answer->end() || !gitlab->is_object()) {
    return std::unexpected(std::string(kNoCloneToken));
  }
  auto token = gitlab->find("access_token");
  if (token == gitlab->end() || !token->is_string() || token->get_ref<const std::string&>().empty())
    return std::unexpected(std::string(kNoCloneToken));
  return token->get<std::string>();
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so a byte above 127 prints as two hex digits: "é" is C3 A9 and becomes "%C3%A9". A
  // slash becomes "%2F" and does not split the path.
  for (unsigned char c : text) {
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

}  // namespace pelko::cloud
