// What bounds the endpoint: addresses open only while their turn runs, one deadline per request,
// connections that wait without a thread each and make room by age, strangers first, and a stop
// that releases and joins everything.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "approvals/mcp_endpoint.h"
#include "approvals/permissions.h"
#include "endpoint_support.h"
#include "support/open_files.h"

namespace pelko::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
const std::string kNotFound = R"({"error":"not_found"})";

Json bash_approval(const std::string& command) {
  return tool_call("approve", {{"tool_name", "Bash"}, {"input", {{"command", command}}}});
}

using TurnAddresses = EndpointTest;

TEST_F(TurnAddresses, OpenOnlyWhileTheTurnRuns) {
  end_turn(kOther);
  const std::vector<std::string> messages = {
      kInitialize,
      R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      dump(bash_approval("python3 -c 1")),
      dump(tool_call("ask_person", {{"question", "Ready?"}})),
  };
  for (const auto& body : messages) {
    // The ended turn's own token: answered as an unknown address, whatever the method.
    auto r = rpc_text(body, kOther);
    EXPECT_EQ(r.status, 404) << body;
    EXPECT_EQ(r.body, kNotFound) << body;
    r = http_exchange(port(), raw_request(port(), "GET", path(kOther), body));
    EXPECT_EQ(r.status, 404) << body;
  }
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(db::list_thread_items(*db_, kOther).value().empty());

  // The running turn's address is served as before.
  auto discover = rpc_text(R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})");
  EXPECT_EQ(discover.status, 200);
  EXPECT_EQ(discover.body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
  auto init = rpc_text(kInitialize);
  EXPECT_EQ(init.status, 200);
  EXPECT_NE(init.body.find("\"serverInfo\""), std::string::npos) << init.body;
  // Its token still opens no other thread's address.
  std::string crossed = "/mcp/" + server_->thread_token(kThread) + "/" + kOther;
  EXPECT_EQ(http_exchange(port(), raw_request(port(), "POST", crossed, kInitialize)).status, 404);
}

TEST_F(TurnAddresses, ATurnThatEndsWhileItsRequestIsRegisteredEndsIt) {
  // Open when the request arrives, ended by the time it waits: no release can reach it any
  // more, so it ends as the release would have ended it.
  end_turn_after_checks(kThread, 1);
  auto r = rpc(bash_approval("python3 -c 1"));
  EXPECT_EQ(result_text(r),
            R"({"behavior":"deny","message":"The turn ended before the person answered."})");
  EXPECT_TRUE(approvals::list_waiting_threads(*server_->pending).empty());
  auto items = db::list_thread_items(*db_, kThread).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data["status"], "unanswered");
  auto events = sink_->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], std::string("waiting ") + kThread + " false");
}

class SlowClients : public EndpointTest {
 protected:
  std::chrono::milliseconds idle_timeout() const override { return std::chrono::seconds(5); }
  std::chrono::milliseconds read_timeout() const override { return milliseconds(600); }
};

TEST_F(SlowClients, AreCutOneRequestLimitAfterTheirFirstByte) {
  std::string request = raw_request(port(), "POST", path(), kInitialize);
  std::size_t head_end = request.find("\r\n\r\n") + 4;
  struct Case {
    std::string name;
    std::string before_pause;  // sent at once
    milliseconds pause;
    std::string after_pause;  // then sent, then the rest a byte at a time
    bool answered;            // a 400 for the body that never came, or silence for the head
  };
  std::vector<Case> cases = {
      {"slow head", request.substr(0, 1), milliseconds(100), request.substr(1, 10), false},
      {"slow head, then slow body", request.substr(0, 1), milliseconds(400),
       request.substr(1, head_end - 1), true},
  };
  for (const auto& c : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.connected());
    auto first_byte = Clock::now();
    ASSERT_TRUE(conn.send(c.before_pause));
    std::this_thread::sleep_for(c.pause);  // the slow client under test
    ASSERT_TRUE(conn.send(c.after_pause));
    std::size_t next = c.before_pause.size() + c.after_pause.size();
    std::optional<RawResponse> response;
    bool closed = false;
    // A byte every 50 ms keeps every read going, far within the idle limit.
    while (!closed && Clock::now() - first_byte < std::chrono::seconds(3)) {
      if (next < request.size() - 1 && !conn.send(request.substr(next++, 1))) break;
      if (!response) response = conn.read_response(milliseconds(50));
      if (response) closed = conn.closed_by_peer(milliseconds(50));
      if (!response && !c.answered) closed = conn.closed_by_peer(milliseconds(1));
    }
    auto cut = std::chrono::duration_cast<milliseconds>(Clock::now() - first_byte);
    EXPECT_TRUE(closed) << c.name;
    // The limit counts from the first byte: the pause does not start a new one.
    EXPECT_GE(cut.count(), 550) << c.name;
    EXPECT_LT(cut.count(), 900) << c.name;
    EXPECT_EQ(response.has_value(), c.answered) << c.name;
    if (response) {
      EXPECT_EQ(response->status, 400) << c.name;
      EXPECT_EQ(response->body, R"({"error":"unreadable"})") << c.name;
    }
  }
}

