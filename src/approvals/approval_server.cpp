/*
 * Agent requests that need a person's decision wait here behind a loopback HTTP endpoint. A
 * receive thread passes each exchange to the MCP handler, while the answering functions remove a
 * request from the shared pending map and send the outcome through its sender. Removal happens
 * under the map's lock, so only one caller can get hold of a given request. Shutdown depends on
 * order: waiting requests are released first, then helper threads are joined, then the HTTP server
 * is stopped. "Always allow" rules are kept apart from the requests and last until their thread is
 * forgotten.
 */
#include "approvals/approval_server.h"

#include <glib.h>

#include <cstdio>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "approvals/http_server.h"
#include "approvals/mcp_endpoint.h"
#include "approvals/permissions.h"
#include "db/store.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::approvals {

namespace {

// A version-4 UUID in its simple form: 32 lower-case hexadecimal digits.
std::string simple_uuid() {
  std::string id = new_uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace

// The first draw moves to the upper half and the second fills the lower. The seed must stay fixed
// while a set uses this hash, or stored rules could no longer be found.
AlwaysAllowRuleHash::AlwaysAllowRuleHash() : seed(std::random_device{}()) {
  seed = (seed << 32) ^ std::random_device{}();
}

std::size_t AlwaysAllowRuleHash::operator()(const AlwaysAllowRule& rule) const {
  std::size_t h = seed;
  auto mix = [&h](std::string_view s) {
    // Each step mixes in the hash so far, so the order of the two fields matters and swapping
    // their texts normally gives another result.
    h ^= std::hash<std::string_view>{}(s) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  };
  mix(rule.thread_id);
  mix(rule.key);
  return h;
}

// Runs `job` on a new thread, or returns false without running it after `stop` or when no thread
// can be created. Finished helpers are cleared out here, on the next start, not at the moment they
// end.
bool HelperThreads::start(std::function<void(std::stop_token)> job) {
  std::list<Helper> finished;  // joined once the lock below is released
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  for (auto it = helpers_.begin(); it != helpers_.end();) {
    // The successor is taken first because splice moves the node into the other list, where `it`
    // would no longer lead through `helpers_`.
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), helpers_, it);
    it = next;
  }
  // A list keeps its elements in place, so the reference held by the thread stays valid while
  // other helpers come and go, and even when this one is spliced elsewhere.
  Helper& helper = helpers_.emplace_back();
  try {
    helper.thread = std::jthread([this, &helper, job = std::move(job)](std::stop_token stop) {
      job(stop);
      // A very short job waits here until `start` releases the mutex, so `done` cannot be set
      // before `helper.thread` has been assigned.
      std::lock_guard done_lock(mutex_);
      helper.done = true;
    });
  } catch (const std::system_error&) {
    helpers_.pop_back();
    return false;
  }
  return true;
}

// Every helper is asked to stop before the first is joined, so they wind down side by side. The
// joins happen when `running` is destroyed, outside the lock; holding it would deadlock, since
// each helper needs the mutex to mark itself done.
void HelperThreads::stop() {
  std::list<Helper> running;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    running.splice(running.end(), helpers_);
  }
  for (auto& helper : running) helper.thread.request_stop();
}

// Includes helpers that have finished but have not yet been cleared out by a later `start`.
std::size_t HelperThreads::count() const {
  std::lock_guard lock(mutex_);
  return helpers_.size();
}

// Opens no socket and starts no thread; `start_approval_server` adds the HTTP server and the
// receive loop afterwards.
ApprovalServer::ApprovalServer(std::string secret, std::uint16_t port,
                               std::shared_ptr<db::Database> database,
                               std::shared_ptr<db::RunEventSink> run_events,
                               std::shared_ptr<browser::BrowserRegistry> browsers,
                               TurnRunning turn_running)
    : database(std::move(database)),
      run_events(std::move(run_events)),
      browsers(std::move(browsers)),
      pending(std::make_shared<PendingLock>()),
      always_allow(0, AlwaysAllowRuleHash()),
      secret_(std::move(secret)),
      port_(port),
      turn_running_(std::move(turn_running)) {}

ApprovalServer::~ApprovalServer() {
  stop();
}

bool ApprovalServer::turn_running(std::string_view thread_id) const {
  // Without a callback no turn counts as running.
  return turn_running_ && turn_running_(thread_id);
}

void ApprovalServer::stop() {
  std::lock_guard lock(stop_mutex_);
  // Set before the listener shuts down, so that the receive loop sees a requested end and prints
  // no error.
  stop_requested_.store(true);
  if (http_) http_->shut_down();
  // The loop's end releases and joins everything (`receive_loop_failed`).
  if (receive_loop_.joinable()) receive_loop_.join();
  // Covers a server whose receive thread never started, where no loop end has done this work.
  close_and_join();
}

