/*
 * Exercises reading the account key from the env file, signing out by rewriting that file, and
 * fetching a clone token with the key. The env file is the shared state: signing out edits it and
 * later calls read it again, so the change takes effect at once. A fake cloud records requests,
 * which shows both what is sent and that nothing is sent once signed out. The last test pins the
 * percent-encoding of single values.
 */
#include "pelko/account.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::cloud {
namespace {

using pelko::testing::closed_port;
using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::Reply;

// Registered without a query, yet it also answers requests that carry
// `?purpose=clone&project=...`.
constexpr const char* kCredentials = "/v1/credentials";

TEST(RequireSignIn, NeedsANonEmptyKey) {
  FakeCloud cloud;
  struct Case {
    std::vector<std::string> lines;
    std::string key;  // empty: refused
  };
  // Surrounding blanks and double quotes are dropped before the key is tested for emptiness, and a
  // commented line does not count. With two key lines the first wins, so the last case gives
  // `k-1`.
  const Case cases[] = {
      {{}, ""},
      {{"PELKO_LICENSE_KEY="}, ""},
      {{"PELKO_LICENSE_KEY=  \"\"  "}, ""},
      {{"# PELKO_LICENSE_KEY=k"}, ""},
      {{"PELKO_LICENSE_KEY= \"k-1\" ", "PELKO_LICENSE_KEY=k-2"}, "k-1"},
  };
  for (const auto& c : cases) {
    CloudEnv env(cloud, c.lines);
    auto got = require_sign_in();
    if (c.key.empty()) {
      ASSERT_FALSE(got) << c.lines.size();
      EXPECT_EQ(got.error(), "Sign in to Pelko first.");
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->key, c.key);
      EXPECT_EQ(got->env.path, env.env_file());
      // CloudEnv puts the address line ahead of the case's own lines, and the parsed file keeps
      // that order.
      EXPECT_EQ(got->env.lines.front(), "PELKO_CLOUD_URL=" + cloud.base_url());
    }
  }
}

TEST(RequireSignIn, MissingFileIsSignedOut) {
  CloudEnv env("http://127.0.0.1:1");
  std::filesystem::remove(env.env_file());
  auto got = require_sign_in();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kSignInFirst);
}

TEST(PelkoLogout, RemovesOnlyTheKeyAndTheDesktopToken) {
  // Both key lines must go, or the second would become the first and leave the user signed in. The
  // hand-set token, the comment, the line without `=` and the blank line all survive in place.
  CloudEnv env("http://c.example",
               {"# a comment", "PELKO_LICENSE_KEY=one", "PELKO_MCP_TOKEN=hand", "no key here",
                "PELKO_DESKTOP_MCP_TOKEN=t", "PELKO_LICENSE_KEY=two", "PELKO_CA_FILE=/ca.pem", ""});
  ASSERT_TRUE(pelko_logout());
  EXPECT_EQ(env.content(),
            "PELKO_CLOUD_URL=http://c.example\n# a comment\nPELKO_MCP_TOKEN=hand\nno key here\n"
            "PELKO_CA_FILE=/ca.pem\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(env.env_file().c_str(), &st), 0);
  // The mask keeps the permission bits: the rewritten file can be read and written by its owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(require_sign_in().error(), kSignInFirst);
}

TEST(PelkoLogout, WithoutAFileWritesOneAndCanRepeat) {
  CloudEnv env("http://c.example");
  std::filesystem::remove(env.env_file());
  ASSERT_TRUE(pelko_logout());
  ASSERT_TRUE(std::filesystem::exists(env.env_file()));
  EXPECT_EQ(env.content().find("PELKO_LICENSE_KEY"), std::string::npos);
  EXPECT_TRUE(pelko_logout());
}

TEST(PelkoLogout, AFailedWriteIsReportedAndChangesNothing) {
  CloudEnv env("http://c.example", {"PELKO_LICENSE_KEY=k"});
  const std::string before = env.content();
  // A folder where the temporary file would go makes the write fail.
  auto tmp = env.env_file();
  tmp.replace_extension("env.tmp");
  std::filesystem::create_directory(tmp);
  // A folder with something in it cannot be deleted by a plain remove, so the obstacle stays even
  // if the path is cleared first.
  std::filesystem::create_directory(tmp / "inside");
  auto done = pelko_logout();
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().empty());
  // After a failed sign-out the key is still in the file, so the user remains signed in.
  EXPECT_EQ(env.content(), before);
}

