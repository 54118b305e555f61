#pragma once
// A small HTTP(S) client on libcurl. One `Client` holds the settings; every `send` uses a fresh
// curl handle, so nothing (connections, cookies) is shared between requests. Requests to a
// loopback host never go through a proxy.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::http {

struct Header {
  std::string name;
  std::string value;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // in arrival order, of the final response
  std::string body;
  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // When set, the body arrives here piece by piece instead of in `Response::body`; answering
  // false aborts the transfer (a failure of kind Other).
  std::function<bool(std::string_view)> on_body;
  // When set, called once with the final response's status and headers before its first body
  // piece (or at the end, for a response without a body); answering false aborts the transfer
  // (a failure of kind Other).
  std::function<bool(const Response&)> on_response;
};

enum class FailureKind {
  Timeout,  // the time limit passed
  Connect,  // no connection: refused, unreachable, name not resolved, TLS set-up failed
  Other,
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  // The status line and headers had arrived when the failure came (it broke off the body).
  bool response_started = false;
  long status = 0;      // the status, when the response had started
  std::string message;  // libcurl's description
};

// The most body bytes a client keeps of one answer unless told otherwise.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{16} << 20;

// The sentence of a failure that ended an answer at `limit` bytes.
std::string body_too_large_text(std::size_t limit);

struct ClientOptions {
  std::string user_agent;
  // The most body bytes an answer kept in `Response::body` may bring; a longer one ends the
  // request (a failure of kind Other whose message is body_too_large_text). A body handed to
  // `Request::on_body` is its receiver's to bound.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Limit on the whole exchange, from connecting until the body has been read; 0 for none.
  std::chrono::milliseconds timeout{0};
  // Limit on connecting alone; 0 for libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  // Gives up when less than one byte a second arrives for this long; 0 for no such limit.
  std::chrono::seconds stall_timeout{0};
  // Trusted roots in PEM. Empty: the system's default store. Otherwise these alone, and the
  // system store is not consulted.
  std::string roots_pem;
  // Further trusted roots in PEM, added to the roots above (or to the system's default bundle).
  std::string extra_roots_pem;
  bool follow_redirects = false;
  // With follow_redirects: the most redirects followed (a further one fails); negative for no
  // limit.
  long max_redirects = -1;
  // Redirects may lead only to https addresses.
  bool redirects_https_only = false;
};

class Client {
 public:
  // Checks the settings; an extra root that holds no PEM certificate is refused.
  static std::expected<Client, std::string> create(ClientOptions options);

  // Sends one request and waits for the whole response. Any status is a response; only a
  // transfer that did not complete is a failure.
  std::expected<Response, Failure> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
  std::string ca_blob_;  // the roots handed to libcurl, empty for its defaults
  bool replace_system_roots_ = false;
};

// The standard reason phrase of a status ("Not Found"), none for a status without one.
std::optional<std::string_view> reason_phrase(long status);

// Whether the text holds at least one PEM certificate that parses.
bool holds_pem_certificate(std::string_view pem);

// Whether the URL's host is a loopback address or "localhost".
bool is_loopback_url(std::string_view url);

}  // namespace pelko::http
