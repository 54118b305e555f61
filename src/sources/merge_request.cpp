/*
 * Looks up a branch's open merge request in two GETs: a list filtered by source branch, then the
 * detail of the one found, for its pipeline. The origin yields the project path, the API base and
 * the host. The token is requested only after the cloud's layout has confirmed that host.
 */
#include "sources/merge_request.h"

#include <fmt/format.h>

#include <algorithm>

#include "git/git.h"
#include "pelko/account.h"
#include "platform/http.h"
#include "platform/text.h"
#include "sources/gitlab.h"
#include "workspaces/layout.h"

namespace pelko::sources {

namespace {

// Whether the cloud's layout lists the repository with a clone address on this host.
bool cloud_names_host(std::string_view project, std::string_view host) {
  // A layout that cannot be read counts as a host not named. Both hosts go through code_host_of,
  // so user, port and letter case do not matter, while the path must match exactly.
  auto layout = workspaces::workspace_layout();
  if (!layout) return false;
  auto repositories = workspaces::parse_workspace_layout(*layout, {});
  return std::any_of(repositories.begin(), repositories.end(), [&](const auto& r) {
    return r.path == project && code_host_of(r.clone_url) == host;
  });
}

}  // namespace

std::string code_host_of(std::string_view address) {
  auto part = https_host_part(git::https_form_of_origin(address));
  if (!part) return {};
  std::string_view host = *part;
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.starts_with('[')) {
    // A bracketed IPv6 address holds colons itself, so it is cut after "]": "[::1]:8443" gives
    // "[::1]". Without a "]", npos + 1 wraps to 0 and the host is empty, which find_merge_request
    // treats as none.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return text::ascii_lowered(host);
}

std::expected<std::optional<git::ThreadMergeRequest>, std::string> find_merge_request(
    std::string_view branch, std::string_view origin) {
  auto project = git::repository_path_of_address(origin);
  if (!project || branch.empty()) return std::nullopt;
  auto base = gitlab_api_base(git::https_form_of_origin(origin));
  if (!base) return std::nullopt;
  std::string host = code_host_of(origin);
  if (host.empty() || !cloud_names_host(*project, host)) return std::nullopt;
  auto token = cloud::clone_credentials(*project);
  if (!token) return std::nullopt;

  http::ClientOptions options;
  options.timeout = kGitLabTimeout;
  options.follow_redirects = false;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(std::move(client.error()));

  std::string encoded_project = cloud::encode_path_segment(*project);
  auto list = client->send(with_bearer(
      gitlab_get(fmt::format("{}/projects/{}/merge_requests?state=opened&source_branch={}", *base,
                             encoded_project, cloud::encode_path_segment(branch))),
      *token));
  if (!list || list->status < 200 || list->status > 299) return std::nullopt;
  auto body = response_json(*list);
  // A body that is not JSON is passed on as null, so the summary reader decides for that case too.
  auto summary = git::read_merge_request_summary(body ? *body : Json(nullptr));
  if (!summary) return std::nullopt;

  git::ThreadMergeRequest found{summary->first, std::move(summary->second), std::nullopt};
  auto detail = client->send(with_bearer(gitlab_get(fmt::format("{}/projects/{}/merge_requests/{}",
                                                                *base, encoded_project, found.iid)),
                                         *token));
  // The detail is optional: if this request fails, the merge request is still returned, without a
  // pipeline status.
  if (detail && detail->status >= 200 && detail->status <= 299) {
    if (auto json = response_json(*detail)) found.pipeline = git::read_pipeline_status(*json);
  }
  return found;
}

}  // namespace pelko::sources