void ApprovalServer::close_and_join() {
  closing_.store(true);
  // Connections that wait for the person end only once their requests are released; a helper's
  // further sending end must not keep one waiting.
  PendingMap closed;
  // The swap empties the shared map while its lock is held; the answers are then sent with the
  // lock free.
  if (auto map = pending->lock()) closed.swap(**map);
  for (auto& [id, request] : closed) (void)request.sender.send(Deny{kClosedWithoutAnswer});
  closed.clear();
  helpers.stop();
  if (http_) http_->stop();
}

// The token is an HMAC-SHA256 of the thread id under the server's secret, 64 digits long. It is
// recomputed when needed, so no token list has to be stored, and one thread's token does not fit
// another.
std::string ApprovalServer::thread_token(std::string_view thread_id) const {
  // In lower-case hexadecimal.
  g_autofree gchar* mac = g_compute_hmac_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(secret_.data()), secret_.size(),
      reinterpret_cast<const guchar*>(thread_id.data()), thread_id.size());
  return mac;
}

bool ApprovalServer::token_matches(std::string_view token, std::string_view thread_id) const {
  std::string expected = thread_token(thread_id);
  if (token.size() != expected.size()) return false;
  // In constant time: how far a guess matches tells nothing.
  unsigned char differs = 0;
  // Differences are collected with OR, so one unequal pair is enough: 'a' against 'b' gives 0x61 ^
  // 0x62 = 3, and later equal pairs cannot clear it.
  for (std::size_t i = 0; i < expected.size(); ++i) differs |= token[i] ^ expected[i];
  return differs == 0;
}

std::string ApprovalServer::endpoint_url(std::string_view thread_id) const {
  return fmt::format("http://127.0.0.1:{}/mcp/{}/{}", port_, thread_token(thread_id), thread_id);
}

// Unlike `stop`, this neither sets the stop flag nor joins. The receive loop then ends by itself,
// reports that on stderr and releases the waiting requests.
void ApprovalServer::close_listener() {
  if (http_) http_->shut_down();
}

