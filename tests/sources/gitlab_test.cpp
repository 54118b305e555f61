/*
 * Checks the small functions behind a merge request lookup, without any network. They turn a
 * repository's origin into an HTTPS form, a host name and a GitLab API address, build the request
 * with its token, and read the answer into a summary that is written out as JSON. Most tests are
 * tables of inputs and expected results, where nullopt stands for a refusal or for nothing found.
 */
#include "sources/gitlab.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/cloud_env.h"
#include "git/merge_request.h"
#include "sources/merge_request.h"

namespace {

using pelko::testing::ScopedEnv;
using namespace pelko;

TEST(GitLabApiBase, FollowsTheAddressOrTheOverride) {
  // In override_value nullopt means that the variable is unset, which differs from an empty
  // string. In base it means that there is no address a request may go to.
  struct Case {
    std::optional<std::string> override_value;
    std::string address;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {std::nullopt, "https://gitlab.test/group/app.git", "https://gitlab.test/api/v4"},
      {std::nullopt, "https://gitlab.test:8443/group/app", "https://gitlab.test:8443/api/v4"},
      {std::nullopt, "https://me@gitlab.test/group/app.git", std::nullopt},
      {std::nullopt, "https:///group/app", std::nullopt},
      {std::nullopt, "http://gitlab.test/group/app", std::nullopt},
      {std::nullopt, "git@gitlab.test:group/app.git", std::nullopt},
      {"", "https://gitlab.test/a/b", "https://gitlab.test/api/v4"},
      {"https://git.corp/api/v4//", "git@elsewhere:a/b", "https://git.corp/api/v4"},
      {"https://git.corp/api/v4", "https://me@gitlab.test/a/b", "https://git.corp/api/v4"},
      {"http://127.0.0.1:9/api/v4/", "https://gitlab.test/a/b", "http://127.0.0.1:9/api/v4"},
      {"http://localhost:9/api/v4", "https://gitlab.test/a/b", "http://localhost:9/api/v4"},
      // A token never travels in the clear to a host beyond this machine.
      {"http://git.corp/api/v4", "https://gitlab.test/a/b", std::nullopt},
      {"ftp://127.0.0.1/api/v4", "https://gitlab.test/a/b", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env("PELKO_DESKTOP_GITLAB_API", c.override_value);
    EXPECT_EQ(sources::gitlab_api_base(c.address), c.base)
        << c.address << " with " << c.override_value.value_or("(unset)");
  }
}

TEST(GitLabRequest, CarriesOneBearerHeader) {
  // Adding a token twice must replace the first one. Two Authorization headers would leave it to
  // the server which of them counts.
  auto request = sources::with_bearer(
      sources::with_bearer(sources::gitlab_get("https://gitlab.test/api/v4/x"), "old"), "tok");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "https://gitlab.test/api/v4/x");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].name, "Authorization");
  EXPECT_EQ(request.headers[0].value, "Bearer tok");
}

TEST(GitLabResponse, IsReadAsJson) {
  http::Response ok;
  ok.body = R"([{"iid":1}])";
  ASSERT_TRUE(sources::response_json(ok));
  EXPECT_EQ((*sources::response_json(ok))[0]["iid"], 1);
  http::Response html;
  html.body = "<html>";
  EXPECT_FALSE(sources::response_json(html));
}

TEST(OriginAddress, BecomesAnHttpsAddressOfItsHost) {
  struct Case {
    std::string origin;
    std::string https;
    std::string host;
  };
  const Case cases[] = {
      {"https://gitlab.test/g/app.git", "https://gitlab.test/g/app.git", "gitlab.test"},
      {"https://me:pw@GitLab.Test:8443/g/app", "https://me:pw@GitLab.Test:8443/g/app",
       "gitlab.test"},
      {"git@gitlab.test:g/sub/app.git", "https://gitlab.test/g/sub/app.git", "gitlab.test"},
      {"ssh://git@gitlab.test/g/app.git", "https://gitlab.test/g/app.git", "gitlab.test"},
      {"ssh://git@gitlab.test:2222/g/app.git", "https://gitlab.test/2222/g/app.git", "gitlab.test"},
      {"gitlab.test/g/app", "https://gitlab.test/g/app", "gitlab.test"},
      // Without a user name the scheme's name ends up as the host.
      {"http://gitlab.test/g/app", "https://http///gitlab.test/g/app", "http"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git::https_form_of_origin(c.origin), c.https) << c.origin;
    EXPECT_EQ(sources::code_host_of(c.origin), c.host) << c.origin;
  }
  // One colon alone is replaced, since a path may hold more of them; text without a colon comes
  // back unchanged.
  EXPECT_EQ(git::replace_first_colon("a:b:c"), "a/b:c");
  EXPECT_EQ(git::replace_first_colon("abc"), "abc");
}

TEST(MergeRequestSummary, NeedsAnIntegerIidInTheFirstElement) {
  struct Case {
    std::string body;
    std::optional<std::pair<std::int64_t, std::string>> summary;
  };
  // Just the first element counts, and its iid must be an integer that fits 64 signed bits:
  // 9223372036854775807 is taken, one more gives nothing instead of wrapping round. A web_url that
  // is absent or not a string becomes "" and does not lose the merge request.
  const Case cases[] = {
      {R"([{"iid":7,"web_url":"u7"},{"iid":8,"web_url":"u8"}])", std::pair{7, "u7"}},
      {R"([{"iid":7}])", std::pair{7, ""}},
      {R"([{"iid":7,"web_url":5}])", std::pair{7, ""}},
      {R"([{"iid":-3,"web_url":"u"}])", std::pair{-3, "u"}},
      {R"([{"iid":9223372036854775807}])", std::pair{INT64_MAX, ""}},
      {R"([{"iid":9223372036854775808}])", std::nullopt},
      {R"([{"iid":7.5}])", std::nullopt},
      {R"([{"iid":"7"}])", std::nullopt},
      {R"([{"web_url":"u"}])", std::nullopt},
      {R"([7])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"iid":7})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git::read_merge_request_summary(Json::parse(c.body)), c.summary) << c.body;
  }
}

TEST(MergeRequestJson, KeepsItsKeyOrder) {
  EXPECT_EQ(dump(git::merge_request_json({12, "https://g/mr/12", "running"})),
            R"({"iid":12,"url":"https://g/mr/12","pipeline":"running"})");
  // An unknown pipeline is written as null and its key stays, so a reader of the JSON finds the
  // same three keys in both cases.
  EXPECT_EQ(dump(git::merge_request_json({12, "", std::nullopt})),
            R"({"iid":12,"url":"","pipeline":null})");
}

}  // namespace
