#pragma once
// Whether the checked-out branch of a folder is on origin, how far ahead it is, and the link for
// a new merge request (or why the branch is not pushed from a thread); and the push itself. Only
// local git data is read: nothing here fetches.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::git {

// clang-format off
inline constexpr const char* kNoOriginToPush = "This folder has no remote called origin to push to.";
inline constexpr const char* kNoBranchToPush = "This folder has no branch to push.";
// clang-format on

struct PublishState {
  std::string branch;  // "HEAD" when detached, empty when git cannot tell
  bool remote = false;
  bool pushed = false;
  std::int64_t ahead = 0;
  std::optional<std::string> merge_request_url;
  std::optional<std::string> refused;
  std::optional<std::string> target;  // origin's default branch, without "origin/"
};
PELKO_JSON_WRITER(PublishState, branch, remote, pushed, ahead, merge_request_url, refused, target)

OJson publish_state_json(const PublishState& state);

// The text of a branch that is not pushed from a thread.
std::string refusal_text(std::string_view branch);

// The host's page for a new merge request of `branch`, none when the address gives no host and
// repository path.
std::optional<std::string> merge_request_url(std::string_view origin_address,
                                             std::string_view branch);

// Never fails: a git failure gives the default value of the field it feeds.
PublishState branch_publish_state(std::string_view folder);

// Pushes the branch to origin (setting its upstream, never forcing) and answers the state after.
std::expected<PublishState, std::string> push_thread_branch(std::string_view folder);

}  // namespace pelko::git
