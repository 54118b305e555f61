// The HTTP server under the endpoint, with handlers of its own: the status lines it writes, one
// connection served from a buffer as from a socket, and the threads it owns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "approvals/http_server.h"
#include "endpoint_support.h"

namespace pelko::testing {
namespace {

using approvals::HttpExchange;
using approvals::HttpReply;

// Answers with the status its target names ("/404"), and the body it read.
HttpReply status_of_target(HttpExchange& request) {
  auto body = request.read_body(1000);
  return {static_cast<std::uint16_t>(std::stoi(request.target().substr(1))),
          std::string("text/plain"), body.value_or("<" + body.error() + ">")};
}

std::vector<std::string> status_lines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t at = output.find("HTTP/1.1 "); at != std::string::npos;
       at = output.find("HTTP/1.1 ", at + 1)) {
    lines.push_back(output.substr(at, output.find("\r\n", at) - at));
  }
  return lines;
}

TEST(HttpStatusLines, CarryTheStandardReasonPhrase) {
  std::vector<std::pair<int, std::string>> cases = {
      {200, "OK"},
      {202, "Accepted"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {299, "Unknown"},
  };
  for (const auto& [status, phrase] : cases) {
    std::string out =
        approvals::serve_bytes(fmt::format("GET /{} HTTP/1.1\r\n\r\n", status), status_of_target);
    EXPECT_EQ(status_lines(out),
              std::vector<std::string>{fmt::format("HTTP/1.1 {} {}", status, phrase)});
  }
  std::string out = approvals::serve_bytes(
      "POST /200 HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
      status_of_target);
  EXPECT_EQ(status_lines(out),
            (std::vector<std::string>{"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK"}));
}

TEST(ServeBytes, ServesAConnectionAsTheSocketDoes) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> statuses;
    std::vector<std::string> must_contain;
  };
  std::string chunked =
      "POST /200 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nab\r\n1;x=y\r\nc\r\n0\r\nT: 1\r\n\r\n";
  std::vector<Case> cases = {
      {"pipelined and kept alive",
       "POST /200 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /404 HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found"},
       {"Content-Length: 3\r\n", "\r\n\r\nabc"}},
      {"chunked body with extension and trailer", chunked, {"HTTP/1.1 200 OK"}, {"\r\n\r\nabc"}},
      {"a malformed head ends the connection",
       "GET /200 HTTP/1.1\r\n\r\nGET /200 HTTP/9\r\n\r\nGET /200 HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 200 OK", "HTTP/1.1 400 Bad Request"},
       {"Connection: close\r\n"}},
      {"a body cut by the peer",
       "POST /200 HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc",
       {"HTTP/1.1 200 OK"},
       {"<the connection closed>", "Connection: close\r\n"}},
      {"HTTP/1.0 is closed unless kept alive",
       "GET /200 HTTP/1.0\r\n\r\nGET /200 HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 200 OK"},
       {"Connection: close\r\n"}},
      {"an oversized head",
       "GET /200 HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a'),
       {"HTTP/1.1 431 Request Header Fields Too Large"},
       {}},
      {"half a head", "GET /200 HTTP/1.1\r\nHost", {}, {}},
  };
  for (const auto& c : cases) {
    std::string out = approvals::serve_bytes(c.input, status_of_target);
    EXPECT_EQ(status_lines(out), c.statuses) << c.name;
    for (const auto& part : c.must_contain) {
      EXPECT_NE(out.find(part), std::string::npos) << c.name << ": " << part << "\n" << out;
    }
  }
  // A handler that throws gets a 500 and the connection ends.
  std::string out =
      approvals::serve_bytes("GET /1 HTTP/1.1\r\n\r\nGET /1 HTTP/1.1\r\n\r\n",
                             [](HttpExchange&) -> HttpReply { throw std::runtime_error("boom"); });
  EXPECT_EQ(status_lines(out), std::vector<std::string>{"HTTP/1.1 500 Internal Server Error"});
}

class OwnedThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = approvals::HttpServer::bind_loopback({});
    ASSERT_TRUE(bound) << bound.error();
    server_ = std::move(*bound);
    port_ = server_->port().value();
    loop_ = std::jthread([this] { loop_error_ = server_->serve(handler_); });
  }
  void TearDown() override {
    server_->stop();
    if (loop_.joinable()) loop_.join();
  }

  approvals::HttpHandler handler_ = [](HttpExchange& request) {
    request.vouch();
    return status_of_target(request);
  };
  std::unique_ptr<approvals::HttpServer> server_;
  std::uint16_t port_ = 0;
  std::string loop_error_;
  std::jthread loop_;
};

TEST_F(OwnedThreads, EndedConnectionsAreJoinedAsTheNextArrives) {
  for (int i = 0; i < 30; ++i) {
    RawConnection c(port_);
    ASSERT_TRUE(c.send("GET /200 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(c.read_response());
    ASSERT_TRUE(c.closed_by_peer(std::chrono::seconds(5)));
  }
  // Only the last one's thread may be left.
  EXPECT_LE(server_->connection_threads(), 1u);
}

TEST_F(OwnedThreads, StopEndsKeptAliveConnectionsAndTheLoop) {
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < 5; ++i) {
    open.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(open.back()->send("GET /200 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(open.back()->read_response());
  }
  EXPECT_EQ(server_->connection_threads(), 5u);
  server_->stop();
  loop_.join();
  EXPECT_EQ(server_->connection_threads(), 0u);
  EXPECT_FALSE(loop_error_.empty());
  for (auto& c : open) EXPECT_TRUE(c->closed_by_peer(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace pelko::testing
