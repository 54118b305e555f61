/*
 * Builds request bytes, sends them over a loopback socket and parses what comes back. Fixture
 * helpers such as rpc join the server's token and a thread id into a path, raw_request turns that
 * into bytes, and http_exchange carries them over a connection of its own. Events the server
 * reports land in RecordingSink, whose mutex and condition variable let the test's thread wait for
 * them. SetUp must have started the server before port, path or a request helper is used. The turn
 * state is shared with a callback given to the server and has its own mutex.
 */
#pragma once
// Test support for the local MCP endpoint: a raw HTTP/1.1 client over loopback (so requests can
// carry any method, header or body), a run-event sink that records what it is told, and a fixture
// with a real database, threads and a started endpoint.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "approvals/approval_server.h"
#include "db/database.h"
#include "db/store.h"
#include "db/thread_events.h"
#include "fakes/cloud_env.h"
#include "support/wait.h"

namespace pelko::testing {

struct RawResponse {
  // Stays 0 when http_exchange got no response, so a caller's status check fails too.
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The name must be given in lower case, as read_response stores it.
  bool has(const std::string& name) const { return headers.contains(name); }
};

// One client connection to 127.0.0.1.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A refused connection is kept as a flag, since some tests expect one.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the test program. One call may take only part of the bytes, so the loop goes on
      // with the rest.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one response (status line, headers, Content-Length body); none on time-out or close.
  std::optional<RawResponse> read_response(
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    // buf_ is searched before the socket is read, because an earlier read may already have brought
    // this response in.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    RawResponse r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t eol = head.find("\r\n");
    std::string status_line = head.substr(0, eol);
    // "HTTP/1.1 " takes 9 characters, so in "HTTP/1.1 404 Not Found" the three from index 9 are
    // "404".
    r.status = std::stoi(status_line.substr(9, 3));
    // A head without header lines holds no line break; pos then starts at the end and the loop is
    // skipped.
    std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string field = head.substr(pos, next - pos);
      std::size_t colon = field.find(':');
      std::string name = field.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header keeps its last value only.
      r.headers[name] = value;
      pos = next + 2;
    }
    // Without Content-Length the body counts as empty; a chunked response would not be decoded and
    // its bytes would stay in buf_.
    std::size_t length = r.has("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (buf_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // True when the server closes the connection within the limit.
  bool closed_by_peer(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Bytes that still arrive do not count as a close. fill also fails on time-out, so the answer
    // is eof_, which is set only after recv reports an end or an error.
    while (fill(deadline)) {
    }
    return eof_;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll takes a negative time as no limit, so an expired deadline must not reach it. Less than
    // a millisecond left rounds to 0 and counts as expired.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  // Received but not yet consumed; what follows one response stays here for the next
  // read_response.
  std::string buf_;
};

// A request's bytes: Host 127.0.0.1:{port}, and Content-Length for a body.
inline std::string raw_request(std::uint16_t port, std::string_view method, std::string_view target,
                               std::optional<std::string_view> body = std::nullopt,
                               const std::vector<std::string>& extra_headers = {}) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, port);
  for (const auto& h : extra_headers) out += h + "\r\n";
  // An empty body still sends Content-Length: 0, while an absent one sends neither header.
  if (body)
    out += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body->size());
  out += "\r\n";
  if (body) out += *body;
  return out;
}

// Sends the bytes on a new connection and reads one response.
inline RawResponse http_exchange(std::uint16_t port, std::string_view bytes) {
  RawConnection c(port);
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(c.send(bytes));
  auto r = c.read_response();
  EXPECT_TRUE(r) << "no response to: " << bytes.substr(0, 200);
  return r.value_or(RawResponse{});
}

inline Json tool_call(const std::string& name, const Json& arguments, Json id = 1) {
  return Json{{"jsonrpc", "2.0"},
              {"id", std::move(id)},
              {"method", "tools/call"},
              {"params", {{"name", name}, {"arguments", arguments}}}};
}

