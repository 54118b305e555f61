/*
 * Gathers merged merge requests from a project's GitLab repositories into one sorted list.
 * source_gitlab reads the cloud's layout, picks the project's repositories and runs
 * read_repository on them in turn with one shared HTTP client. Each run appends to the same
 * MergeRequestList, either requests or one error line. The whole call fails only when the layout
 * cannot be read, no repository is found or the client cannot be built.
 */
#include "sources/merged_requests.h"

#include <fmt/format.h>

#include <algorithm>

#include "pelko/account.h"
#include "platform/http.h"
#include "platform/json_record.h"
#include "sources/gitlab.h"
#include "workspaces/layout.h"

namespace pelko::sources {

namespace {

// A missing key, a null and a value of another type all give the empty text, so callers cannot
// tell them apart.
std::string text_or_empty(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// One repository's merged requests appended to `list`, or its line in `errors`.
void read_repository(const http::Client& client, std::string_view path, std::string_view clone_url,
                     std::string_view since, MergeRequestList& list) {
  auto base = gitlab_api_base(clone_url);
  if (!base) {
    list.errors.push_back(fmt::format("{}: not a GitLab address", path));
    return;
  }
  // The token is fetched for each repository by its path, so a refusal costs only that repository
  // its results.
  auto token = cloud::clone_credentials(path);
  if (!token) {
    list.errors.push_back(fmt::format("{}: {}", path, token.error()));
    return;
  }
  // `since` is percent-encoded because a time may hold "+", which a server can read as a space in
  // a query. One page of at most 100 requests is read.
  auto url =
      fmt::format("{}/projects/{}/merge_requests?state=merged&updated_after={}&per_page=100", *base,
                  cloud::encode_path_segment(path), cloud::encode_path_segment(since));
  auto answer = client.send(with_bearer(gitlab_get(std::move(url)), *token));
  if (!answer) {
    list.errors.push_back(
        fmt::format("{}: GitLab could not be reached ({})", path, answer.error().message));
    return;
  }
  if (answer->status < 200 || answer->status > 299) {
    list.errors.push_back(fmt::format("{}: GitLab answered {}", path, answer->status));
    return;
  }
  auto json = response_json(*answer);
  // A 200 that is no list (other JSON, or no JSON at all, such as a sign-in page) is no answer to
  // this request: say so rather than count none.
  if (!json || !json->is_array()) {
    list.errors.push_back(fmt::format("{}: GitLab sent no list", path));
    return;
  }
  for (const auto& element : *json) {
    // Elements that read_merge_request turns down are skipped without a line in `errors`.
    if (auto request = read_merge_request(element, path))
      list.requests.push_back(std::move(*request));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> project_repositories(const Json& layout,
                                                                      std::string_view project) {
  return workspaces::project_repository_paths(layout, project);
}

std::optional<MergeRequest> read_merge_request(const Json& element, std::string_view repo) {
  if (!element.is_object()) return std::nullopt;
  auto iid = element.find("iid");
  if (iid == element.end() || !iid->is_number_integer()) return std::nullopt;
  // An unsigned number also passes is_number_integer, and one above INT64_MAX would turn negative
  // in the signed field: 9223372036854775807 is kept, 9223372036854775808 is turned down.
  if (iid->is_number_unsigned() &&
      iid->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  MergeRequest request;
  request.repo = std::string(repo);
  request.iid = iid->get<std::int64_t>();
  request.title = text_or_empty(element, "title");
  // The display name wins, even when it is an empty text; "username" is used only when "name" is
  // missing or not a text. Without an author object the field stays empty.
  if (auto author = element.find("author"); author != element.end() && author->is_object()) {
    auto name = author->find("name");
    if (name != author->end() && name->is_string()) {
      request.author = name->get<std::string>();
    } else {
      request.author = text_or_empty(*author, "username");
    }
  }
  request.merged_at = text_or_empty(element, "merged_at");
  request.web_url = text_or_empty(element, "web_url");
  // A null "merged_at" has become empty by now, so it is turned down like a missing one.
  if (request.merged_at.empty()) return std::nullopt;
  return request;
}

void sort_merge_requests(std::vector<MergeRequest>& requests) {
  std::stable_sort(requests.begin(), requests.end(),
                   [](const MergeRequest& a, const MergeRequest& b) {
                     // The comparison must stay strict: stable_sort requires that equal elements
                     // compare false both ways. Byte order matches time order only while the texts
                     // share one format and one offset.
                     return std::string_view(a.merged_at) > std::string_view(b.merged_at);
                   });
}

// A field added to either struct reaches the JSON only once it is named here as well.
PELKO_JSON_WRITER(MergeRequest, repo, iid, title, author, merged_at, web_url)
PELKO_JSON_WRITER(MergeRequestList, requests, errors)

std::string merge_request_list_json(const MergeRequestList& list) {
  return dump(OJson(list));
}

std::expected<MergeRequestList, std::string> source_gitlab(std::string_view project,
                                                           std::string_view since,
                                                           std::chrono::milliseconds timeout) {
  auto layout = workspaces::workspace_layout();
  if (!layout) return std::unexpected(layout.error());
  auto repositories = project_repositories(*layout, project);
  if (repositories.empty()) return std::unexpected(std::string(kNoRepositoryToRead));

  http::ClientOptions options;
  options.timeout = timeout;
  // With redirects off, a 3xx answer reaches the status check in read_repository and becomes an
  // error line such as "GitLab answered 302".
  options.follow_redirects = false;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(client.error());

  MergeRequestList list;
  for (const auto& [path, clone_url] : repositories) {
    read_repository(*client, path, clone_url, since, list);
  }
  // Requests were appended in repository order, so those with equal times stay in that order.
  sort_merge_requests(list.requests);
  return list;
}

}  // namespace pelko::sources
