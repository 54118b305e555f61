/*
 * Works out where GitLab's API answers for a repository, and builds and reads the requests sent
 * there. Callers append a path to the base, wrap gitlab_get in with_bearer, send the request
 * themselves and pass the response to response_json.
 */
#include "sources/gitlab.h"

#include <cstdlib>

namespace pelko::sources {

std::optional<std::string> https_host_part(std::string_view address) {
  constexpr std::string_view kHttps = "https://";
  if (!address.starts_with(kHttps)) return std::nullopt;
  std::string_view rest = address.substr(kHttps.size());
  return std::string(rest.substr(0, rest.find('/')));
}

std::optional<std::string> gitlab_api_base(std::string_view repository_address) {
  if (const char* set = std::getenv("PELKO_DESKTOP_GITLAB_API"); set && *set) {
    std::string base = set;
    while (base.ends_with('/')) base.pop_back();
    bool loopback_http = base.starts_with("http://") && http::is_loopback_url(base);
    // An unacceptable override gives none and does not fall back to the repository's host.
    if (!base.starts_with("https://") && !loopback_http) return std::nullopt;
    return base;
  }
  auto host = https_host_part(repository_address);
  if (!host || host->empty() || host->find('@') != std::string::npos) return std::nullopt;
  return "https://" + *host + "/api/v4";
}

http::Request gitlab_get(std::string url) {
  http::Request request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

http::Request with_bearer(http::Request request, std::string_view token) {
  // An earlier Authorization header of this exact spelling is dropped, so a second call replaces
  // the token instead of adding another.
  std::erase_if(request.headers, [](const http::Header& h) { return h.name == "Authorization"; });
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  return request;
}

std::expected<Json, std::string> response_json(const http::Response& response) {
  return parse_json(response.body);
}

}  // namespace pelko::sources