// Records run events as text lines: "item {json}" and "waiting {thread} {true|false}".
class RecordingSink final : public db::RunEventSink {
 public:
  void item_added(const db::ThreadItem& item) override {
    add("item " + dump(db::serialize_thread_item(item)), &items_, item);
  }
  // Left out of the record, so these do not add to the count that wait_for_events looks at.
  void delta(std::string_view, std::string_view) override {}
  void thread_updated(const db::Thread&) override {}
  void waiting(std::string_view thread_id, bool waiting) override {
    add(fmt::format("waiting {} {}", thread_id, waiting), nullptr, {});
  }

  // Returns a copy, so the caller can go through it while the server adds more.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    items_.clear();
  }
  std::vector<db::ThreadItem> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // Waits until `count` events were recorded.
  bool wait_for_events(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // Events from before the call count too, back to the last clear().
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }
  // Waits for an item whose data has this status; its data.
  std::optional<db::ThreadItem> wait_for_item(
      const std::string& status, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    std::optional<db::ThreadItem> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& i : items_) {
        // Data that is not an object is passed over. The oldest match wins and is copied while the
        // lock is held.
        if (i.data.is_object() && i.data.value("status", "") == status) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  void add(std::string line, std::vector<db::ThreadItem>* items, const db::ThreadItem& item) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(line));
      if (items) items->push_back(item);
    }
    // Notified after the lock is released, so a woken waiter does not run straight into it.
    changed_.notify_all();
  }

  std::mutex mutex_;  // guards events_ and items_
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<db::ThreadItem> items_;
};

inline void exec_sql(db::Database& database, const std::string& sql) {
  auto conn = database.lock();
  // A failed ASSERT leaves only this function; the caller itself goes on.
  ASSERT_TRUE(conn) << conn.error();
  auto r = (*conn)->exec(sql);
  ASSERT_TRUE(r) << r.error() << "\n" << sql;
}

// A database with a project and two threads, and a started endpoint.
class EndpointTest : public ::testing::Test {
 protected:
  static constexpr const char* kThread = "11111111-1111-4111-8111-111111111111";
  static constexpr const char* kOther = "22222222-2222-4222-8222-222222222222";

  void SetUp() override {
    auto database = db::prepare_database(dir_.path() / "data");
    ASSERT_TRUE(database) << database.error();
    db_ = *database;
    exec_sql(*db_,
             "INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'alpha', '/tmp', 1);"
             "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
             "updated_at) VALUES ('" +
                 std::string(kThread) +
                 "', 'p1', 'First thread', 'claude', 'edit', '/tmp', 1, 1),"
                 "('" +
                 std::string(kOther) +
                 "', 'p1', 'Second thread', 'claude', 'edit', '/tmp', 1, 1);");
    approvals::EndpointOptions options;
    // The limits come from virtual methods so that a derived fixture can set them before the
    // server starts. SetUp runs after construction, so the overrides are in effect.
    options.idle_timeout = idle_timeout();
    options.read_timeout = read_timeout();
    options.max_waiting_connections = max_waiting_connections();
    // The callback holds its own reference to the turn state, which therefore lives as long as the
    // callback does.
    options.turn_running = [turns = turns_](std::string_view thread) {
      std::lock_guard lock(turns->mutex);
      if (auto left = turns->checks_left.find(thread); left != turns->checks_left.end()) {
        // With checks_left at 2, the first two calls leave 1 and then 0 and fall through to ended;
        // the third finds 0 and answers false, and so do later ones.
        if (left->second == 0) return false;
        --left->second;
      }
      return !turns->ended.contains(thread);
    };
    auto started = approvals::start_approval_server(db_, sink_, nullptr, options);
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
  }

  void TearDown() override {
    // gtest calls this after a failed SetUp too, when there may be no server.
    if (server_) server_->close_listener();
  }

