#pragma once
// A small HTTP/1.1 server for the loopback interface: one listening socket, a receive loop that
// hands every connection to a thread the server owns, and per connection one request at a time
// with keep-alive. The request target is kept exactly as sent and the body is read only when the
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
  // Connections that the handler has not vouched for yet. A connection beyond this gets
  // `busy_reply` at once and is closed, without a thread of its own.
  std::size_t max_unchecked_connections = 64;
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
  // The caller passed the handler's checks: from now on its connection no longer counts against
  // the limit of unchecked connections.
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

  // The receive loop: waits for each connection and serves it with `handler` on a thread of the
  // server's own; threads of connections that ended are joined as the next one arrives. Returns
  // the receive error that ended it. Run on one thread only.
  std::string serve(const HttpHandler& handler);

  // Shuts the listening socket down, so that the receive loop fails as on any receive error.
  void shut_down();

  // Shuts the listening socket and every connection down and joins the connection threads. A
  // handler that blocks on something other than its connection must be released first.
  void stop();

  // Connection threads not joined yet (running, or ended since the last connection arrived).
  std::size_t connection_threads() const;

 private:
  struct Slot;

  HttpServer(fd::Fd listener, HttpLimits limits);
  void reap_finished();
  void serve_connection(Slot& slot, const HttpHandler& handler);
  void vouch(Slot& slot);

  fd::Fd listener_;
  const HttpLimits limits_;

  mutable std::mutex mutex_;  // guards slots_, unchecked_ and stopping_
  std::list<Slot> slots_;     // nodes never move while their thread runs
  std::size_t unchecked_ = 0;
  bool stopping_ = false;
};

// Serves `bytes` as one connection whose peer sent them and then closed its side: the bytes the
// server writes back, exactly as on a socket. No socket and no thread; nothing times out.
std::string serve_bytes(std::string_view bytes, const HttpHandler& handler,
                        const HttpLimits& limits = {});

}  // namespace pelko::approvals
