/*
 * Runs source_gitlab against a fake cloud and a fake GitLab and checks both the list it builds and
 * the HTTP requests it sends. The workspace layout turns a project key into repositories, the
 * cloud gives a clone token for each, and GitLab is asked with that token for merged requests. A
 * repository that fails becomes a line in errors, while a failed call means that no repository
 * could be tried. Each test must set up its fake answers before it makes the call. The last test
 * needs no server and calls the reader and the sort directly.
 */
#include "sources/merged_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_gitlab.h"

namespace pelko::sources {
namespace {

using namespace std::chrono_literals;
using testing::CloudEnv;
using testing::FakeCloud;
using testing::FakeGitLab;
using testing::Reply;
using testing::ScopedEnv;

// The same string goes to the fake and to the call; GitLab must receive it as updated_after with
// its colons percent-encoded.
constexpr const char* kSince = "2024-01-01T00:00:00.000Z";

Json repo(const std::string& path, const std::string& clone_url) {
  return {{"kind", "repository"}, {"path", path}, {"cloneUrl", clone_url}};
}

// The key "web" stands in two workspaces with "other" between them, so reading "web" has to gather
// from both and leave x/y out. Without a second argument the later "web" is empty and adds
// nothing.
Json layout(Json first_repositories, Json second_repositories = Json::array()) {
  Json web{{"key", "web"}, {"repositories", std::move(first_repositories)}};
  Json other{{"key", "other"}, {"repositories", Json::array({repo("x/y", "https://g/x/y")})}};
  Json again{{"key", "web"}, {"repositories", std::move(second_repositories)}};
  return Json::array({Json{{"slug", "acme"}, {"projects", Json::array({web, other})}},
                      Json{{"slug", "beta"}, {"projects", Json::array({again})}}});
}

Json merged(std::int64_t iid, const std::string& at, const std::string& title = "t") {
  return {{"iid", iid},
          {"title", title},
          {"author", {{"name", "Ann"}, {"username", "ann"}}},
          {"merged_at", at},
          {"web_url", "https://g/mr/" + std::to_string(iid)}};
}

// The slashes of the project path are encoded, so "group/lib" travels as "group%2Flib" inside the
// query.
std::string credentials_path(const std::string& project) {
  return "/v1/credentials?purpose=clone&project=" + FakeGitLab::encode(project);
}

class MergedRequests : public ::testing::Test {
 protected:
  void serve_layout(const Json& value) {
    cloud.on("GET", "/v1/workspaces/layout", Reply::json(value));
  }
  void token_for(const std::string& project, const std::string& token) {
    cloud.on("GET", credentials_path(project),
             Reply::json({{"gitlab", {{"access_token", token}}}}));
  }
  // Uses EXPECT because ASSERT cannot return from a function with a value. On failure the empty
  // string makes the caller's comparison fail too, instead of reading a result that is not there.
  std::string run(std::string_view project = "web") {
    auto list = source_gitlab(project, kSince, 2s);
    EXPECT_TRUE(list) << list.error();
    return list ? merge_request_list_json(*list) : std::string();
  }

