/*
 * Follows a merge request lookup from a branch and an origin to the result, against a fake cloud
 * and a fake GitLab. The cloud's layout has to name the origin's host and project before the cloud
 * is asked for a token; with that token GitLab is asked for the branch's open merge requests, then
 * for the pipeline of the first. Tests change one reply or setting and look at both the result and
 * the requests that went out. A lookup that cannot be completed is expected to give no merge
 * request, not an error.
 */
#include "sources/merge_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../git/git_fixture.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_gitlab.h"
#include "git/merge_request.h"

namespace {

using namespace pelko;
using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::FakeGitLab;
using pelko::testing::Reply;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;

constexpr const char* kProject = "group/sub/app";
constexpr const char* kOrigin = "git@gitlab.test:group/sub/app.git";
// The project path is one query value here, so its slashes are encoded as %2F. The text must match
// the request exactly, as it serves both to register the reply and to count the requests.
constexpr const char* kCredentials = "/v1/credentials?purpose=clone&project=group%2Fsub%2Fapp";

// Builds a layout of one workspace, one project and one repository. The path is fixed to kProject
// and the clone address varies, so a test can change the host the cloud names without touching the
// rest.
Json layout_naming(const std::string& clone_url) {
  Json repo{{"kind", "repository"}, {"path", kProject}, {"cloneUrl", clone_url}};
  Json project{{"key", "web"}, {"name", "web"}, {"repositories", Json::array({repo})}};
  return Json::array(
      {Json{{"slug", "acme"}, {"name", "acme"}, {"projects", Json::array({project})}}});
}

// A signed-in cloud that names gitlab.test for the repository and hands out "tok-1", and a fake
// GitLab that the override points at.
class MergeRequestLookup : public ::testing::Test {
 protected:
  // These replies are the case where all goes well. A test that registers another reply for the
  // same route replaces the one given here.
  MergeRequestLookup() {
    cloud.on("GET", "/v1/workspaces/layout",
             Reply::json(layout_naming("https://gitlab.test/group/sub/app.git")));
    cloud.on("GET", kCredentials, Reply::json({{"gitlab", {{"access_token", "tok-1"}}}}));
  }

  // Separates the two ways to come back empty-handed: an error from the lookup fails the test
  // here, while "no merge request" is a success that holds nullopt. A test that expects nullopt
  // therefore also checks that no error was raised.
  std::optional<git::ThreadMergeRequest> find(const std::string& branch = "feature/x",
                                              const std::string& origin = kOrigin) {
    auto found = sources::find_merge_request(branch, origin);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  }

