#pragma once
// The account as the env file holds it: signed in while PELKO_LICENSE_KEY is non-empty. Nothing
// about the sign-in is kept in memory; every call reads the file anew.
#include <expected>
#include <string>
#include <string_view>

#include "pelko/env_file.h"

namespace pelko::cloud {

inline constexpr const char* kNoCloneToken = "Pelko gave no token to clone this repository.";

// The file as loaded and the account key, so one operation reads the file once and uses the same
// address, certificate and key for its request.
struct SignedIn {
  EnvFile env;
  std::string key;
};

// "Sign in to Pelko first." when the file holds no key (a missing file holds none).
std::expected<SignedIn, std::string> require_sign_in();

// Removes every PELKO_LICENSE_KEY and PELKO_DESKTOP_MCP_TOKEN line and writes the file back; all
// other lines stay in their order. The error is the write's text.
std::expected<void, std::string> pelko_logout();

// A short-lived token with which git may clone the repositories of `project` (its path on the
// code host). Blocks for one request.
std::expected<std::string, std::string> clone_credentials(std::string_view project);

// ASCII letters, digits, "-", "." and "_" stay; every other byte becomes "%XX" (upper case).
std::string encode_path_segment(std::string_view text);

}  // namespace pelko::cloud