  // Order matters here: env is built from cloud and api from gitlab's address, and destruction
  // runs the other way round.
  FakeCloud cloud;
  CloudEnv env{cloud, {"PELKO_LICENSE_KEY=key-1"}};
  FakeGitLab gitlab;
  // The added slashes must vanish from the request, whose expected target starts with a single
  // "/api/v4/projects/".
  ScopedEnv api{"PELKO_DESKTOP_GITLAB_API", gitlab.api_base() + "//"};
};

TEST_F(MergedRequests, AsksEachRepositoryWithEncodedPathsAndSortsNewestFirstStably) {
  serve_layout(layout(Json::array({repo("group/sub/app", "https://g/group/sub/app.git"),
                                   repo("group/lib", "git@g:group/lib.git")}),
                      Json::array({repo("team/tool", "https://g/team/tool")})));
  token_for("group/sub/app", "tok-a");
  token_for("group/lib", "tok-b");
  token_for("team/tool", "tok-c");
  // Only the first two can be read. A null merged_at, an iid in quotes and a fractional iid each
  // drop their entry without adding an error line.
  gitlab.merged_merge_requests(
      "group/sub/app", kSince,
      Reply::json(Json::array({merged(1, "2024-02-01T10:00:00Z", "first"),
                               merged(2, "2024-03-01T10:00:00Z", "second"),
                               {{"iid", 3}, {"merged_at", nullptr}},
                               {{"iid", "4"}, {"merged_at", "2024-05-01"}},
                               {{"iid", 1.5}, {"merged_at", "2024-05-01"}}})));
  gitlab.merged_merge_requests(
      "group/lib", kSince, Reply::json(Json::array({merged(9, "2024-02-01T10:00:00Z", "same")})));
  // Missing titles and links become empty strings. An empty name is kept as the author, while a
  // missing name falls back to the username.
  gitlab.merged_merge_requests(
      "team/tool", kSince,
      Reply::json(Json::array(
          {{{"iid", 5},
            {"merged_at", "2024-02-01T10:00:00Z"},
            {"author", {{"name", ""}, {"username", "u"}}}},
           {{"iid", 6}, {"merged_at", "2024-02-01T10:00:00"}, {"author", {{"username", "u"}}}}})));

  // March comes first. Requests 1, 9 and 5 share one time and keep the order of their
  // repositories; 6 lacks the final Z, which makes its time a prefix of theirs and therefore
  // older.
  EXPECT_EQ(
      run(),
      R"({"requests":[)"
      R"({"repo":"group/sub/app","iid":2,"title":"second","author":"Ann","merged_at":"2024-03-01T10:00:00Z","web_url":"https://g/mr/2"},)"
      R"({"repo":"group/sub/app","iid":1,"title":"first","author":"Ann","merged_at":"2024-02-01T10:00:00Z","web_url":"https://g/mr/1"},)"
      R"({"repo":"group/lib","iid":9,"title":"same","author":"Ann","merged_at":"2024-02-01T10:00:00Z","web_url":"https://g/mr/9"},)"
      R"({"repo":"team/tool","iid":5,"title":"","author":"","merged_at":"2024-02-01T10:00:00Z","web_url":""},)"
      R"({"repo":"team/tool","iid":6,"title":"","author":"u","merged_at":"2024-02-01T10:00:00","web_url":""}],)"
      R"("errors":[]})");

  // One request per repository, in layout order, each with the token of its own project.
  auto sent = gitlab.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target,
            "/api/v4/projects/group%2Fsub%2Fapp/merge_requests?state=merged&updated_after="
            "2024-01-01T00%3A00%3A00.000Z&per_page=100");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(sent[1].target.substr(0, 36), "/api/v4/projects/group%2Flib/merge_r");
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer tok-c");
}

TEST_F(MergedRequests, EachRepositorysFailureIsOneLineAndTheOthersStillCount) {
  // Hides the address that the fixture's api member has set, for this test only.
  ScopedEnv no_override{"PELKO_DESKTOP_GITLAB_API", std::nullopt};
  // Without the override only https addresses have a base; these all fail before GitLab.
  serve_layout(layout(Json::array({repo("a/ssh", "git@gitlab.test:a/ssh.git"),
                                   repo("a/user", "https://me@gitlab.test/a/user.git"),
                                   repo("a/plain", "http://gitlab.test/a/plain.git")})));
  // No token is set up, so the text shows that the address stops each one: the ssh form, a user
  // name before the host, and plain http.
  EXPECT_EQ(run(), R"({"requests":[],"errors":["a/ssh: not a GitLab address",)"
                   R"("a/user: not a GitLab address","a/plain: not a GitLab address"]})");
}

TEST_F(MergedRequests, RefusalsUnreachableHostsAndAnswersThatAreNoList) {
  serve_layout(layout(
      Json::array({repo("a/denied", "https://g/a/denied"), repo("a/notoken", "https://g/a/notoken"),
                   repo("a/object", "https://g/a/object"), repo("a/html", "https://g/a/html"),
                   repo("a/good", "https://g/a/good")})));
  token_for("a/denied", "t");
  // This one fails at the cloud, before GitLab. Its line must not show the cloud's status, unlike
  // a refusal by GitLab itself, which names 401.
  cloud.on("GET", credentials_path("a/notoken"), Reply::error(403, "forbidden", "No access here."));
  token_for("a/object", "t");
  token_for("a/html", "t");
  token_for("a/good", "t");
  gitlab.merged_merge_requests("a/denied", kSince, Reply::error(401, "unauthorized", "no"));
  gitlab.merged_merge_requests("a/object", kSince, Reply::json({{"message", "moved"}}));
  gitlab.merged_merge_requests("a/html", kSince, Reply::text("<html></html>", 200, "text/html"));
  gitlab.merged_merge_requests("a/good", kSince,
                               Reply::json(Json::array({merged(3, "2024-04-04T00:00:00Z")})));
  auto list = source_gitlab("web", kSince, 2s);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->requests.size(), 1u);
  EXPECT_EQ(list->requests[0].repo, "a/good");
  ASSERT_EQ(list->errors.size(), 4u);
  EXPECT_EQ(list->errors[0], "a/denied: GitLab answered 401");
  EXPECT_TRUE(list->errors[1].starts_with("a/notoken: ")) << list->errors[1];
  EXPECT_EQ(list->errors[1].find("403"), std::string::npos) << list->errors[1];
  EXPECT_EQ(list->errors[2], "a/object: GitLab sent no list");
  // A page that is not JSON at all is no list either; it never reads as no merge requests.
  EXPECT_EQ(list->errors[3], "a/html: GitLab sent no list");

