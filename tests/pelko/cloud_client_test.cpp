/*
 * Runs the cloud client against a fake server on this machine: how the base address is read from
 * env file lines, what a request carries, and how an answer or a failure becomes a JSON value or
 * an error text. Most tests register a reply on a FakeCloud, build lines that point
 * PELKO_CLOUD_URL at it, call cloud_get or cloud_request, and then check the result together with
 * what the fake recorded. Errors made from an answer read "code: message", and strip_error_code
 * cuts off the code. The last tests repeat this over TLS with a certificate authority made for the
 * test.
 */
#include "pelko/cloud_client.h"

#include "pelko/env_file.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::cloud {
namespace {

using pelko::testing::closed_port;
using pelko::testing::FakeCloud;
using pelko::testing::Reply;
using pelko::testing::TempFolder;

// Puts the fake's address ahead of the caller's lines, so a test names only the lines it is about.
// `more` is a copy, so the insert does not touch the caller's list.
std::vector<std::string> lines_for(const FakeCloud& cloud, std::vector<std::string> more = {}) {
  more.insert(more.begin(), "PELKO_CLOUD_URL=" + cloud.base_url());
  return more;
}

TEST(CloudBaseUrl, FromTheLinesWithoutTrailingSlashes) {
  // Both slashes must go, because request paths bring their own: one left over would give
  // "//v1/asks".
  EXPECT_EQ(cloud_base_url({"PELKO_CLOUD_URL=https://c.example//"}), "https://c.example");
  // An empty value counts like a missing line, and both fall back to the default address.
  EXPECT_EQ(cloud_base_url({"PELKO_CLOUD_URL="}), kDefaultCloudUrl);
  EXPECT_EQ(cloud_base_url({}), kDefaultCloudUrl);
  EXPECT_TRUE(std::string(kDefaultCloudUrl).starts_with("https://"));
}

TEST(CloudRequest, PostsCompactJsonWithBearerAndUserAgent) {
  FakeCloud cloud;
  cloud.on("POST", "/v1/asks", Reply::json(Json{{"id", "a1"}}));
  auto got = cloud_request(lines_for(cloud), "/v1/asks", "key-1", Json{{"b", 2}, {"a", "x"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"id", "a1"}}));
  auto reqs = cloud.requests("POST", "/v1/asks");
  ASSERT_EQ(reqs.size(), 1u);
  // The keys are given as b, a and arrive as a, b without blanks, which is why whole bodies can be
  // compared as exact strings.
  EXPECT_EQ(reqs[0].body, R"({"a":"x","b":2})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer key-1");
  EXPECT_EQ(reqs[0].header("User-Agent"), "pelko-desktop/0.2.2");
}

TEST(CloudRequest, EmptyTokenSendsNoAuthorization) {
  FakeCloud cloud;
  cloud.on("POST", "/v1/device/code", Reply::json(Json::object()));
  ASSERT_TRUE(cloud_request(lines_for(cloud), "/v1/device/code", "", Json::object()));
  // No header at all is expected, not a "Bearer " with nothing behind it.
  EXPECT_FALSE(cloud.requests()[0].header("Authorization"));
}

TEST(CloudGet, AlwaysSendsTheBearerAndKeepsTheQuery) {
  FakeCloud cloud;
  cloud.on("GET", "/v1/asks?to=me&status=open", Reply::json(Json::array()));
  auto got = cloud_get(lines_for(cloud), "/v1/asks?to=me&status=open", "key-2");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::array());
  EXPECT_EQ(cloud.requests()[0].header("Authorization"), "Bearer key-2");
  EXPECT_EQ(cloud.requests()[0].method, "GET");
}

TEST(CloudResponse, SuccessBodies) {
  FakeCloud cloud;
  cloud.on("GET", "/empty", Reply::text("", 200));
  cloud.on("GET", "/text", Reply::text("plain words", 201));
  cloud.on("GET", "/null", Reply::json(nullptr));
  // A success status with an empty body, with text that is not JSON, or with a literal null gives
  // null and no error. A caller that needs a field must therefore check for it.
  for (const char* path : {"/empty", "/text", "/null"}) {
    auto got = cloud_get(lines_for(cloud), path, "k");
    ASSERT_TRUE(got) << path << ": " << got.error();
    EXPECT_TRUE(got->is_null()) << path;
  }
}

