// The HTTP server under the endpoint, with handlers of its own: the status lines it writes, one
// connection served from a buffer as from a socket, and the threads it owns.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "approvals/http_server.h"
#include "endpoint_support.h"
#include "support/open_files.h"
#include "support/procfs.h"
#include "support/wait.h"

namespace pelko::testing {
namespace {

using approvals::HttpExchange;
using approvals::HttpReply;

// Answers with the status its target names ("/404"), and the body it read.
HttpReply status_of_target(HttpExchange& request) {
  // The body is read first, so the reply shows how reading went: the body itself or, on failure,
  // the error in angle brackets, such as "<the connection closed>". A failed read does not change
  // the status.
  auto body = request.read_body(1000);
  // The target must be a slash followed by a number: "/404" loses its slash and becomes 404.
  // Without digits there, std::stoi throws, and the handler with it.
  return {static_cast<std::uint16_t>(std::stoi(request.target().substr(1))),
          std::string("text/plain"), body.value_or("<" + body.error() + ">")};
}

// Finds the status lines by text alone, so a body that held "HTTP/1.1 " would be counted too.
// Handlers here must not write one.
std::vector<std::string> status_lines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t at = output.find("HTTP/1.1 "); at != std::string::npos;
       at = output.find("HTTP/1.1 ", at + 1)) {
    // If no line end follows, find gives npos; npos - at is then at least the length that is left,
    // and substr takes the rest of the output.
    lines.push_back(output.substr(at, output.find("\r\n", at) - at));
  }
  return lines;
}

TEST(HttpStatusLines, CarryTheStandardReasonPhrase) {
  // 299 stands for the codes without a phrase of their own: the line still gets one, "Unknown".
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
    // The whole list is compared, so a second status line, such as a stray error after the reply,
    // fails the case as well.
    EXPECT_EQ(status_lines(out),
              std::vector<std::string>{fmt::format("HTTP/1.1 {} {}", status, phrase)});
  }
  std::string out = approvals::serve_bytes(
      "POST /200 HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
      status_of_target);
  // The interim 100 line has to come before the final one, since a client that sent Expect may
  // hold its body back until it sees it.
  EXPECT_EQ(status_lines(out),
            (std::vector<std::string>{"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK"}));
}

TEST(ServeBytes, ServesAConnectionAsTheSocketDoes) {
  struct Case {
    std::string name;
    std::string input;
    // The status lines in the order written, compared in full. An empty list means that the server
    // wrote no status line at all.
    std::vector<std::string> statuses;
    std::vector<std::string> must_contain;
  };
  // The chunks are "ab" (size 2) and "c" (size 1, with the extension ";x=y" after the size). The
  // zero chunk ends the body and "T: 1" is a trailer, so the handler must read just "abc".
  std::string chunked =
      "POST /200 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nab\r\n1;x=y\r\nc\r\n0\r\nT: 1\r\n\r\n";
  // In the first case Content-Length 3 ends the body right after "abc", so the GET glued to it is
  // the next request. Where the connection must end, a further valid request follows in the input
  // and the shorter status list shows that it went unanswered. The cut body promises 9 bytes and
  // brings 3: the handler still runs and answers 200 with the read error. The oversized head is
  // 71680 bytes of one header without an end, while half a head gets no answer.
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
  // Two requests went in; the single status line shows that the second was not served after the
  // throw.
  EXPECT_EQ(status_lines(out), std::vector<std::string>{"HTTP/1.1 500 Internal Server Error"});
}

// The threads of this process.
int own_threads() {
  return static_cast<int>(pelko::testing::proc::thread_count());
}

// Polls until the condition holds, for at most `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return pelko::testing::wait_for(limit, condition, std::chrono::milliseconds(5));
}

// Runs a server on a loopback port for each test, with its accept loop on a thread of the fixture.
// Tests talk to it through port_ and read its counters through server_.
class OwnedThreads : public ::testing::Test {
 protected:
  // Called from SetUp and not from a constructor, so the override of a derived fixture takes
  // effect.
  virtual approvals::HttpLimits limits() const { return {}; }