  // Replaces the address a second time; the tokens set up above still apply.
  ScopedEnv dead{"PELKO_DESKTOP_GITLAB_API",
                 "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/v4"};
  auto unreachable = source_gitlab("web", kSince, 2s);
  ASSERT_TRUE(unreachable);
  // Even a/good is an error line now, yet the call itself succeeds with no requests.
  ASSERT_EQ(unreachable->errors.size(), 5u);
  EXPECT_TRUE(unreachable->errors[0].starts_with("a/denied: GitLab could not be reached ("))
      << unreachable->errors[0];
  EXPECT_TRUE(unreachable->errors[0].ends_with(")"));
}

TEST_F(MergedRequests, AProjectWithoutRepositoriesAndASignedOutCloudFailTheCall) {
  // A repository without a clone address does not count. "missing" has no project at all, and
  // "WEB" shows that keys are compared with their case.
  serve_layout(layout(Json::array({Json{{"path", "no/clone"}}})));
  for (const char* project : {"web", "missing", "WEB"}) {
    auto list = source_gitlab(project, kSince, 2s);
    ASSERT_FALSE(list) << project;
    EXPECT_EQ(list.error(), "This Pelko project has no repository to read.");
  }
  // Leaves only the cloud's address, without the licence key, so this has to come after the
  // signed-in calls.
  env.write_lines({"PELKO_CLOUD_URL=" + cloud.base_url()});
  auto signed_out = source_gitlab("web", kSince, 2s);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Sign in to Pelko first.");
  EXPECT_TRUE(gitlab.requests().empty());
}

TEST(MergeRequestReading, SortComparesBytesAndAPrefixIsSmaller) {
  // The fields are filled by position, with merged_at fifth. "2025" wins at its fourth byte,
  // "2024-01-01T" beats its own prefix, and the equal 1 and 3 stay in order, which gives 4, 2, 1,
  // 3.
  std::vector<MergeRequest> requests = {{"r", 1, "", "", "2024-01-01", ""},
                                        {"r", 2, "", "", "2024-01-01T", ""},
                                        {"r", 3, "", "", "2024-01-01", ""},
                                        {"r", 4, "", "", "2025", ""}};
  sort_merge_requests(requests);
  std::vector<std::int64_t> order;
  for (const auto& r : requests) order.push_back(r.iid);
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 2, 1, 3}));
  // This iid is one above the largest signed 64-bit value and must be refused, not wrapped to a
  // negative number. A negative iid is accepted, and so is any text as merged_at.
  EXPECT_FALSE(
      read_merge_request(Json::parse(R"({"iid":9223372036854775808,"merged_at":"x"})"), "r"));
  EXPECT_TRUE(read_merge_request(Json::parse(R"({"iid":-1,"merged_at":"x"})"), "r"));
  EXPECT_FALSE(read_merge_request(Json::array({1}), "r"));
}

}  // namespace
}  // namespace pelko::sources
