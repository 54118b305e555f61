#pragma once
// A loopback stand-in for a GitLab host's REST API under "/api/v4". Answers are scripted per
// project path and branch (or merge-request number); the fake does its own percent-encoding, so
// a route matches only a request whose target is encoded exactly as GitLab expects.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_cloud.h"

namespace pelko::testing {

class FakeGitLab {
 public:
  // "http://127.0.0.1:PORT/api/v4".
  std::string api_base() const { return server_.base_url() + "/api/v4"; }

  // The answer to the list of open merge requests of `branch` in `project`.
  void open_merge_requests(std::string_view project, std::string_view branch, Reply reply);
  // The answer to one merge request of `project`.
  void merge_request(std::string_view project, std::int64_t iid, Reply reply);
  // The answer to the first page of requests of `project` merged and updated after `since`.
  void merged_merge_requests(std::string_view project, std::string_view since, Reply reply);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }

  // Every byte but ASCII letters, digits, "-", "." and "_" as "%XX".
  static std::string encode(std::string_view text);

 private:
  FakeCloud server_;
};

}  // namespace pelko::testing
