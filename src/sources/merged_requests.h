#pragma once
// The merge requests merged since a time in every GitLab repository of one cloud project. One
// repository's failure becomes a line of `errors`; the others are still read.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace pelko::sources {

inline constexpr std::chrono::seconds kGitLabListTimeout{20};
inline constexpr const char* kNoRepositoryToRead = "This Pelko project has no repository to read.";

struct MergeRequest {
  std::string repo;
  std::int64_t iid = 0;
  std::string title;
  std::string author;
  std::string merged_at;
  std::string web_url;
};

struct MergeRequestList {
  std::vector<MergeRequest> requests;
  std::vector<std::string> errors;
};

// (path, cloneUrl) of every repository of the projects keyed `project` in any workspace of the
// layout, in layout order.
std::vector<std::pair<std::string, std::string>> project_repositories(const Json& layout,
                                                                      std::string_view project);

// One element of GitLab's list; none without an integer "iid" or a "merged_at" text.
std::optional<MergeRequest> read_merge_request(const Json& element, std::string_view repo);

// Newest "merged_at" first (texts compared byte for byte); equal ones keep their order.
void sort_merge_requests(std::vector<MergeRequest>& requests);

// {"requests":[...],"errors":[...]}, compact, keys in declared order.
std::string merge_request_list_json(const MergeRequestList& list);

// Reads the layout, then each repository's first page of merged requests, one after the other.
// Blocks on the cloud and GitLab.
std::expected<MergeRequestList, std::string> source_gitlab(
    std::string_view project, std::string_view since,
    std::chrono::milliseconds timeout = kGitLabListTimeout);

}  // namespace pelko::sources