  virtual std::chrono::milliseconds idle_timeout() const { return std::chrono::seconds(5); }
  virtual std::chrono::milliseconds read_timeout() const { return std::chrono::seconds(5); }
  virtual std::size_t max_waiting_connections() const { return 1024; }

  // The endpoint counts every thread's turn as running until it is ended here.
  void end_turn(const std::string& thread) {
    std::lock_guard lock(turns_->mutex);
    turns_->ended.insert(thread);
  }
  // The turn ends once the endpoint has asked `checks` times whether it runs.
  void end_turn_after_checks(const std::string& thread, int checks) {
    std::lock_guard lock(turns_->mutex);
    turns_->checks_left[thread] = checks;
  }

  std::uint16_t port() const { return server_->port(); }
  std::string path(const std::string& thread = kThread) const {
    return "/mcp/" + server_->thread_token(thread) + "/" + thread;
  }

  // POSTs one JSON-RPC message to the thread's path.
  RawResponse rpc(const Json& message, const std::string& thread = kThread) {
    return http_exchange(port(), raw_request(port(), "POST", path(thread), dump(message)));
  }
  // Sends the bytes untouched, which lets a test post an empty body, broken JSON or invalid UTF-8.
  RawResponse rpc_text(std::string_view body, const std::string& thread = kThread) {
    return http_exchange(port(), raw_request(port(), "POST", path(thread), body));
  }

  // Waits until the endpoint holds this many waiting requests.
  void wait_for_pending(std::size_t count) {
    EXPECT_TRUE(wait_for(
        std::chrono::seconds(20),
        [&] {
          auto map = server_->pending->lock();
          return map && (*map)->size() == count;
        },
        std::chrono::milliseconds(5)))
        << "the endpoint does not hold " << count << " waiting requests";
  }

  // Starts a tools/call on its own thread; the future holds the response.
  std::future<RawResponse> rpc_async(const Json& message, const std::string& thread = kThread) {
    // Whatever needs the fixture is worked out here, on the test's thread; the worker gets copies.
    std::string bytes = raw_request(port(), "POST", path(thread), dump(message));
    std::uint16_t p = port();
    // The async policy starts the exchange at once; a deferred one would send nothing until get(),
    // and wait_for_request would run out of time. The future's destructor waits for the exchange
    // to end.
    return std::async(std::launch::async, [p, bytes] { return http_exchange(p, bytes); });
  }

  // The tool result's one text of a tools/call response.
  static std::string result_text(const RawResponse& r) {
    auto body = parse_json(r.body);
    if (!body) return "<not json: " + r.body + ">";
    return (*body)["result"]["content"][0]["text"].get<std::string>();
  }

  // Waits until the thread has a waiting request; its request id (the first, by id).
  std::string wait_for_request(const std::string& thread = kThread) {
    std::string found;
    bool broken = false;
    wait_for(
        std::chrono::seconds(20),
        [&] {
          auto map = server_->pending->lock();
          // Ends the polling at once instead of using up the 20 seconds; the result is then empty
          // and the test fails.
          if (!map) return broken = true;
          for (const auto& [id, request] : **map) {
            if (request.thread_id == thread) found = id;
          }
          return !found.empty();
        },
        std::chrono::milliseconds(5));
    if (found.empty() || broken) ADD_FAILURE() << "no waiting request of " << thread;
    return broken ? std::string() : found;
  }

  struct Turns {
    std::mutex mutex;  // guards ended
    std::set<std::string, std::less<>> ended;
    // Also used under mutex. An entry that reached 0 stays, so the turn remains ended for that
    // thread.
    std::map<std::string, int, std::less<>> checks_left;
  };

  std::shared_ptr<Turns> turns_ = std::make_shared<Turns>();
  TempFolder dir_;
  db::DatabasePtr db_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  // Declared last so that the fixture drops it first, while it still holds the database, the
  // folder and the sink.
  approvals::ApprovalServerPtr server_;
};

}  // namespace pelko::testing