class ManyIdleConnections : public EndpointTest {
 protected:
  std::chrono::milliseconds idle_timeout() const override { return milliseconds(1500); }
};

TEST_F(ManyIdleConnections, LockNoTurnOutAndCloseAtTheIdleLimit) {
  if (!pelko::testing::raise_open_files(4096)) GTEST_SKIP() << "fewer than 4096 descriptors";
  // Any local process may hold this many silent sockets.
  const auto opened = Clock::now();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // The turn's calls are answered at once (a generous bound: it only tells a wait for a limit).
  for (int call = 0; call < 3; ++call) {
    auto asked = Clock::now();
    auto r = rpc_text(kInitialize);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_LT(Clock::now() - asked, milliseconds(1000));
  }
  EXPECT_FALSE(idle.back()->closed_by_peer(milliseconds(100)));
  ASSERT_TRUE(idle.front()->closed_by_peer(std::chrono::seconds(10)));
  EXPECT_GE(Clock::now() - opened, milliseconds(1400));
  for (auto& c : idle) EXPECT_TRUE(c->closed_by_peer(std::chrono::seconds(5)));
}

class FewWaitingConnections : public EndpointTest {
 protected:
  std::size_t max_waiting_connections() const override { return 2; }
};

TEST_F(FewWaitingConnections, BeyondTheCapTheLongestWaitingStrangerIsClosed) {
  auto exchange = [&](RawConnection& c, const std::string& target) {
    // Without a body, so that a refusal leaves the connection open.
    EXPECT_TRUE(c.send(target == path() ? raw_request(port(), "POST", target, kInitialize)
                                        : raw_request(port(), "GET", target)));
    auto r = c.read_response(std::chrono::seconds(5));
    return r ? r->status : 0;
  };
  auto closed = [](RawConnection& c) { return c.closed_by_peer(std::chrono::seconds(5)); };
  auto open = [](RawConnection& c) { return !c.closed_by_peer(milliseconds(100)); };

  // A connection that showed a running turn's address waits for its next call.
  RawConnection a(port());
  EXPECT_EQ(exchange(a, path()), 200);
  RawConnection b(port());
  ASSERT_TRUE(open(b));
  // A third: the silent stranger goes, the turn's connection stays, and the newcomer is served.
  RawConnection c(port());
  EXPECT_TRUE(closed(b));
  EXPECT_TRUE(open(a));
  EXPECT_EQ(exchange(c, path()), 200);
  EXPECT_EQ(exchange(a, path()), 200);
  // (Each answered connection is given time to wait again before the next arrives.)
  ASSERT_TRUE(open(a));
  // One that showed a wrong address stays a stranger: the next newcomer closes it.
  RawConnection d(port());
  EXPECT_EQ(exchange(d, "/mcp/nope/" + std::string(kThread)), 404);
  ASSERT_TRUE(open(d));
  RawConnection e(port());
  EXPECT_EQ(exchange(e, path()), 200);
  EXPECT_TRUE(closed(d));
}

TEST_F(TurnAddresses, StoppingReleasesWaitersAndClosesConnectionsAtOnce) {
  auto waiting = rpc_async(bash_approval("rm -r x"));
  wait_for_request();
  RawConnection idle(port());
  ASSERT_TRUE(idle.send(raw_request(port(), "POST", path(), kInitialize)));
  ASSERT_TRUE(idle.read_response());

  ::testing::internal::CaptureStderr();
  auto started = Clock::now();
  server_->stop();
  auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  // Neither the waiting request nor the kept-alive connection (idle limit 5 s) held it up.
  EXPECT_LT(took.count(), 3000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result_text(waiting.get()),
            R"({"behavior":"deny","message":"The request was closed without an answer."})");
  EXPECT_TRUE(idle.closed_by_peer(std::chrono::seconds(1)));
  EXPECT_FALSE(server_->listening());
  RawConnection late(port());
  EXPECT_FALSE(late.connected() && late.send(raw_request(port(), "POST", path(), kInitialize)) &&
               late.read_response(std::chrono::seconds(1)));

  // A request that gets as far as waiting after the stop ends at once.
  auto outcome = approvals::request_approval(
      *server_, kThread, {{"tool_name", "Bash"}, {"input", {{"command", "rm -r y"}}}});
  ASSERT_TRUE(std::holds_alternative<approvals::Deny>(outcome));
  EXPECT_EQ(std::get<approvals::Deny>(outcome).message, approvals::kClosedWithoutAnswer);
  EXPECT_TRUE(approvals::list_waiting_threads(*server_->pending).empty());
  server_->stop();
}

}  // namespace
}  // namespace pelko::testing
