#pragma once
// A small HTTP/1.1 server for the loopback interface: one listening socket, a receive loop that
// hands every connection to a thread of its own, and per connection one request at a time with
// keep-alive. The request target is kept exactly as sent and the body is read only when the
// handler asks for it, through a limit; a body that was not read in full closes the connection.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::approvals {

struct HttpLimits {
  // How long a kept-alive connection may wait for the first byte of its next request.
  std::chrono::milliseconds idle_timeout{60'000};
  // How long reading one request (head and body) may take once its first byte arrived, and how
  // long writing one response may take.
  std::chrono::milliseconds read_timeout{30'000};
  // Longest request line plus headers.
  std::size_t max_head_bytes = 64 * 1024;
};

// One response. Without a content type the response carries no Content-Type header.
struct HttpReply {
  std::uint16_t status = 200;
  std::optional<std::string> content_type;
  std::string body;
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
};

using HttpHandler = std::function<HttpReply(HttpExchange&)>;

class HttpServer {
 public:
  // Binds 127.0.0.1 on a port the system chooses and listens. The error is the system's text.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind_loopback(HttpLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound port; none when the bound address is not an IP socket address.
  std::optional<std::uint16_t> port() const;

  // The receive loop: waits for each connection and starts a thread that serves it with
  // `handler`; returns the receive error that ended it. Run on one thread only.
  std::string serve(const HttpHandler& handler);

  // Shuts the listening socket down, so that the receive loop fails as on any receive error.
  void shut_down();

 private:
  HttpServer(int fd, HttpLimits limits) : fd_(fd), limits_(limits) {}
  std::atomic<int> fd_;
  HttpLimits limits_;
};

// The standard reason phrase of a status ("Not Found"); "Unknown" for others.
std::string_view status_reason(std::uint16_t status);

}  // namespace pelko::approvals
