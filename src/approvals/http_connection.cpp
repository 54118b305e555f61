/*
 * Reads HTTP/1.x requests from a byte stream, gives each to a handler and writes the reply, for as
 * long as the connection can be reused. The same request loop runs over a connected socket or over
 * bytes in memory, through a small transport interface. The head is parsed before the handler
 * runs, but the body is read only when the handler asks for it, so the choice to keep the
 * connection is made after the handler returns. On a socket, the loop hands an idle connection
 * back with its unread bytes, which must be passed in again when serving resumes.
 */
#include "approvals/http_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "platform/http.h"
#include "platform/text.h"

namespace pelko::approvals {

namespace {

// `ok` means that at least one byte was appended; with the other values nothing was, and the
// caller gives up on the request.
enum class Fill { ok, eof, timeout, error };

// Where a connection's bytes come from and go to.
class Transport {
 public:
  virtual ~Transport() = default;
  // Appends what arrives before the deadline to `into`.
  virtual Fill receive(std::string& into, Clock::time_point deadline) = 0;
  // True only when all of `data` was taken before the deadline.
  virtual bool send(std::string_view data, Clock::time_point deadline) = 0;
  virtual void vouch() = 0;
};

// The characters HTTP allows in a token, here used for methods and header names; space and colon
// are not among them.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value lists the token (compared without regard to case).
bool lists_token(std::string_view value, std::string_view token) {
  // For "keep-alive, Close" and the token "close", the first part is "keep-alive", the second is
  // trimmed to "Close" and matches. Whole parts are compared, so "closed" does not.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view part = trim_ows(value.substr(0, comma));
    if (text::ascii_iequals(part, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The day and month names come from fixed tables, because HTTP wants the English ones whatever the
// locale, and the time is UTC.
std::string http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Why a request head could not be taken.
enum class HeadFailure { closed, malformed, too_large };

// One connection's request loop and, as the handler's view, its current request. The transport and
// the limits are held by reference and must outlive it. Header values and body belong to the
// current request and are reset when the next head is read.
class Connection final : public HttpExchange {
 public:
  // `received` holds bytes that arrived already, the first of them at `first_byte`.
  Connection(Transport& transport, const HttpLimits& limits, std::string received = {},
             std::optional<Clock::time_point> first_byte = std::nullopt)
      : transport_(transport),
        limits_(limits),
        buf_(std::move(received)),
        first_byte_(first_byte) {}

  // Serves requests until the connection ends: false. With `hand_back`, returns true instead
  // once a reply went out on a connection that stays open and the next request is not all there
  // yet; the bytes of it that are come with `take_received`.
  bool serve(const HttpHandler& handler, bool hand_back = false) {
    for (;;) {
      // `served_` is false on the first pass, so a call always tries to read one request, even
      // when nothing has arrived yet. After a reply, a following request whose head is already in
      // the buffer is served at once, without handing the connection back.
      if (hand_back && served_ && !head_complete()) return true;
      served_ = true;
      auto head = read_head();
      if (!head) {
        // After a bad head it is unknown where the next request would start, so the connection
        // ends with the reply. A `closed` failure, which includes a timeout, gets no reply.
        if (head.error() == HeadFailure::malformed) write_reply({400, std::nullopt, ""}, true);
        if (head.error() == HeadFailure::too_large) write_reply({431, std::nullopt, ""}, true);
        return false;
      }
      HttpReply reply;
      bool failed = false;
      try {
        reply = handler(*this);
      } catch (const std::exception&) {
        // An exception from the handler ends this connection after a 500, and does not leave the
        // thread.
        failed = true;
        reply = {500, std::nullopt, ""};
      }
      // Unread body bytes would be taken for the next request's head, so a handler that left some
      // costs the connection. This must be worked out after the handler ran, since the handler
      // does the reading.
      bool close = failed || !keep_alive_ || !body_complete();
      if (!write_reply(reply, close) || close) return false;
    }
  }

  // Empties the buffer into the result, so it is meant for the end, once `serve` has returned
  // true.
  std::string take_received() { return std::move(buf_); }

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }

  std::optional<std::string> header(std::string_view name) const override {
    // The first field of that name wins; `header_count` tells whether there are more.
    for (const auto& [key, value] : headers_) {
      if (text::ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
  }

  std::size_t header_count(std::string_view name) const override {
    return static_cast<std::size_t>(
        std::count_if(headers_.begin(), headers_.end(),
                      [&](const auto& h) { return text::ascii_iequals(h.first, name); }));
  }

  std::expected<std::string, std::string> read_body(std::size_t limit) override {
    // The body leaves the buffer as it is read, so the first result is kept. Later calls get the
    // same body or the same error, whatever limit they pass.
    if (body_) return *body_;
    if (body_error_) return std::unexpected(*body_error_);
    auto body = read_body_once(limit);
    if (!body) {
      body_error_ = body.error();
      // After a failed read the position in the stream is unknown, so `body_complete` must report
      // false from now on.
      broken_ = true;
      return std::unexpected(body.error());
    }
    body_ = std::move(*body);
    return *body_;
  }

  void vouch() override { transport_.vouch(); }

 private:
  enum class BodyKind { none, length, chunked };

  Fill fill(Clock::time_point deadline) { return transport_.receive(buf_, deadline); }

  std::expected<void, HeadFailure> read_head() {
    // Clears what the last request left behind. `broken_` is not reset, because a broken body read
    // closes the connection and no further head is read.
    method_.clear();
    target_.clear();
    headers_.clear();
    body_.reset();
    body_error_.reset();
    continue_sent_ = false;
    body_kind_ = BodyKind::none;
    body_left_ = 0;
    chunked_done_ = false;

    // Until the request's first byte the idle limit applies; from it one deadline covers the
    // head and the body.
    bool started = !buf_.empty();
    auto deadline = Clock::now() + (started ? limits_.read_timeout : limits_.idle_timeout);
    // The first request's time runs from when its first byte arrived, not from when this thread
    // took over. With a 30-second limit and a thread that starts 2 seconds after that byte, 28
    // seconds are left.
    if (started && first_byte_) deadline = *first_byte_ + limits_.read_timeout;
    // Used once; a later request whose bytes are already buffered is timed from the moment its
    // reading starts.
    first_byte_.reset();
    request_deadline_ = deadline;
    std::size_t end;
    for (;;) {
      end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) break;
      // Checked only after the search for the blank line failed, so the buffer is not allowed to
      // grow without end while a head stays unfinished.
      if (buf_.size() > limits_.max_head_bytes) return std::unexpected(HeadFailure::too_large);
      if (fill(deadline) != Fill::ok) return std::unexpected(HeadFailure::closed);
      // The first bytes of a new request replace the idle deadline by the read deadline. Later
      // bytes do not extend it, so a client that sends slowly still runs out of time.
      if (!started) {
        started = true;
        deadline = Clock::now() + limits_.read_timeout;
        request_deadline_ = deadline;
      }
    }
    // One receive may bring the end of the head and pass the limit together, so the size is
    // checked again with the four bytes of the blank line. With a limit of 100, a blank line found
    // at 97 makes 101 and is refused.
    if (end + 4 > limits_.max_head_bytes) return std::unexpected(HeadFailure::too_large);
    std::string head = buf_.substr(0, end);
    // What follows the head stays in the buffer: the body's start, or the next request.
    buf_.erase(0, end + 4);
    if (!parse_head(head)) return std::unexpected(HeadFailure::malformed);
    return {};
  }

  // Fills in the request's fields from a head without its closing blank line, and decides how the
  // body is delimited. False means a 400 and the end of the connection, so fields set before the
  // failure do not reach a handler.
  bool parse_head(std::string_view head) {
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // In "POST /mcp HTTP/1.1" the spaces are at 4 and 9, which gives the target the four
    // characters from 5. A further space would fall into the version and fail the comparison
    // there.
    std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) return false;
    std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!std::all_of(method.begin(), method.end(), is_token_char)) return false;
    // The cast matters where `char` is signed: a byte from 0x80 up would be negative and count as
    // a control character.
    if (std::any_of(target.begin(), target.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
      return false;
    }
    // HTTP/1.1 stays open unless told otherwise, HTTP/1.0 closes unless told otherwise; the
    // Connection header below may change either.
    if (version == "HTTP/1.1") {
      keep_alive_ = true;
    } else if (version == "HTTP/1.0") {
      keep_alive_ = false;
    } else {
      return false;
    }
    bool http10 = version == "HTTP/1.0";
    method_ = method;
    target_ = target;

    std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
    while (!rest.empty()) {
      std::size_t next = rest.find("\r\n");
      std::string_view field = rest.substr(0, next);
      rest = next == std::string_view::npos ? "" : rest.substr(next + 2);
      std::size_t colon = field.find(':');
      // A folded line, which starts with a space or tab, fails here for lack of a colon or below
      // on its name, as does a name with a space before the colon.
      if (colon == std::string_view::npos || colon == 0) return false;
      std::string_view name = field.substr(0, colon);
      if (!std::all_of(name.begin(), name.end(), is_token_char)) return false;
      std::string_view value = trim_ows(field.substr(colon + 1));
      // A lone carriage return or line feed inside a value is refused too, so a value cannot hold
      // a line break; a tab may stay.
      if (std::any_of(value.begin(), value.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
          })) {
        return false;
      }
      headers_.emplace_back(std::string(name), std::string(value));
    }

    if (auto connection = header("Connection")) {
      if (lists_token(*connection, "close")) keep_alive_ = false;
      if (http10 && lists_token(*connection, "keep-alive")) keep_alive_ = true;
    }
    http10_ = http10;

    std::optional<std::uint64_t> length;
    for (const auto& [key, value] : headers_) {
      if (!text::ascii_iequals(key, "Content-Length")) continue;
      // Eighteen digits always fit in 64 bits, so `stoull` cannot throw. A sign, a space or a list
      // such as "5, 5" is refused.
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
      }
      std::uint64_t v = std::stoull(value);
      // Repeated lengths are accepted when they agree: 5 and 5 pass, 5 and 6 leave the body's end
      // in doubt and are refused.
      if (length && *length != v) return false;
      length = v;
    }
    std::size_t encodings = header_count("Transfer-Encoding");
    if (encodings > 0) {
      // A body has a single way of finding its end. A length beside an encoding, a second encoding
      // field or anything but "chunked" is refused, not guessed at.
      if (length || encodings > 1 || !text::ascii_iequals(*header("Transfer-Encoding"), "chunked"))
        return false;
      body_kind_ = BodyKind::chunked;
    } else if (length && *length > 0) {
      body_kind_ = BodyKind::length;
      body_left_ = *length;
    }
    return true;
  }

  // Whether nothing of the request's body is left on the connection.
  bool body_complete() const {
    if (broken_) return false;
    switch (body_kind_) {
      case BodyKind::none:
        return true;
      case BodyKind::length:
        // If a body of 10 bytes was read with a limit of 4, then 6 are left and the connection
        // closes after the reply.
        return body_left_ == 0;
      case BodyKind::chunked:
        return chunked_done_;
    }
    return false;
  }

  // Sent when the handler first asks for the body, so a request answered without reading it never
  // invites the client to send. HTTP/1.0 has no such interim reply. False only when sending
  // failed.
  bool send_continue_once() {
    if (continue_sent_ || http10_) return true;
    continue_sent_ = true;
    auto expect = header("Expect");
    if (!expect || !text::ascii_iequals(*expect, "100-continue")) return true;
    return transport_.send("HTTP/1.1 100 Continue\r\n\r\n", request_deadline_);
  }

  std::expected<std::string, std::string> read_body_once(std::size_t limit) {
    if (body_kind_ == BodyKind::none) return std::string();
    if (!send_continue_once()) return std::unexpected(std::string("the connection closed"));
    // The head's deadline goes on for the body; time the handler spent before asking counts
    // against it.
    auto deadline = request_deadline_;
    if (body_kind_ == BodyKind::length) {
      std::string body;
      // A body longer than the limit is cut there and returned without an error. `body_left_` then
      // stays above 0, which closes the connection.
      std::uint64_t want = std::min<std::uint64_t>(body_left_, limit);
      while (body.size() < want) {
        if (buf_.empty()) {
          if (auto f = fill(deadline); f != Fill::ok) return std::unexpected(fill_text(f));
        }
        // Takes no more than this body's share, since the buffer may already hold the next
        // request.
        std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(want - body.size(), buf_.size()));
        body.append(buf_, 0, take);
        buf_.erase(0, take);
      }
      body_left_ -= want;
      return body;
    }
    return read_chunked(limit, deadline);
  }

