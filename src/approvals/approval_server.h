#pragma once
// The local MCP endpoint: an HTTP server on 127.0.0.1 that speaks JSON-RPC 2.0 to the agents of
// running turns. Through it `claude` asks the person's permission for tools and agents put
// questions to people; each such request waits in the thread until it is answered here.
//
// Each thread's address carries a token of its own, derived from the process's secret, so an
// agent that knows its own address cannot act as another thread; and it opens the endpoint only
// while that thread's turn runs.
//
// Lock order: the run registry's lock before the pending map's; the pending map and the
// always-allow set are never held together. The turn check (`turn_running`, which may take the
// run registry's lock) is made with no lock of the endpoint held.
//
// Threads: the receive loop, one thread per connection (owned by the HTTP server) and the
// helpers of teammate questions, all joined by `stop`, which releases waiting requests first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "approvals/outcome_channel.h"
#include "platform/json.h"
#include "platform/lock.h"

namespace pelko::db {
class Database;
class RunEventSink;
}  // namespace pelko::db
namespace pelko::browser {
class BrowserRegistry;
}

namespace pelko::approvals {

class HttpServer;

// clang-format off
inline constexpr const char* kNotAvailable = "Approvals are not available.";
inline constexpr const char* kNoPort = "The approval server has no port.";
inline constexpr const char* kTurnEnded = "The turn ended before the person answered.";
inline constexpr const char* kClosedWithoutAnswer = "The request was closed without an answer.";
inline constexpr const char* kAlreadyAnswered = "This request was already answered, or its turn has ended.";
inline constexpr const char* kQuestionAlreadyAnswered = "This question was already answered, or its turn has ended.";
inline constexpr const char* kAnswerEveryQuestion = "Answer every question first.";
inline constexpr const char* kNoLongerWaiting = "The agent is no longer waiting for this answer.";
inline constexpr const char* kRefused = "The person at the machine refused this. Do not try it again another way; say what you wanted to do and wait for their next message.";
inline constexpr const char* kRefusedSays = "The person at the machine refused this, and says: ";
// clang-format on

// One request that waits for the person: where its outcome goes, and its thread.
struct PendingRequest {
  OutcomeSender sender;
  std::string thread_id;
};

// Waiting requests by request id.
using PendingMap = std::map<std::string, PendingRequest, std::less<>>;
using PendingLock = PoisonMutex<PendingMap>;

// A permission the person granted for the rest of this program run, in one thread.
struct AlwaysAllowRule {
  std::string thread_id;
  std::string key;
  bool operator==(const AlwaysAllowRule&) const = default;
};

// Hashes both fields under a key drawn at random for each set.
struct AlwaysAllowRuleHash {
  std::size_t seed;
  AlwaysAllowRuleHash();
  std::size_t operator()(const AlwaysAllowRule& rule) const;
};

using AlwaysAllowSet = std::unordered_set<AlwaysAllowRule, AlwaysAllowRuleHash>;

// Whether the thread's turn is running (registered with the run registry).
using TurnRunning = std::function<bool(std::string_view thread_id)>;

// The endpoint's limits, and what it asks of the run registry.
struct EndpointOptions {
  // A kept-alive connection that sends nothing for this long is closed.
  std::chrono::milliseconds idle_timeout{60'000};
  // Reading one request, head and body together from its first byte, and writing one response,
  // may take this long.
  std::chrono::milliseconds read_timeout{30'000};
  // Connections waiting for a request, watched without a thread each; to make room beyond this,
  // the one that has waited longest is closed, first among those that never showed a valid
  // address of a running turn.
  std::size_t max_waiting_connections = 1024;
  // Requests are accepted only for threads whose turn this reports running; without it, none.
  TurnRunning turn_running;
};

// Threads that serve one waiting request each (the cloud side of a teammate question): owned by
// the endpoint, joined as they end and when it stops.
class HelperThreads {
 public:
  HelperThreads() = default;
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads() { stop(); }

  // Runs `job` on a thread of its own; false when no thread could be had or after `stop`. The job
  // should end soon once its stop token is set.
  bool start(std::function<void(std::stop_token)> job);
  // Asks every job to stop and joins them.
  void stop();
  // Threads not joined yet.
  std::size_t count() const;

 private:
  struct Helper {
    bool done = false;
    std::jthread thread;
  };
  mutable std::mutex mutex_;  // guards helpers_ and stopped_
  std::list<Helper> helpers_;
  bool stopped_ = false;
};

class ApprovalServer {
 public:
  ApprovalServer(std::string secret, std::uint16_t port, std::shared_ptr<db::Database> database,
                 std::shared_ptr<db::RunEventSink> run_events,
                 std::shared_ptr<browser::BrowserRegistry> browsers, TurnRunning turn_running = {});
  // `stop`.
  ~ApprovalServer();
  ApprovalServer(const ApprovalServer&) = delete;
  ApprovalServer& operator=(const ApprovalServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The thread's token: HMAC-SHA-256 of the thread id under the process's secret, in lower-case
  // hexadecimal (64 characters).
  std::string thread_token(std::string_view thread_id) const;
  // Whether `token` is the thread's token; compared in constant time.
  bool token_matches(std::string_view token, std::string_view thread_id) const;
  // "http://127.0.0.1:{port}/mcp/{thread token}/{thread id}", the address a turn gives its agent.
  std::string endpoint_url(std::string_view thread_id) const;

  // Whether the thread's turn is running, so that its address is open.
  bool turn_running(std::string_view thread_id) const;

  // False once the receive loop has failed; the endpoint then takes no new connections.
  bool listening() const { return listening_.load(); }
  // Shuts the listening socket down, so that the receive loop fails as on a receive error.
  void close_listener();

  // Stops for good: no new connections, every waiting request closed without an answer (and any
  // that comes later closed at once), then the receive loop, the connections and the helper
  // threads joined. Called again, does nothing.
  void stop();
  // True once the endpoint stopped or its receive loop failed: a request that starts waiting then
  // is closed at once.
  bool stopping() const { return closing_.load(); }

  const std::shared_ptr<db::Database> database;
  const std::shared_ptr<db::RunEventSink> run_events;
  // The agent browsers whose tools the endpoint serves; without them, those are unknown tools.
  const std::shared_ptr<browser::BrowserRegistry> browsers;
  const std::shared_ptr<PendingLock> pending;
  PoisonMutex<AlwaysAllowSet> always_allow;
  HelperThreads helpers;

 private:
  friend std::expected<std::shared_ptr<ApprovalServer>, std::string> start_approval_server(
      std::shared_ptr<db::Database>, std::shared_ptr<db::RunEventSink>,
      std::shared_ptr<browser::BrowserRegistry>, EndpointOptions);
  friend void receive_loop_failed(ApprovalServer& server, const std::string& error);

  const std::string secret_;
  const std::uint16_t port_;
  // Releases every waiting request and joins the helpers and the connections.
  void close_and_join();

  const TurnRunning turn_running_;
  std::atomic<bool> listening_{true};
  std::atomic<bool> stop_requested_{false};  // `stop` was called: the loop's end is no failure
  std::atomic<bool> closing_{false};
  std::mutex stop_mutex_;  // held by `stop` throughout, so that a second call waits for the first
  std::unique_ptr<HttpServer> http_;  // set once before the receive loop starts
  std::jthread receive_loop_;
};

using ApprovalServerPtr = std::shared_ptr<ApprovalServer>;

// Binds 127.0.0.1 on a port the system chooses, makes the secret and starts the server thread.
// "The approval server could not start: {}" when binding fails; "The approval server has no
// port." when the bound address has none.
std::expected<ApprovalServerPtr, std::string> start_approval_server(
    std::shared_ptr<db::Database> database, std::shared_ptr<db::RunEventSink> run_events,
    std::shared_ptr<browser::BrowserRegistry> browsers, EndpointOptions options = {});

// What the server thread does when its receive loop ends: the endpoint stops listening, one line
// goes to standard error (unless the endpoint is being stopped), its waiting requests are closed
// without an answer and its connections ended and joined.
void receive_loop_failed(ApprovalServer& server, const std::string& error);

// Waiting requests and their release.

// The thread id of every waiting request, each once; empty when the lock is poisoned.
std::vector<std::string> list_waiting_threads(PendingLock& pending);

// Takes the entry out of the map (whose lock the caller holds); none when there is none.
std::optional<PendingRequest> take_pending_request(PendingMap& pending,
                                                   std::string_view request_id);

// Ends every waiting request of the thread with "The turn ended before the person answered.".
// Called when a turn's stream ends and when a run is stopped (with the run registry's lock held).
void end_pending_asks(PendingLock& pending, std::string_view thread_id);
void end_pending_asks(ApprovalServer& server, std::string_view thread_id);

// `end_pending_asks`, then drops the thread's always-allow rules. Called when a thread is deleted.
void forget_thread_asks(ApprovalServer& server, std::string_view thread_id);

// Answers.

// The body of `approval_answer`: allows or refuses the waiting request; with `allow` and `always`
// records the thread's always-allow rule for the request's tool and input first.
std::expected<void, std::string> answer_approval(ApprovalServer& server,
                                                 std::string_view request_id, bool allow,
                                                 bool always, std::string_view reason);

// The body of `approval_answer_question`: every value of `answers` must be a non-blank text.
std::expected<void, std::string> answer_question(ApprovalServer& server,
                                                 std::string_view request_id, const Json& answers);

}  // namespace pelko::approvals