TEST(CloudResponse, ErrorForms) {
  // Brackets nested 100,000 deep could exhaust the stack of a reader that calls itself for each
  // level. A success answer like this is an error of its own, even when the brackets are never
  // closed; in a refusal it only costs the message, and the status text is used.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    Reply reply;
    const char* want;
    const char* stripped;
  };
  // A text `message` is the second half of the error and a text `error` its code. Without
  // `message` the code is used twice, "forbidden: forbidden"; without `error` the code is empty,
  // ": No access". An empty message, values that are not text, or a body that is no object fall
  // back to the status, so 502 gives "http_502: Pelko answered 502 Bad Gateway".
  const Case cases[] = {
      {Reply::error(403, "forbidden", "No access"), "forbidden: No access", "No access"},
      {Reply::json(Json{{"error", "forbidden"}}, 403), "forbidden: forbidden", "forbidden"},
      {Reply::json(Json{{"message", "No access"}}, 403), ": No access", "No access"},
      {Reply::text("<html>not json</html>", 404, "text/html"),
       "http_404: Pelko answered 404 Not Found", "Pelko answered 404 Not Found"},
      {Reply::json(Json{{"error", "denied"}, {"message", ""}}, 401),
       "http_401: Pelko answered 401 Unauthorized", "Pelko answered 401 Unauthorized"},
      {Reply::json(Json{{"error", 7}, {"message", 8}}, 502),
       "http_502: Pelko answered 502 Bad Gateway", "Pelko answered 502 Bad Gateway"},
      {Reply::json(Json::array({"error", "message"}), 500),
       "http_500: Pelko answered 500 Internal Server Error",
       "Pelko answered 500 Internal Server Error"},
      {Reply::text("", 599), "http_599: Pelko answered 599 <unknown status code>",
       "Pelko answered 599 <unknown status code>"},
      // Answers nested far deeper than any reader walks.
      {Reply::text(deep, 200), kJsonTooDeep, kJsonTooDeep},
      {Reply::text(std::string(100'000, '['), 201), kJsonTooDeep, kJsonTooDeep},
      {Reply::text(R"({"error":"e","message":"m","d":)" + deep + "}", 403),
       "http_403: Pelko answered 403 Forbidden", "Pelko answered 403 Forbidden"},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    cloud.on("GET", "/v1/x", c.reply);
    auto got = cloud_get(lines_for(cloud), "/v1/x", "k");
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error(), c.want);
    EXPECT_EQ(strip_error_code(got.error()), c.stripped);
  }
}

TEST(CloudResponse, InvalidUtf8BodyIsReadLossily) {
  FakeCloud cloud;
  // The byte ff cannot occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD, so the cloud's code
  // and message survive one bad byte.
  cloud.on("GET", "/v1/x", Reply::text("{\"error\":\"bad\",\"message\":\"caf\xff\"}", 400));
  auto got = cloud_get(lines_for(cloud), "/v1/x", "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "bad: caf\xEF\xBF\xBD");
}

TEST(StripErrorCode, AfterTheFirstSeparator) {
  // The separator is a colon with a blank, and only the first one counts, so a message may hold
  // colons itself.
  EXPECT_EQ(strip_error_code("code: message: more"), "message: more");
  EXPECT_EQ(strip_error_code("no separator"), "no separator");
  EXPECT_EQ(strip_error_code("code:no blank"), "code:no blank");
  EXPECT_EQ(strip_error_code(": lead"), "lead");
}

TEST(CloudSend, RefusedConnectionDidNotAnswer) {
  // The port has no listener, so the connection is refused. The line below ends in a slash and the
  // expected text does not: the error names the trimmed address.
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  auto got = cloud_get({"PELKO_CLOUD_URL=" + base + "/"}, "/v1/workspaces/layout", "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base + " did not answer. Check the connection and try again.");
}

TEST(CloudSend, FailureTexts) {
  const std::string base = "https://c.example";
  // Timeouts and failed connections share one sentence that names the address and drops the
  // library's wording. A failure of another kind passes its own text through.
  EXPECT_EQ(send_error_text({http::FailureKind::Timeout, false, 0, "Timeout was reached"}, base),
            "https://c.example did not answer. Check the connection and try again.");
  EXPECT_EQ(send_error_text({http::FailureKind::Connect, false, 0, "refused"}, base),
            "https://c.example did not answer. Check the connection and try again.");
  EXPECT_EQ(send_error_text({http::FailureKind::Other, false, 0, "Weird server reply"}, base),
            "Weird server reply");
}

TEST(CloudClient, UsesTheTwentySecondLimitAndTheBuiltInRoots) {
  auto client = cloud_http_client({});
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->options().timeout, std::chrono::seconds(20));
  EXPECT_EQ(client->options().user_agent, "pelko-desktop/0.2.2");
  EXPECT_EQ(client->options().roots_pem, mozilla_roots_pem());
  // The comparison above would also hold for two empty texts, so this makes sure the list has a
  // certificate in it.
  EXPECT_TRUE(http::holds_pem_certificate(mozilla_roots_pem()));
}

TEST(CloudClient, AnAnswerThatDoesNotEndIsCutAtSixteenMiB) {
  EXPECT_EQ(cloud_http_client({})->options().max_body_bytes, std::size_t{16} << 20);
  FakeCloud cloud;
  // 256 MiB of a chunked answer that announces no length.
  cloud.on("GET", "/v1/me", Reply::repeated("{\"a\":" + std::string(64 * 1024, '1'), 4096));
  // The limit must be counted while data arrives, as no length is announced. Each repeat has
  // 65,541 bytes, so 16,777,216 is passed within the 256th of 4096.
  auto got = cloud_get(lines_for(cloud), "/v1/me", "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The answer was larger than 16 MiB, more than this request reads.");
}

// A certificate file that is named but unusable stops the call before it connects. Going on with
// the built-in roots alone would hide that the setting had no effect.
TEST(CloudClient, UnreadableCertificateFileSendsNothing) {
  FakeCloud cloud;
  TempFolder tmp;
  auto missing = (tmp.path() / "none.pem").string();
  auto got = cloud_get(lines_for(cloud, {"PELKO_CA_FILE=" + missing}), "/v1/me", "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "The certificate file " + missing + " could not be read: No such file or directory");

  pelko::testing::write_text(tmp.path() / "junk.pem", "not a certificate\n");
  auto junk = cloud_get(lines_for(cloud, {"PELKO_CA_FILE=" + (tmp.path() / "junk.pem").string()}),
                        "/v1/me", "k");
  ASSERT_FALSE(junk);
  EXPECT_FALSE(junk.error().empty());
  // Counts for both attempts, the missing file and the junk one.
  EXPECT_TRUE(cloud.requests().empty());
}

// Serves the fake over https with a fresh certificate authority. `cloud_` is optional because the
// server can start only after SetUp has made the certificate files. If an assertion in SetUp
// fails, the test body does not run, so the tests may dereference `cloud_` without a check.
class CloudHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = pelko::testing::make_test_ca(tmp_.path());
    ASSERT_TRUE(made) << made.error();
    ca_ = *made;
    cloud_.emplace(FakeCloud::Tls{ca_.server_cert, ca_.server_key});
    cloud_->on("GET", "/v1/workspaces/layout", Reply::json(Json::array()));
  }
  TempFolder tmp_;
  pelko::testing::TestCa ca_;
  std::optional<FakeCloud> cloud_;
};

TEST_F(CloudHttps, ExtraRootFromTheEnvFileIsTrusted) {
  pelko::testing::CloudEnv env(*cloud_, {"PELKO_CA_FILE=" + ca_.ca_cert.string()});
  // Going through the file, and not through a list made here, covers the whole way from
  // env_file_path to the TLS roots.
  auto lines = read_env_file(env_file_path()).lines;
  auto got = cloud_get(lines, "/v1/workspaces/layout", "k");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::array());
  EXPECT_EQ(cloud_->requests().size(), 1u);
}

TEST_F(CloudHttps, WithoutTheExtraRootTheServerIsNotTrusted) {
  auto got = cloud_get(lines_for(*cloud_), "/v1/workspaces/layout", "k");
  ASSERT_FALSE(got);
  // A certificate that fails the check reads the same as a server that is down. The handshake ends
  // before the request, so the bearer is not sent either.
  EXPECT_EQ(got.error(),
            cloud_->base_url() + " did not answer. Check the connection and try again.");
  EXPECT_TRUE(cloud_->requests().empty());
}

}  // namespace
}  // namespace pelko::cloud