  // Takes one line off the buffer and returns it without its line end. The head's size limit also
  // bounds an unfinished line.
  std::expected<std::string, std::string> read_line(Clock::time_point deadline) {
    for (;;) {
      std::size_t eol = buf_.find("\r\n");
      if (eol != std::string::npos) {
        std::string line = buf_.substr(0, eol);
        buf_.erase(0, eol + 2);
        return line;
      }
      if (buf_.size() > limits_.max_head_bytes)
        return std::unexpected(std::string("a chunk line is too long"));
      if (auto f = fill(deadline); f != Fill::ok) return std::unexpected(fill_text(f));
    }
  }

  // Joins the chunks into one body and stops at the limit. `chunked_done_` is set only when the
  // last chunk and its trailer were read, so every other way out closes the connection.
  std::expected<std::string, std::string> read_chunked(std::size_t limit,
                                                       Clock::time_point deadline) {
    std::string body;
    for (;;) {
      auto line = read_line(deadline);
      if (!line) return std::unexpected(line.error());
      // Whatever follows a semicolon is an extension and is ignored: "1a;x=y" leaves "1a".
      std::string_view size_text = trim_ows(std::string_view(*line).substr(0, line->find(';')));
      // Fifteen hexadecimal digits stay below 2 to the 60th, so the sum below cannot overflow.
      if (size_text.empty() || size_text.size() > 15) {
        return std::unexpected(std::string("a chunk size is malformed"));
      }
      std::uint64_t size = 0;
      for (char c : size_text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return std::unexpected(std::string("a chunk size is malformed"));
        // For "1a": 0 * 16 + 1 = 1, then 1 * 16 + 10 = 26 bytes.
        size = size * 16 + static_cast<std::uint64_t>(digit);
      }
      if (size == 0) {
        // Trailer fields up to the empty line.
        for (;;) {
          // Trailer fields are dropped, but they must be consumed for the next request to start in
          // the right place.
          auto trailer = read_line(deadline);
          if (!trailer) return std::unexpected(trailer.error());
          if (trailer->empty()) break;
        }
        chunked_done_ = true;
        return body;
      }
      // The body never exceeds the limit, so this cannot wrap. With a limit of 10, 8 bytes held
      // and a chunk of 5, the room is 2 and the body returns with 10 bytes.
      std::uint64_t room = limit - body.size();
      std::uint64_t want = std::min(size, room);
      while (want > 0) {
        if (buf_.empty()) {
          if (auto f = fill(deadline); f != Fill::ok) return std::unexpected(fill_text(f));
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(want, buf_.size()));
        body.append(buf_, 0, take);
        buf_.erase(0, take);
        want -= take;
      }
      // At the limit the rest stays unread; the connection is closed after the reply.
      if (size > room || body.size() == limit) return body;
      // A chunk's data is followed by a line end, which reads as an empty line; anything else
      // means that the size and the data disagree.
      auto end = read_line(deadline);
      if (!end) return std::unexpected(end.error());
      if (!end->empty()) return std::unexpected(std::string("a chunk is longer than its size"));
    }
  }