  void SetUp() override {
    auto bound = approvals::HttpServer::bind_loopback(limits());
    ASSERT_TRUE(bound) << bound.error();
    server_ = std::move(*bound);
    port_ = server_->port().value();
    // The loop starts last: its thread uses server_ and handler_, which must both be set by then.
    loop_ = std::jthread([this] { loop_error_ = server_->serve(handler_); });
  }
  void TearDown() override {
    server_->stop();
    // A test may have stopped the server and joined the loop itself, and joining a thread a second
    // time would throw.
    if (loop_.joinable()) loop_.join();
  }

  // Vouches for the callers that send X-Vouch.
  approvals::HttpHandler handler_ = [](HttpExchange& request) {
    // The presence of the header decides, not its value.
    if (request.header("X-Vouch")) request.vouch();
    return status_of_target(request);
  };
  std::unique_ptr<approvals::HttpServer> server_;
  std::uint16_t port_ = 0;
  // Written by the loop's thread when serve returns, so read it only after loop_ is joined.
  std::string loop_error_;
  // Declared last so that it is destroyed first: its destructor joins while the members used by
  // the loop still exist.
  std::jthread loop_;
};

TEST_F(OwnedThreads, EndedConnectionsAreJoinedAsTheNextArrives) {
  for (int i = 0; i < 30; ++i) {
    RawConnection c(port_);
    ASSERT_TRUE(c.send("GET /200 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(c.read_response());
    // Waiting for the close puts the end of this connection before the arrival of the next one,
    // which is when its thread is to be joined.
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
  // Kept alive, they wait in the loop for their next request, without a thread.
  EXPECT_TRUE(eventually([&] { return server_->waiting_connections() == 5; }));
  // A client can have its answer before the server has set the connection back to waiting, so both
  // counts are polled instead of read once.
  EXPECT_TRUE(eventually([&] { return server_->connection_threads() == 0; }));
  server_->stop();
  // The join must come before the checks below: it makes the loop's write to loop_error_ visible
  // here.
  loop_.join();
  EXPECT_EQ(server_->connection_threads(), 0u);
  // serve gives a text even when it ends because of stop.
  EXPECT_FALSE(loop_error_.empty());
  for (auto& c : open) EXPECT_TRUE(c->closed_by_peer(std::chrono::seconds(1)));
}

TEST_F(OwnedThreads, RequestsSentTogetherOrSplitAcrossTheWaitAreServedInOrder) {
  const std::string one = "GET /201 HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string two = "POST /202 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  RawConnection c(port_);
  // Two at once: the thread serves both before the connection waits again.
  ASSERT_TRUE(c.send(one + two));
  auto first = c.read_response();
  auto second = c.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 201);
  EXPECT_EQ(second->status, 202);
  EXPECT_EQ(second->body, "abc");
  // Half a head, then the rest once the connection waits in the loop.
  ASSERT_TRUE(c.send(one + two.substr(0, 10)));
  auto third = c.read_response();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 201);
  // Only when the connection waits again is the rest sent. The server must have kept the ten bytes
  // over that wait, or the remainder would be read as the start of a new, malformed head.
  ASSERT_TRUE(eventually([&] { return server_->waiting_connections() == 1; }));
  ASSERT_TRUE(c.send(two.substr(10)));
  auto fourth = c.read_response();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->status, 202);
  EXPECT_EQ(fourth->body, "abc");
}

class ManyWaiting : public OwnedThreads {
 protected:
  approvals::HttpLimits limits() const override {
    approvals::HttpLimits l;
    l.idle_timeout = std::chrono::milliseconds(1500);
    return l;
  }
};

