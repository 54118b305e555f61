#pragma once
// A small HTTP/1.1 server for the loopback interface: one listening socket and a receive loop
// that watches every connection waiting for a request (new, or kept alive after a reply) without
// a thread of its own, through epoll. Once a connection has sent a whole request head, the loop
// hands it to a thread the server owns, which serves it, and further requests already sent, and
// hands it back. The request target is kept exactly as sent and the body is read only when the
// handler asks for it, through a limit; a body that was not read in full closes the connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace pelko::approvals {

// One response. Without a content type the response carries no Content-Type header.
struct HttpReply {
  std::uint16_t status = 200;
  std::optional<std::string> content_type;
  std::string body;
};

struct HttpLimits {
  // How long a kept-alive connection may wait for the first byte of its next request.
  std::chrono::milliseconds idle_timeout{60'000};
  // How long reading one request, head and body together, may take from its first byte, and how
  // long writing one response may take.
  std::chrono::milliseconds read_timeout{30'000};
  // Longest request line plus headers.
  std::size_t max_head_bytes = 64 * 1024;
  // Connections waiting for a request (they cost a descriptor and the bytes sent so far), and
  // never more than a quarter of the descriptors the process may open. To make room for a new one
  // beyond this, the one that has waited longest is closed, among those whose caller the handler
  // has not vouched for, when there are any.
  std::size_t max_waiting_connections = 1024;
  // The answer to a request for which no thread can be had.
  HttpReply busy_reply{503, std::nullopt, ""};
};

// One request as the handler sees it.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual const std::string& method() const = 0;
  // The request target exactly as the client sent it (path and query).
  virtual const std::string& target() const = 0;
  // The first header of that name (compared without regard to ASCII case).
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // How many headers of that name the request has.
  virtual std::size_t header_count(std::string_view name) const = 0;
  // Reads the body, at most `limit` bytes; bytes beyond that are not read. The error is a short
  // description (time-out, connection closed, malformed chunk).
  virtual std::expected<std::string, std::string> read_body(std::size_t limit) = 0;
  // The caller passed the handler's checks: while its connection waits for its next request, it
  // is closed to make room only after those of callers not vouched for.
  virtual void vouch() = 0;
};

using HttpHandler = std::function<HttpReply(HttpExchange&)>;

class HttpServer {
 public:
  // Binds 127.0.0.1 on a port the system chooses and listens. The error is the system's text.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind_loopback(HttpLimits limits);
  // `stop`.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound port; none when the bound address is not an IP socket address.
  std::optional<std::uint16_t> port() const;

  // The receive loop: accepts connections, waits for their requests and serves each with
  // `handler` on a thread of the server's own; a connection that sends nothing for the idle limit,
  // or not a whole head within the read limit of its first byte, is closed. Threads that ended are
  // joined as the loop wakes. Returns the receive error that ended it. Run on one thread only.
  std::string serve(const HttpHandler& handler);

  // Shuts the listening socket down, so that the receive loop fails as on any receive error.
  void shut_down();

  // Shuts the listening socket and every connection down and joins the connection threads. A
  // handler that blocks on something other than its connection must be released first.
  void stop();

  // Connection threads not joined yet (running, or ended since the loop last woke).
  std::size_t connection_threads() const;
  // Connections the receive loop watches for their next request.
  std::size_t waiting_connections() const;

 private:
  struct Slot;
  struct Waiting;
  class Loop;

  HttpServer(fd::Fd listener, fd::Fd wake, HttpLimits limits);
  void reap_finished();
  void serve_connection(Slot& slot, const HttpHandler& handler);
  // A served connection goes back to the loop; false once the loop is gone.
  bool hand_back(Waiting waiting);
  void wake_loop();

  fd::Fd listener_;
  fd::Fd wake_;  // an eventfd that wakes the loop: connections handed back, or the stop
  const HttpLimits limits_;

  mutable std::mutex mutex_;  // guards slots_, returned_, waiting_count_, looping_, stopping_
  std::list<Slot> slots_;     // nodes never move while their thread runs
  std::vector<Waiting> returned_;
  std::size_t waiting_count_ = 0;
  bool looping_ = false;
  bool stopping_ = false;
};

// Serves `bytes` as one connection whose peer sent them and then closed its side: the bytes the
// server writes back, exactly as on a socket. No socket and no thread; nothing times out.
std::string serve_bytes(std::string_view bytes, const HttpHandler& handler,
                        const HttpLimits& limits = {});

}  // namespace pelko::approvals
