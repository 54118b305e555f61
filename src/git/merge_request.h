#pragma once
// The open merge request of a folder's branch as the thread view shows it, and the local half of
// finding it: the branch, the origin address and how that address becomes an https address of
// its host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::git {

struct ThreadMergeRequest {
  std::int64_t iid = 0;
  std::string url;                      // empty when the host gives none
  std::optional<std::string> pipeline;  // the latest pipeline's status
};
PELKO_JSON_WRITER(ThreadMergeRequest, iid, url, pipeline)

OJson merge_request_json(const ThreadMergeRequest& request);

// (branch, origin address) of the folder; either is empty when git cannot tell. Blocks on git.
std::pair<std::string, std::string> merge_request_origin_task(std::string_view folder);

// The text with its first ":" replaced by "/".
std::string replace_first_colon(std::string_view text);

// An "https://" address as it is; otherwise "https://" + the part after the first "@" with its
// first ":" made "/", so "git@host:group/app.git" becomes "https://host/group/app.git".
std::string https_form_of_origin(std::string_view origin);

// (iid, web_url) of the first element of a non-empty array whose first element is an object
// with an integer `iid`; none otherwise.
std::optional<std::pair<std::int64_t, std::string>> read_merge_request_summary(const Json& value);

// The text at `head_pipeline.status`, none when the value has no such text.
std::optional<std::string> read_pipeline_status(const Json& value);

}  // namespace pelko::git
