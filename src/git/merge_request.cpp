/*
 * Gathers what the thread view needs about a merge request. The folder's side reads branch and
 * origin through git, and the origin address can then be rewritten to https; the JSON side picks
 * the number, link and pipeline status out of already parsed values, answering none on an
 * unexpected shape. Nothing is kept between calls.
 */
#include "git/merge_request.h"

#include "git/git.h"
#include "git/push.h"
#include "platform/text.h"

namespace pelko::git {

OJson merge_request_json(const ThreadMergeRequest& request) {
  return request;
}

// The branch comes from branch_publish_state, so a detached head arrives here as "HEAD", not as an
// empty text.
std::pair<std::string, std::string> merge_request_origin_task(std::string_view folder) {
  std::string branch = branch_publish_state(folder).branch;
  // The exit status is not examined: an unset origin prints nothing.
  auto out = run_git(folder, kOriginUrl);
  std::string origin = out ? std::string(text::trim(*out)) : std::string();
  return {std::move(branch), std::move(origin)};
}

std::string replace_first_colon(std::string_view text) {
  std::string out(text);
  if (auto colon = out.find(':'); colon != std::string::npos) out[colon] = '/';
  return out;
}

std::string https_form_of_origin(std::string_view origin) {
  if (origin.starts_with("https://")) return std::string(origin);
  std::string_view rest = origin;
  if (auto at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return "https://" + replace_first_colon(rest);
}

std::optional<std::pair<std::int64_t, std::string>> read_merge_request_summary(const Json& value) {
  if (!value.is_array() || value.empty()) return std::nullopt;
  const Json& first = value.front();
  if (!first.is_object()) return std::nullopt;
  auto iid = first.find("iid");
  // Unsigned values above the signed range and fractions do not count.
  if (iid == first.end() || !iid->is_number_integer()) return std::nullopt;
  // Converting a larger unsigned value, such as 9223372036854775808, would wrap to a negative iid.
  if (iid->is_number_unsigned() &&
      iid->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  // A missing link does not void the result: the iid is answered with an empty url.
  const std::string* url = json_string_ptr(first, "web_url");
  return std::pair{iid->get<std::int64_t>(), url ? *url : std::string()};
}

std::optional<std::string> read_pipeline_status(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto pipeline = value.find("head_pipeline");
  if (pipeline == value.end() || !pipeline->is_object()) return std::nullopt;
  const std::string* status = json_string_ptr(*pipeline, "status");
  if (!status) return std::nullopt;
  return *status;
}

}  // namespace pelko::git
