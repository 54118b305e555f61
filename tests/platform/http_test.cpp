/*
 * Drives the HTTP client against a fake server with scripted replies. A test registers replies on
 * a FakeCloud, sends through a client from make_client, then judges the response or the failure's
 * kind, text and response_started flag; what the server recorded shows what really went out.
 * HttpsTest makes a certificate authority for each test and checks which roots let a connection
 * through.
 */
#include "platform/http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::http {
namespace {

using pelko::testing::closed_port;
using pelko::testing::FakeCloud;
using pelko::testing::Reply;
using namespace std::chrono_literals;

// Options such as the timeout and the body cap belong to the client, so a test that varies them
// builds a new client for each value.
Client make_client(ClientOptions o = {}) {
  auto c = Client::create(std::move(o));
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

TEST(HttpClient, GetAndPostReachTheServerAsSent) {
  FakeCloud cloud;
  cloud.on("GET", "/v1/thing", Reply::text("hello", 200, "text/plain"));
  cloud.on("POST", "/v1/thing", Reply::json(Json{{"ok", true}}, 201));
  Client client = make_client({.user_agent = "pelko-test/1"});

  // No method is named, and the server records a GET. The query string does not keep the route
  // registered for the bare path from matching, yet it stays in the recorded target.
  auto got = client.send(
      {.url = cloud.base_url() + "/v1/thing?x=1", .headers = {{"Authorization", "Bearer abc"}}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->header("content-type"), "text/plain");

  auto posted = client.send({.method = "POST",
                             .url = cloud.base_url() + "/v1/thing",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = std::string(5000, 'x')});
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, R"({"ok":true})");

  auto reqs = cloud.requests();
  // Fatal on a mismatch, because the lines below index both requests.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/thing?x=1");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer abc");
  EXPECT_EQ(reqs[0].header("User-Agent"), "pelko-test/1");
  // Compared as a truth value so that a mismatch prints the size instead of 5000 characters.
  EXPECT_TRUE(reqs[1].body == std::string(5000, 'x')) << reqs[1].body.size();
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  // Some HTTP libraries announce a larger body with an Expect header and wait for the server's
  // go-ahead; this body has to be sent without one.
  EXPECT_FALSE(reqs[1].header("Expect"));
}

// An error status arrives in the success branch, so callers must look at the status themselves.
TEST(HttpClient, AnyStatusIsAResponse) {
  FakeCloud cloud;
  cloud.on("GET", "/gone", Reply::text("", 502));
  auto got = make_client().send({.url = cloud.base_url() + "/gone"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 502);
  EXPECT_EQ(got->body, "");
}

TEST(HttpClient, RefusedConnectionIsAConnectFailure) {
  auto got = make_client().send({.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FailureKind::Connect);
  // With response_started false a caller can tell that no part of an answer had arrived.
  EXPECT_FALSE(got.error().response_started);
  EXPECT_FALSE(got.error().message.empty());
}

TEST(HttpClient, ServerThatDoesNotAnswerInTimeIsATimeout) {
  FakeCloud cloud;
  // The gap between the 5 s delay and the 300 ms limit is wide, so a slow machine does not turn
  // this into an answer.
  cloud.on("GET", "/slow", Reply{.body = "late", .delay = 5s});
  auto got = make_client({.timeout = 300ms}).send({.url = cloud.base_url() + "/slow"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FailureKind::Timeout);
  EXPECT_FALSE(got.error().response_started);
}

TEST(HttpClient, LoopbackRequestsBypassAProxy) {
  FakeCloud cloud;
  cloud.on("GET", "/", Reply::text("direct"));
  // Nothing answers at this proxy address, so a request sent through it would fail instead of
  // returning "direct".
  std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  // Both spellings of the proxy variable are set, and no_proxy gets no value, so an exemption from
  // the environment cannot be what makes the request succeed.
  pelko::testing::ScopedEnv p1("http_proxy", dead_proxy), p2("HTTP_PROXY", dead_proxy),
      p3("no_proxy", std::nullopt), p4("NO_PROXY", std::nullopt);
  auto got = make_client().send({.url = cloud.base_url() + "/"});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "direct");
}

TEST(HttpClient, BodyCanBeStreamedAndRefused) {
  FakeCloud cloud;
  cloud.on("GET", "/big", Reply::text(std::string(300000, 'b')));
  std::size_t seen = 0;
  // With a receiver set, the pieces go to it and the response's own body stays empty. Returning
  // true asks for the next piece.
  auto got =
      make_client().send({.url = cloud.base_url() + "/big", .on_body = [&](std::string_view c) {
                            seen += c.size();
                            return true;
                          }});
  ASSERT_TRUE(got);
  EXPECT_EQ(seen, 300000u);
  EXPECT_TRUE(got->body.empty());

  // Returning false ends the request as a failure of kind Other. The response had started by then,
  // since there was a piece to refuse.
  auto refused = make_client().send(
      {.url = cloud.base_url() + "/big", .on_body = [](std::string_view) { return false; }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FailureKind::Other);
  EXPECT_TRUE(refused.error().response_started);
}

TEST(HttpClient, AnAnswerPastTheClientsCapEndsTheRequest) {
  FakeCloud cloud;
  // 256 MiB without a length, then answers that announce theirs.
  cloud.on("GET", "/stream", Reply::repeated(std::string(64 * 1024, 's'), 4096));
  cloud.on("GET", "/long", Reply::text(std::string(300000, 'l')));
  cloud.on("GET", "/fits", Reply::text(std::string(1000, 'f')));
  struct Case {
    const char* path;
    std::size_t cap;
    // Empty where the request is expected to succeed.
    std::optional<std::string> failure;
  } cases[] = {
      {"/stream", kDefaultMaxBodyBytes,
       "The answer was larger than 16 MiB, more than this request reads."},
      {"/stream", std::size_t{1} << 20,
       "The answer was larger than 1 MiB, more than this request reads."},
      {"/long", 1000, "The answer was larger than 1000 bytes, more than this request reads."},
      {"/fits", 1000, std::nullopt},
      {"/long", kDefaultMaxBodyBytes, std::nullopt},
  };
  // The cap is inclusive: 1000 bytes pass a cap of 1000. The message gives the cap in MiB for 1 <<
  // 20 but in bytes for 1000.
  for (const auto& c : cases) {
    auto got = make_client({.max_body_bytes = c.cap}).send({.url = cloud.base_url() + c.path});
    if (!c.failure) {
      ASSERT_TRUE(got) << c.path << " " << got.error().message;
      // One side is made a std::string because comparing two char pointers would compare
      // addresses, not text.
      EXPECT_EQ(got->body.size(), c.path == std::string("/fits") ? 1000u : 300000u);
      continue;
    }
    ASSERT_FALSE(got) << c.path << " " << c.cap << " read " << got->body.size();
    EXPECT_EQ(got.error().message, *c.failure);
    EXPECT_EQ(got.error().kind, FailureKind::Other);
    EXPECT_TRUE(got.error().response_started);
    // The status line had been read before the body passed the cap, so the failure still carries
    // the 200.
    EXPECT_EQ(got.error().status, 200);
  }

  // A body handed to its receiver piece by piece is the receiver's to bound.
  std::size_t seen = 0;
  // The same 300000 bytes that fail above under a cap of 1000 pass here, because the client does
  // not collect them.
  auto streamed = make_client({.max_body_bytes = 1000})
                      .send({.url = cloud.base_url() + "/long", .on_body = [&](std::string_view c) {
                               seen += c.size();
                               return true;
                             }});
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(seen, 300000u);
}

class HttpsTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the server needs the certificate files the authority writes,
  // and the clients need the authority's certificate as text. A fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    auto made = pelko::testing::make_test_ca(dir_.path());
    ASSERT_TRUE(made) << made.error();
    ca_ = *made;
    cloud_.emplace(FakeCloud::Tls{ca_.server_cert, ca_.server_key});
    cloud_->on("GET", "/hello", Reply::text("secure"));
    ca_pem_ = pelko::testing::read_text(ca_.ca_cert);
  }
  // Declared first and so destroyed last: the folder with the certificate files outlives the
  // server that was given their paths.
  pelko::testing::TempFolder dir_;
  pelko::testing::TestCa ca_;
  // Optional because the server can only be built once SetUp has the certificate and key.
  std::optional<FakeCloud> cloud_;
  std::string ca_pem_;
};

// The client without this root is refused by the same kind of server in a test below, so the added
// PEM is what makes the difference.
TEST_F(HttpsTest, ExtraRootJoinsTheDefaultBundle) {
  auto got = make_client({.extra_roots_pem = ca_pem_}).send({.url = cloud_->base_url() + "/hello"});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "secure");
}

TEST_F(HttpsTest, OwnRootsReplaceTheSystemStore) {
  auto got = make_client({.roots_pem = ca_pem_}).send({.url = cloud_->base_url() + "/hello"});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "secure");
}

TEST_F(HttpsTest, UnknownServerCertificateIsRefusedWhileConnecting) {
  auto got = make_client().send({.url = cloud_->base_url() + "/hello"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FailureKind::Connect);
  // No request was recorded: the refusal comes during the handshake, before headers or a body are
  // sent.
  EXPECT_TRUE(cloud_->requests().empty());
}

// Bad PEM text fails when the client is created, not at its first request.
TEST(HttpClient, ExtraRootMustBePem) {
  auto c = Client::create({.extra_roots_pem = "not a certificate"});
  ASSERT_FALSE(c);
  EXPECT_FALSE(c.error().empty());
}

// Codes without a registered phrase, such as 599 and 299, give no value instead of a made-up text.
TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(reason_phrase(401), "Unauthorized");
  EXPECT_FALSE(reason_phrase(599));
  EXPECT_FALSE(reason_phrase(299));
}

// The whole 127.x.x.x range counts, as do localhost in any letter case and the bracketed IPv6
// form. The host must really be such an address: 127.example.com merely starts like one. Text that
// is no URL gives false.
TEST(HttpClient, LoopbackUrls) {
  EXPECT_TRUE(is_loopback_url("http://127.0.0.1:80/x"));
  EXPECT_TRUE(is_loopback_url("https://127.10.0.3/"));
  EXPECT_TRUE(is_loopback_url("http://LOCALHOST:9/"));
  EXPECT_TRUE(is_loopback_url("http://[::1]:8080/"));
  EXPECT_FALSE(is_loopback_url("https://127.example.com/"));
  EXPECT_FALSE(is_loopback_url("https://10.0.0.1/"));
  EXPECT_FALSE(is_loopback_url("not a url"));
}

}  // namespace
}  // namespace pelko::http