TEST(CloneCredentials, AsksWithTheKeyAndAnEncodedProject) {
  FakeCloud cloud;
  cloud.on(
      "GET", kCredentials,
      Reply::json(Json{{"gitlab", {{"access_token", "glpat-1"}, {"expires", 60}}}, {"other", 1}}));
  CloudEnv env(cloud, {"PELKO_LICENSE_KEY=acct"});
  auto got = clone_credentials("a/b c");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "glpat-1");
  auto reqs = cloud.requests("GET", kCredentials);
  ASSERT_EQ(reqs.size(), 1u);
  // The slash and the space are both escaped, the space as `%20` and not `+`.
  EXPECT_EQ(reqs[0].target, "/v1/credentials?purpose=clone&project=a%2Fb%20c");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer acct");
}

TEST(CloneCredentials, AnswersWithoutAUsableTokenAndRefusals) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // The last row is a refusal and passes on the cloud's own message. The others are answers
  // without a non-empty string at `gitlab.access_token`, down to an empty body, and share one
  // text.
  const Case cases[] = {
      {Reply::json(Json{{"gitlab", {{"access_token", ""}}}}), kNoCloneToken},
      {Reply::json(Json{{"gitlab", "glpat-1"}}), kNoCloneToken},
      {Reply::json(Json{{"gitlab", {{"access_token", 5}}}}), kNoCloneToken},
      {Reply::json(Json{{"gitlab", Json::object()}}), kNoCloneToken},
      {Reply::json(Json{{"access_token", "x"}}), kNoCloneToken},
      {Reply::json(Json::array()), kNoCloneToken},
      {Reply::text("", 200), kNoCloneToken},
      {Reply::error(403, "forbidden", "This project is not yours."), "This project is not yours."},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    cloud.on("GET", kCredentials, c.reply);
    CloudEnv env(cloud, {"PELKO_LICENSE_KEY=acct"});
    auto got = clone_credentials("g/p");
    ASSERT_FALSE(got) << c.reply.body;
    EXPECT_EQ(got.error(), c.error) << c.reply.body;
  }
}

TEST(CloneCredentials, UnreachableCloudGivesTheConnectionText) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  CloudEnv env(base, {"PELKO_LICENSE_KEY=acct"});
  auto got = clone_credentials("g/p");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base + " did not answer. Check the connection and try again.");
}

TEST(CloneCredentials, AfterSignOutNothingIsSent) {
  FakeCloud cloud;
  // A good token is on offer, so the failure below can only come from the missing key.
  cloud.on("GET", kCredentials, Reply::json(Json{{"gitlab", {{"access_token", "t"}}}}));
  CloudEnv env(cloud, {"PELKO_LICENSE_KEY=acct"});
  ASSERT_TRUE(pelko_logout());
  auto got = clone_credentials("g/p");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kSignInFirst);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(EncodePathSegment, KeepsTheUnreservedFewAndEncodesEveryOtherByte) {
  // Encoding works byte by byte with upper-case hex, so a two-byte UTF-8 character gives two
  // escapes. `~` is escaped as well, although URLs allow it bare. The explicit length in the last
  // row keeps the NUL byte, where a plain C string would end.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a-b.c_D9", "a-b.c_D9"},
      {"a/b c", "a%2Fb%20c"},
      {"~?&%+", "%7E%3F%26%25%2B"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

}  // namespace
}  // namespace pelko::cloud