  static std::string fill_text(Fill f) {
    switch (f) {
      case Fill::timeout:
        return "the client stopped sending";
      case Fill::eof:
        return "the connection closed";
      default:
        return "the connection failed";
    }
  }

  // The reply gets a deadline of its own, because the handler may have waited far past the
  // request's. A HEAD request gets the headers alone.
  bool write_reply(const HttpReply& reply, bool close) {
    return transport_.send(format_reply(reply, close, http10_, method_ != "HEAD"),
                           Clock::now() + limits_.read_timeout);
  }

  // The qualified name reaches the free function, which this member would otherwise hide.
  bool head_complete() const { return approvals::head_complete(buf_, limits_.max_head_bytes); }

  Transport& transport_;
  const HttpLimits& limits_;
  std::string buf_;                              // bytes received and not yet consumed
  Clock::time_point request_deadline_;           // the current request's, from its first byte
  std::optional<Clock::time_point> first_byte_;  // of the first request, when it came earlier
  bool served_ = false;                          // a request of this thread was answered

  // The current request.
  std::string method_;
  std::string target_;
  // In order of arrival, with repeated names kept apart.
  std::vector<std::pair<std::string, std::string>> headers_;
  bool keep_alive_ = true;
  bool http10_ = false;
  BodyKind body_kind_ = BodyKind::none;
  std::uint64_t body_left_ = 0;  // length bodies: bytes not read yet
  bool chunked_done_ = false;
  bool continue_sent_ = false;
  bool broken_ = false;  // a read failed; the connection is not reused
  std::optional<std::string> body_;
  std::optional<std::string> body_error_;
};

// A connected socket.
class SocketTransport final : public Transport {
 public:
  // `vouch` must hold a callable, since calling an empty `std::function` throws.
  SocketTransport(int fd, std::function<void()> vouch) : fd_(fd), vouch_(std::move(vouch)) {}

