#pragma once
// Finds the open merge request of a branch on its GitLab host with a clone token from the cloud.
// The origin must be on the host that the cloud's layout names for the repository, else nothing
// is asked; the token then goes to that host's API (or to the base that PELKO_DESKTOP_GITLAB_API
// sets), and redirects are not followed, so it never reaches another host. Blocks on the cloud
// and the code host: call it from the blocking pool.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "git/merge_request.h"

namespace pelko::sources {

inline constexpr std::chrono::seconds kGitLabTimeout{15};

// The lower-cased host name (no user, no port) of a repository address in any of git's forms.
std::string code_host_of(std::string_view address);

// None for every obstacle (no repository path, no branch, no API address, a host the cloud does
// not name, no token, a failed or empty answer). The error is the HTTP client's text when it
// cannot be built.
std::expected<std::optional<git::ThreadMergeRequest>, std::string> find_merge_request(
    std::string_view branch, std::string_view origin);

}  // namespace pelko::sources