std::expected<ApprovalServerPtr, std::string> start_approval_server(
    std::shared_ptr<db::Database> database, std::shared_ptr<db::RunEventSink> run_events,
    std::shared_ptr<browser::BrowserRegistry> browsers, EndpointOptions options) {
  HttpLimits http_limits;
  http_limits.idle_timeout = options.idle_timeout;
  http_limits.read_timeout = options.read_timeout;
  http_limits.max_waiting_connections = options.max_waiting_connections;
  http_limits.busy_reply = busy_reply();
  auto bound = HttpServer::bind_loopback(http_limits);
  if (!bound)
    return std::unexpected(fmt::format("The approval server could not start: {}", bound.error()));
  // The port is needed before the server is built, because every endpoint URL contains it.
  auto port = (*bound)->port();
  if (!port) return std::unexpected(std::string(kNoPort));

  // Two simple UUIDs make a 64-character secret, new for each server.
  auto server = std::make_shared<ApprovalServer>(
      simple_uuid() + simple_uuid(), *port, std::move(database), std::move(run_events),
      std::move(browsers), std::move(options.turn_running));
  // Must be in place before the thread below starts, since the loop uses `http_` at once.
  server->http_ = std::move(*bound);
  // The loop holds no reference: the server's owner ends it by destroying or stopping the server.
  ApprovalServer* raw = server.get();
  try {
    server->receive_loop_ = std::jthread([raw] {
      std::string error = raw->http_->serve(
          [raw](HttpExchange& exchange) { return handle_mcp_request(*raw, exchange); });
      receive_loop_failed(*raw, error);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("The approval server could not start: {}", e.what()));
  }
  return server;
}

// Runs on the receive thread whenever serving ends, after a requested stop too; only an
// unrequested end is printed.
void receive_loop_failed(ApprovalServer& server, const std::string& error) {
  if (!server.stop_requested_.load()) {
    std::fprintf(stderr, "The approval server stopped listening: %s\n", error.c_str());
  }
  server.listening_.store(false);
  // Nothing can reach these requests once the endpoint's handle is gone: close them now, and end
  // the connections, which no one can answer any more.
  server.close_and_join();
}

std::vector<std::string> list_waiting_threads(PendingLock& pending) {
  auto map = pending.lock();
  if (!map) return {};
  // The set removes duplicates and sorts: two requests of thread "b" and one of "a" give "a", "b".
  std::set<std::string> ids;
  for (const auto& [id, request] : **map) ids.insert(request.thread_id);
  return {ids.begin(), ids.end()};
}

// The caller must hold the map's lock. The request is moved out before the erase destroys its
// entry, and a second call with the same id finds nothing.
std::optional<PendingRequest> take_pending_request(PendingMap& pending,
                                                   std::string_view request_id) {
  auto it = pending.find(request_id);
  if (it == pending.end()) return std::nullopt;
  PendingRequest request = std::move(it->second);
  pending.erase(it);
  return request;
}

void end_pending_asks(PendingLock& pending, std::string_view thread_id) {
  auto map = pending.lock();
  if (!map) return;
  for (auto it = (*map)->begin(); it != (*map)->end();) {
    if (it->second.thread_id != thread_id) {
      ++it;
      continue;
    }
    // Nobody waiting any more is fine.
    (void)it->second.sender.send(Deny{kTurnEnded});
    // Erase returns the following entry, which keeps the loop valid while it removes.
    it = (*map)->erase(it);
  }
}

void end_pending_asks(ApprovalServer& server, std::string_view thread_id) {
  end_pending_asks(*server.pending, thread_id);
}

// The pending map's lock is released before the rules are locked, so the two are never held
// together here.
void forget_thread_asks(ApprovalServer& server, std::string_view thread_id) {
  end_pending_asks(server, thread_id);
  auto rules = server.always_allow.lock();
  if (!rules) return;
  std::erase_if(**rules, [&](const AlwaysAllowRule& r) { return r.thread_id == thread_id; });
}

std::expected<void, std::string> answer_approval(ApprovalServer& server,
                                                 std::string_view request_id, bool allow,
                                                 bool always, std::string_view reason) {
  std::optional<PendingRequest> request;
  {
    // The lock covers only the removal, so the database lookup and the send below do not block
    // other requests.
    auto map = server.pending->lock();
    if (!map) return std::unexpected(map.error());
    request = take_pending_request(**map, request_id);
  }
  if (!request) return std::unexpected(std::string(kAlreadyAnswered));

  if (allow && always) {
    // When no stored item is found, no rule is made, but this one approval still goes through.
    if (auto item = db::find_approval_item(*server.database, request_id)) {
      std::string tool;
      Json input = nullptr;
      if (item->data.is_object()) {
        if (auto t = item->data.find("tool"); t != item->data.end() && t->is_string()) tool = *t;
        if (auto i = item->data.find("input"); i != item->data.end()) input = *i;
      }
      // Questions are always put to the person: one "always" must not silence later ones.
      if (!is_question_tool(tool)) {
        auto rules = server.always_allow.lock();
        if (!rules) return std::unexpected(rules.error());
        (*rules)->insert({request->thread_id, always_rule_key(tool, input)});
      }
    }
  }

  ApprovalOutcome outcome = Allow{};
  if (!allow) {
    // A reason of blanks counts as none; " too slow " is passed on as "too slow" after the fixed
    // wording.
    std::string_view said = text::trim(reason);
    outcome = said.empty() ? Deny{kRefused} : Deny{std::string(kRefusedSays) + std::string(said)};
  }
  // By now the request has left the map, so after a failed send another attempt reports it as
  // already answered.
  if (!request->sender.send(std::move(outcome))) {
    return std::unexpected(std::string(kNoLongerWaiting));
  }
  return {};
}

std::expected<void, std::string> answer_question(ApprovalServer& server,
                                                 std::string_view request_id, const Json& answers) {
  // An empty object is refused here because the loop below would find nothing wrong with it.
  bool complete = answers.is_object() && !answers.empty();
  if (complete) {
    for (const auto& [key, value] : answers.items()) {
      // The type is tested first, as `get_ref` throws on a value that is not a string. With "yes"
      // for one question and " " for another, the whole answer is refused.
      if (!value.is_string() || text::trim(value.get_ref<const std::string&>()).empty()) {
        complete = false;
        break;
      }
    }
  }
  if (!complete) return std::unexpected(std::string(kAnswerEveryQuestion));

  std::optional<PendingRequest> request;
  {
    auto map = server.pending->lock();
    if (!map) return std::unexpected(map.error());
    // Taken only after the answers pass the check, so an incomplete set leaves the request waiting
    // and the person can try again.
    request = take_pending_request(**map, request_id);
  }
  if (!request) return std::unexpected(std::string(kQuestionAlreadyAnswered));
  if (!request->sender.send(Answers{answers})) {
    return std::unexpected(std::string(kNoLongerWaiting));
  }
  return {};
}

}  // namespace pelko::approvals
