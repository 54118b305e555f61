/*
 * Builds the exact request target a client must send and registers a reply for it on the FakeCloud
 * held in server_. Where the target has a query, its parameters must arrive in the order written
 * here, or the route does not match.
 */
#include "fakes/fake_gitlab.h"

#include <cctype>

namespace pelko::testing {

std::string FakeGitLab::encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so a byte above 0x7F is a valid argument to isalnum and c >> 4 stays within kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: '/' is 0x2F, so "group/app" becomes "group%2Fapp", a single path segment.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void FakeGitLab::open_merge_requests(std::string_view project, std::string_view branch,
                                     Reply reply) {
  server_.on("GET",
             "/api/v4/projects/" + encode(project) +
                 "/merge_requests?state=opened&source_branch=" + encode(branch),
             std::move(reply));
}

void FakeGitLab::merge_request(std::string_view project, std::int64_t iid, Reply reply) {
  // With no "?" in the route, a query on the request does not affect the match.
  server_.on("GET",
             "/api/v4/projects/" + encode(project) + "/merge_requests/" + std::to_string(iid),
             std::move(reply));
}

void FakeGitLab::merged_merge_requests(std::string_view project, std::string_view since,
                                       Reply reply) {
  server_.on("GET",
             "/api/v4/projects/" + encode(project) +
                 "/merge_requests?state=merged&updated_after=" + encode(since) + "&per_page=100",
             std::move(reply));
}

}  // namespace pelko::testing