TEST_F(ManyWaiting, AThousandSilentConnectionsHoldNoThreadAndCloseAtTheIdleLimit) {
  // Both ends of each connection live in this process, so 1000 connections take at least 2000
  // descriptors.
  if (!pelko::testing::raise_open_files(4096)) GTEST_SKIP() << "fewer than 4096 descriptors";

  // The server's loop already runs here and is part of the count.
  const int threads_before = own_threads();
  // Taken before the first connection, so the time measured from here is no shorter than any
  // connection's own wait.
  const auto opened = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 1000; ++i) {
    silent.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  ASSERT_TRUE(eventually([&] { return server_->waiting_connections() == 1000; }));
  // Two threads of slack; a thread for each connection would add a thousand.
  EXPECT_LE(own_threads(), threads_before + 2);

  // A good request is answered at once (the bound only guards against a wait for a limit).
  auto asked = std::chrono::steady_clock::now();
  RawConnection good(port_);
  ASSERT_TRUE(good.send("GET /200 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto answer = good.read_response(std::chrono::seconds(5));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));

  // The silent ones stay until the idle limit, then all go.
  EXPECT_FALSE(silent.front()->closed_by_peer(std::chrono::milliseconds(100)));
  ASSERT_TRUE(silent.front()->closed_by_peer(std::chrono::seconds(10)));
  // The limit is 1500 ms; the bound leaves 100 ms for differences in timing.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(1400));
  for (auto& c : silent) EXPECT_TRUE(c->closed_by_peer(std::chrono::seconds(5)));
  EXPECT_TRUE(eventually([&] { return server_->waiting_connections() == 0; }));
}

class FewWaiting : public OwnedThreads {
 protected:
  approvals::HttpLimits limits() const override {
    approvals::HttpLimits l;
    l.max_waiting_connections = 3;
    return l;
  }
};

TEST_F(FewWaiting, RoomIsMadeByClosingTheLongestWaitingStrangerFirst) {
  // Gives the status, or 0 when no answer came, so a failed call shows up in the caller's
  // comparison.
  auto ask = [](RawConnection& c, bool vouched) {
    std::string head = "GET /200 HTTP/1.1\r\nHost: x\r\n";
    if (vouched) head += "X-Vouch: 1\r\n";
    EXPECT_TRUE(c.send(head + "\r\n"));
    auto r = c.read_response(std::chrono::seconds(5));
    return r ? r->status : 0;
  };
  auto closed = [](RawConnection& c) { return c.closed_by_peer(std::chrono::seconds(5)); };
  // Open means only that no close was seen within 100 ms, so each such check costs that time.
  auto open = [](RawConnection& c) { return !c.closed_by_peer(std::chrono::milliseconds(100)); };

  RawConnection a(port_);
  // The answer is awaited before b and c connect, so a is already vouched for and is the oldest of
  // the three.
  ASSERT_EQ(ask(a, true), 200);
  RawConnection b(port_);
  RawConnection c(port_);
  // All three places must be taken before d connects, or nobody would have to go.
  ASSERT_TRUE(eventually([&] { return server_->waiting_connections() == 3; }));
  // A fourth: the longest-waiting stranger goes, not the vouched caller who came first.
  RawConnection d(port_);
  EXPECT_TRUE(closed(b));
  EXPECT_TRUE(open(a));
  EXPECT_TRUE(open(c));
  // A stranger that was answered waits as a stranger again, from then on.
  EXPECT_EQ(ask(c, false), 200);
  // c must be waiting again before e connects; while it is being served there is a free place and
  // d could stay. The strangers now wait in the order d, c.
  ASSERT_TRUE(eventually([&] { return server_->waiting_connections() == 3; }));
  RawConnection e(port_);
  EXPECT_TRUE(closed(d));
  EXPECT_EQ(ask(a, true), 200);
  EXPECT_EQ(ask(e, false), 200);
  // The three left are a, c and e.
  EXPECT_TRUE(eventually([&] { return server_->waiting_connections() == 3; }));
}

}  // namespace
}  // namespace pelko::testing