  Fill receive(std::string& into, Clock::time_point deadline) override {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The remaining time is cut to whole milliseconds, so less than one counts as expired.
      if (left.count() <= 0) return Fill::timeout;
      pollfd p{fd_, POLLIN, 0};
      // The cap keeps a distant deadline within `int`. A signal that interrupts the wait leads
      // back to the top, where the time left is worked out anew, so signals cannot stretch the
      // deadline.
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Fill::error;
      if (ready == 0) return Fill::timeout;
      char chunk[16 * 1024];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fill::error;
      if (n == 0) return Fill::eof;
      into.append(chunk, static_cast<std::size_t>(n));
      // Returns after one successful read, however small; the callers loop until they have what
      // they need.
      return Fill::ok;
    }
  }

  // The socket may take only part of the data, so the rest is sent in further rounds under the
  // same deadline.
  bool send(std::string_view data, Clock::time_point deadline) override {
    while (!data.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      // Without this flag, writing to a connection the peer has closed would raise SIGPIPE, which
      // by default ends the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void vouch() override { vouch_(); }

 private:
  int fd_;  // borrowed: the server's slot owns it and outlives this
  std::function<void()> vouch_;
};

// Bytes that arrived at once, then the end of the stream; what is sent is collected.
class BufferTransport final : public Transport {
 public:
  // Keeps only a view, so the bytes must outlive the transport.
  explicit BufferTransport(std::string_view input) : input_(input) {}

  Fill receive(std::string& into, Clock::time_point) override {
    // Once the input is used up the stream has ended, so a loop waiting for another request stops
    // instead of blocking; deadlines play no part.
    if (input_.empty()) return Fill::eof;
    std::size_t n = std::min<std::size_t>(input_.size(), 16 * 1024);
    into.append(input_.substr(0, n));
    input_.remove_prefix(n);
    return Fill::ok;
  }

  bool send(std::string_view data, Clock::time_point) override {
    output.append(data);
    return true;
  }

  void vouch() override {}

  std::string output;

 private:
  std::string_view input_;
};

}  // namespace

std::string format_reply(const HttpReply& reply, bool close, bool http10, bool with_body) {
  std::string_view reason = http::reason_phrase(reply.status).value_or("Unknown");
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
  if (reply.content_type) out += fmt::format("Content-Type: {}\r\n", *reply.content_type);
  // Gives the full body's size even when the body is left out, as a HEAD reply should.
  out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  out += fmt::format("Date: {}\r\n", http_date());
  // An open HTTP/1.1 connection is the default and needs no header; an HTTP/1.0 client has to be
  // told.
  if (close) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  if (with_body) out += reply.body;
  return out;
}

// An oversized head counts as complete, because no further bytes are needed to refuse it; waiting
// for its end would hold back the 431.
bool head_complete(std::string_view bytes, std::size_t max_head_bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.size() > max_head_bytes;
}

// Serves a socket until it ends or falls idle between requests. It does not close the socket;
// `open` tells the caller whether to keep it, and `received` may hold the start of the next
// request.
Served serve_socket(int socket, std::function<void()> vouch, const HttpLimits& limits,
                    std::string received, std::optional<Clock::time_point> first_byte,
                    const HttpHandler& handler) {
  SocketTransport transport(socket, std::move(vouch));
  Connection connection(transport, limits, std::move(received), first_byte);
  Served served;
  served.open = connection.serve(handler, true);
  if (served.open) served.received = connection.take_received();
  return served;
}

// Runs the whole exchange in memory and returns all the output, with the replies one after another
// when the input holds several requests.
std::string serve_bytes(std::string_view bytes, const HttpHandler& handler,
                        const HttpLimits& limits) {
  BufferTransport transport(bytes);
  Connection(transport, limits).serve(handler);
  // The explicit move is needed, since a member of a local object is not moved on return by
  // itself.
  return std::move(transport.output);
}

}  // namespace pelko::approvals