  // The order matters: env is built from cloud and api from gitlab, so each server has to be
  // declared before the setting that points at it. Destruction runs the other way, so the settings
  // go before the servers do.
  FakeCloud cloud;
  CloudEnv env{cloud, {"PELKO_LICENSE_KEY=key-1"}};
  FakeGitLab gitlab;
  // The slash at the end is there to be trimmed; the request targets checked below hold no doubled
  // one.
  ScopedEnv api{"PELKO_DESKTOP_GITLAB_API", gitlab.api_base() + "/"};
};

TEST_F(MergeRequestLookup, AsksForTheBranchThenForTheFirstMergeRequestsPipeline) {
  gitlab.open_merge_requests(
      kProject, "feature/x",
      Reply::json(Json::array({{{"iid", 7}, {"web_url", "https://gitlab.test/mr/7"}},
                               {{"iid", 8}, {"web_url", "https://gitlab.test/mr/8"}}})));
  // A pipeline is registered for number 7 alone. The result must come from the first element of
  // the list, not from number 8.
  gitlab.merge_request(kProject, 7,
                       Reply::json({{"iid", 7}, {"head_pipeline", {{"status", "running"}}}}));

  auto found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(dump(git::merge_request_json(*found)),
            R"({"iid":7,"url":"https://gitlab.test/mr/7","pipeline":"running"})");

  auto requests = gitlab.requests();
  ASSERT_EQ(requests.size(), 2u);
  // In the project path and in the branch name a slash is sent as %2F, since a plain one would
  // split the path: "feature/x" goes out as "feature%2Fx".
  EXPECT_EQ(requests[0].target,
            "/api/v4/projects/group%2Fsub%2Fapp/merge_requests?state=opened&source_branch="
            "feature%2Fx");
  EXPECT_EQ(requests[1].target, "/api/v4/projects/group%2Fsub%2Fapp/merge_requests/7");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  }
  // One token serves both GitLab requests. The cloud is asked with the licence key and GitLab with
  // the token, so neither secret reaches the other side.
  auto asked = cloud.requests("GET", kCredentials);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer key-1");
}

TEST_F(MergeRequestLookup, AFailedFirstAnswerMeansNoMergeRequest) {
  // The first four fail by their body: an empty list, a fractional iid, an object in place of the
  // list, and HTML. The last two have a usable body, but status 404 or 302 rules it out.
  const Reply answers[] = {
      Reply::json(Json::array()),
      Reply::json(Json::array({{{"iid", 1.5}}})),
      Reply::json({{"iid", 7}}),
      Reply::text("<html>oops</html>", 200, "text/html"),
      Reply::json(Json::array({{{"iid", 7}}}), 404),
      Reply::json(Json::array({{{"iid", 7}}}), 302),
  };
  for (const auto& answer : answers) {
    gitlab.open_merge_requests(kProject, "feature/x", answer);
    EXPECT_EQ(find(), std::nullopt) << answer.status << " " << answer.body;
  }
  // Only the first request went out each time.
  EXPECT_EQ(gitlab.requests().size(), std::size(answers));
}

TEST_F(MergeRequestLookup, AnUnreadablePipelineLeavesItNull) {
  gitlab.open_merge_requests(kProject, "feature/x", Reply::json(Json::array({{{"iid", 3}}})));
  // Once the list has given an iid, trouble with the second request costs the pipeline and nothing
  // else. The replies cover a null pipeline, a status that is not a string, a good body under
  // status 500, an array in place of the object, and text that is not JSON.
  const Reply answers[] = {
      Reply::json({{"iid", 3}, {"head_pipeline", nullptr}}),
      Reply::json({{"iid", 3}, {"head_pipeline", {{"status", 5}}}}),
      Reply::json({{"iid", 3}, {"head_pipeline", {{"status", "success"}}}}, 500),
      Reply::json(Json::array({{{"head_pipeline", {{"status", "success"}}}}})),
      Reply::text("not json"),
  };
  for (const auto& answer : answers) {
    gitlab.merge_request(kProject, 3, answer);
    auto found = find();
    ASSERT_TRUE(found) << answer.body;
    EXPECT_EQ(found->iid, 3);
    // The list entry holds no web_url, so the address is empty.
    EXPECT_EQ(found->url, "");
    EXPECT_EQ(found->pipeline, std::nullopt) << answer.body;
  }
}

TEST_F(MergeRequestLookup, NothingIsAskedForAnOriginTheCloudDoesNotName) {
  // GitLab has an answer ready, so an empty result below comes from the lookup's own checks and
  // not from an unregistered reply.
  gitlab.open_merge_requests(kProject, "feature/x", Reply::json(Json::array({{{"iid", 1}}})));
  // The host has to match as a whole: gitlab.test.evil.test starts with the right name and is
  // still refused. The right host is not enough either, as the project group/other is not in the
  // layout.
  for (const char* origin :
       {"git@evil.test:group/sub/app.git", "https://evil.test/group/sub/app.git",
        "ssh://git@gitlab.test.evil.test/group/sub/app.git", "git@gitlab.test:group/other.git",
        "git@gitlab.test:", ""}) {
    EXPECT_EQ(find("feature/x", origin), std::nullopt) << origin;
  }
  // An empty branch stops the lookup even though the origin is one the cloud names.
  EXPECT_EQ(find("", kOrigin), std::nullopt);
  {
    // Without the override the token would go to the origin's own host.
    ScopedEnv derived("PELKO_DESKTOP_GITLAB_API", std::nullopt);
    EXPECT_EQ(find("feature/x", "git@evil.test:group/sub/app.git"), std::nullopt);
  }
  // A layout that lists the repository on another host, or cannot be read, names no host.
  cloud.on("GET", "/v1/workspaces/layout",
           Reply::json(layout_naming("git@elsewhere.test:group/sub/app.git")));
  EXPECT_EQ(find(), std::nullopt);
  cloud.on("GET", "/v1/workspaces/layout", Reply::error(503, "unavailable", "Try again later."));
  EXPECT_EQ(find(), std::nullopt);
  // Checked after all the lookups above, so it covers each of them: no request reached GitLab, and
  // no token was even fetched.
  EXPECT_TRUE(gitlab.requests().empty());
  EXPECT_TRUE(cloud.requests("GET", kCredentials).empty());
}

TEST_F(MergeRequestLookup, TheLayoutsHostMatchesWhateverFormTheAddressesTake) {
  gitlab.open_merge_requests(kProject, "main", Reply::json(Json::array({{{"iid", 2}}})));
  struct Case {
    std::string clone_url;
    std::string origin;
  };
  // The hosts are compared without letter case, user name, port or form of address, and the
  // project path without the ".git" ending. The second pair differs in scheme, user, port and
  // ending, and must still find the same project.
  const Case cases[] = {
      {"git@GitLab.test:group/sub/app.git", "https://gitlab.test/group/sub/app.git"},
      {"https://oauth2@gitlab.test:8443/group/sub/app.git",
       "ssh://git@gitlab.test:22/group/sub/app"},
  };
  for (const auto& c : cases) {
    cloud.on("GET", "/v1/workspaces/layout", Reply::json(layout_naming(c.clone_url)));
    auto found = find("main", c.origin);
    ASSERT_TRUE(found) << c.clone_url << " " << c.origin;
    EXPECT_EQ(found->iid, 2);
  }
}

TEST_F(MergeRequestLookup, AnOverrideInTheClearToAnotherMachineIsRefused) {
  gitlab.open_merge_requests(kProject, "feature/x", Reply::json(Json::array({{{"iid", 1}}})));
  // This replaces the fixture's override for the rest of the test. The address is refused before
  // the credentials are asked for, as the empty request list below shows.
  ScopedEnv plain("PELKO_DESKTOP_GITLAB_API", "http://gitlab.test/api/v4");
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_TRUE(cloud.requests("GET", kCredentials).empty());
}

TEST_F(MergeRequestLookup, WithoutATokenNoRequestReachesTheHost) {
  gitlab.open_merge_requests(kProject, "feature/x", Reply::json(Json::array({{{"iid", 1}}})));
  // Three ways to end up without a token: the cloud refuses, the token is an empty string, or
  // "gitlab" is a string where an object is expected. An empty token must count as none, or a bare
  // "Bearer " would be sent.
  const Reply answers[] = {
      Reply::error(403, "forbidden", "No access to this repository."),
      Reply::json({{"gitlab", {{"access_token", ""}}}}),
      Reply::json({{"gitlab", "tok"}}),
  };
  for (const auto& answer : answers) {
    cloud.on("GET", kCredentials, answer);
    EXPECT_EQ(find(), std::nullopt) << answer.body;
  }
  // Rewriting the settings without the licence key signs the lookup out from here on, so this step
  // has to come after the cases that need a key.
  env.write_lines({"PELKO_CLOUD_URL=" + cloud.base_url()});  // signed out
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_TRUE(gitlab.requests().empty());
}

TEST_F(MergeRequestLookup, AnUnreachableHostMeansNoMergeRequest) {
  // The token is fetched as usual here, and it is the connection to GitLab that fails. find() also
  // checks that this is not passed on as an error.
  ScopedEnv closed("PELKO_DESKTOP_GITLAB_API",
                   "http://127.0.0.1:" + std::to_string(pelko::testing::closed_port()) + "/api/v4");
  EXPECT_EQ(find(), std::nullopt);
}

TEST_F(MergeRequestLookup, ReadsBranchAndOriginOfARealRepository) {
  TempFolder dir;
  pelko::testing::init_repo(dir.path(), kOrigin);
  pelko::testing::git_in(dir.path(), {"checkout", "-q", "-b", "feature/x"});
  gitlab.open_merge_requests(kProject, "feature/x",
                             Reply::json(Json::array({{{"iid", 42}, {"web_url", "u42"}}})));
  gitlab.merge_request(kProject, 42, Reply::json({{"head_pipeline", {{"status", "success"}}}}));

  // The pair comes in the order that find() takes, so what was read from the repository is passed
  // straight on to the lookup.
  auto [branch, origin] = git::merge_request_origin_task(dir.path().string());
  EXPECT_EQ(branch, "feature/x");
  EXPECT_EQ(origin, kOrigin);
  auto found = find(branch, origin);
  ASSERT_TRUE(found);
  EXPECT_EQ(dump(git::merge_request_json(*found)),
            R"({"iid":42,"url":"u42","pipeline":"success"})");

  TempFolder bare;
  pelko::testing::init_repo(bare.path());
  // A repository without an origin gives an empty string and still its branch. An empty origin is
  // among those for which the lookup asks nothing.
  auto [main_branch, no_origin] = git::merge_request_origin_task(bare.path().string());
  EXPECT_EQ(main_branch, "main");
  EXPECT_EQ(no_origin, "");
}

}  // namespace
