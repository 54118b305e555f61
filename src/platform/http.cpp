/*
 * Sends HTTP requests through libcurl and turns each outcome into a response or a described
 * failure. `Client::create` settles the trusted roots once; `send` then sets up a new handle,
 * points its callbacks at a `Transfer` on the stack and blocks until the exchange ends. The
 * callbacks collect the head and body and leave flags in that `Transfer`, from which `send` tells
 * a size overrun or a refusal by the receiver from a transport error. libcurl and libcrypto are
 * both opened on first need, so either may turn out to be absent and callers get an error or
 * false.
 */
#include "platform/http.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/text.h"

#include "platform/curl_library.h"
#include "platform/shared_library.h"

namespace pelko::http {

namespace {

// libcrypto, opened on first use: only an extra root certificate is read through it.
struct Crypto {
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf = nullptr;
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
  decltype(&::X509_free) x509_free = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
};

std::expected<Crypto, std::string> open_crypto() {
  auto lib = SharedLibrary::open("libcrypto.so.3", "libcrypto");
  if (!lib) return std::unexpected(lib.error());
  Crypto f;
  lib->bind(f.bio_new_mem_buf, "BIO_new_mem_buf");
  lib->bind(f.bio_free, "BIO_free");
  lib->bind(f.pem_read_bio_x509, "PEM_read_bio_X509");
  lib->bind(f.x509_free, "X509_free");
  lib->bind(f.err_clear_error, "ERR_clear_error");
  if (auto done = lib->complete(); !done) return std::unexpected(done.error());
  return f;
}

const std::expected<Crypto, std::string>& crypto() {
  // Opened once for the whole process; a failed opening is remembered and not tried again.
  static const std::expected<Crypto, std::string> opened = open_crypto();
  return opened;
}

// What the callbacks of one transfer fill in.
struct Transfer {
  // Borrowed from the caller of `send`, which blocks until the transfer is over.
  const Request* request = nullptr;
  Response response;
  // The blank line after a head of status 200 or more has arrived, and no newer status line since.
  bool headers_done = false;
  bool response_seen = false;  // on_response was called
  bool aborted_by_sink = false;
  std::size_t max_body_bytes = 0;
  // Tells the size cap apart from a refusal by the receiver: both end the transfer by a short
  // return from `on_body`.
  bool too_large = false;
};

// Hands the final response's head to the request's observer once; false when it refused it.
bool notify_response(Transfer* t) {
  // Reached from each body piece and once more at the end of a successful transfer. The flag is
  // set before the observer runs, so it hears of a response once.
  if (t->response_seen || !t->request->on_response) return true;
  t->response_seen = true;
  if (t->request->on_response(t->response)) return true;
  t->aborted_by_sink = true;
  return false;
}

// libcurl hands over one header line per call, not NUL-terminated. A return other than the full
// byte count would abort the transfer, so each path returns `size * n`.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) or redirected response came before.
    t->response.headers.clear();
    t->headers_done = false;
    auto sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404, and
    // "HTTP/2 200" gives 200. A line without a space gives 0.
    t->response.status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (line.empty()) {
    // An interim head such as 100 ends in a blank line too, but the real response is still to
    // come.
    if (t->response.status >= 200) t->headers_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  // Splits at the first colon, so a value with colons of its own, such as a URL, stays whole. A
  // line without a colon is dropped.
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
  // The observer must see the head before any body byte. Returning 0 for a non-empty piece makes
  // libcurl stop with a write error, which `send` then explains from the flags.
  if (!notify_response(t)) return 0;
  if (t->request->on_body) {
    if (!t->request->on_body(chunk)) {
      t->aborted_by_sink = true;
      return 0;
    }
    return chunk.size();
  }
  // The kept body never exceeds the cap, so the subtraction cannot wrap, while adding the sizes
  // could. With a cap of 10 and 8 bytes held, a piece of 2 is kept and a piece of 3 ends the
  // transfer.
  if (chunk.size() > t->max_body_bytes - t->response.body.size()) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(chunk);
  return chunk.size();
}

// Used only for a failure before the final head was complete; after that, `send` no longer reports
// a connection problem.
FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return FailureKind::Connect;
    default:
      return FailureKind::Other;
  }
}

}  // namespace

std::string body_too_large_text(std::size_t limit) {
  // A whole number of MiB is shown as such: 16777216 gives "16 MiB", 1500 gives "1500 bytes".
  std::string size = limit % (std::size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                         : std::to_string(limit) + " bytes";
  return "The answer was larger than " + size + ", more than this request reads.";
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

bool holds_pem_certificate(std::string_view pem) {
  if (pem.empty()) return false;
  const auto& lib = crypto();
  if (!lib) return false;
  // The BIO reads `pem` in place without copying, so the text must stay alive until the BIO is
  // freed.
  BIO* bio = lib->bio_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  // Stops at the first certificate in the text; later ones are not looked at.
  X509* cert = lib->pem_read_bio_x509(bio, nullptr, nullptr, nullptr);
  // A failed parse leaves entries in this thread's OpenSSL error queue, where a later call on the
  // thread could take them for its own.
  lib->err_clear_error();
  const bool found = cert != nullptr;
  if (cert) lib->x509_free(cert);
  lib->bio_free(bio);
  return found;
}

bool is_loopback_url(std::string_view url) {
  auto lib = curl::library();
  if (!lib) return false;
  const curl::Functions& c = **lib;
  curl::Url u(c.url());
  if (!u) return false;
  if (c.url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (c.url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return false;
  // The host text was allocated by libcurl and has to go back through its `free`, which this owner
  // does on every return below.
  curl::Text host(raw);
  std::string_view h(host.get());
  if (text::ascii_iequals(h, "localhost") || h == "[::1]") return true;
  // The prefix alone would admit names such as "127.example.com"; only digits and exactly three
  // dots may make up the host.
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

std::expected<Client, std::string> Client::create(ClientOptions options) {
  if (!options.extra_roots_pem.empty() && !holds_pem_certificate(options.extra_roots_pem))
    return std::unexpected(std::string("the extra root certificate holds no PEM certificate"));
  Client c(std::move(options));
  const auto& o = c.options_;
  // Given roots replace the system's. Extra roots alone need the default bundle read in first,
  // because the blob passed in `send` takes that bundle's place.
  if (!o.roots_pem.empty()) {
    c.replace_system_roots_ = true;
    c.ca_blob_ = o.roots_pem;
  } else if (!o.extra_roots_pem.empty()) {
    // The extra roots join the default bundle file; the default certificate folder stays.
    auto lib = curl::library();
    if (!lib) return std::unexpected(lib.error());
    curl::Easy h((*lib)->easy_init());
    if (!h) return std::unexpected(std::string("the HTTP client could not be created"));
    char* cainfo = nullptr;
    (*lib)->easy_getinfo(h.get(), CURLINFO_CAINFO, &cainfo);
    // The path belongs to libcurl and is not freed here. If the bundle cannot be read, the blob
    // starts out empty.
    if (cainfo) c.ca_blob_ = files::read_file(cainfo).value_or("");
  }
  if (!o.extra_roots_pem.empty()) {
    // Without a line break, the END line of one certificate would run into the BEGIN line of the
    // next.
    if (!c.ca_blob_.empty() && c.ca_blob_.back() != '\n') c.ca_blob_ += '\n';
    c.ca_blob_ += o.extra_roots_pem;
  }
  return c;
}

// The handle keeps plain pointers to `errbuf`, `t`, `blob`, the header list and the request body,
// so all of these must outlive `easy_perform`. The client itself is only read.
std::expected<Response, Failure> Client::send(const Request& request) const {
  auto lib = curl::library();
  if (!lib) return std::unexpected(Failure{FailureKind::Other, false, 0, lib.error()});
  const curl::Functions& c = **lib;
  curl::Easy handle(c.easy_init());
  if (!handle)
    return std::unexpected(
        Failure{FailureKind::Other, false, 0, "the HTTP client could not be created"});
  CURL* h = handle.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.request = &request;
  t.max_body_bytes = options_.max_body_bytes;

  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // libcurl may support other schemes, such as file and ftp; a URL with one of those fails here.
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                options_.redirects_https_only ? "https" : "http,https");
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  if (options_.max_redirects >= 0) c.easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  if (!options_.user_agent.empty())
    c.easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (options_.timeout.count() > 0)
    c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (options_.connect_timeout.count() > 0)
    c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(options_.connect_timeout.count()));
  if (options_.stall_timeout.count() > 0) {
    // The two options work as a pair: the transfer fails once its speed has stayed under 1 byte a
    // second for the whole period.
    c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
  }
  // "*" matches every host, so a proxy named in the environment is ignored for this transfer.
  if (is_loopback_url(request.url)) c.easy_setopt(h, CURLOPT_NOPROXY, "*");
  // An answer that announces its length past the cap ends before its body is read.
  if (!request.on_body && request.method != "HEAD")
    c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));

  curl_blob blob{};
  if (!ca_blob_.empty()) {
    // Both default locations are cleared, or the system's roots would be trusted beside the given
    // ones.
    if (replace_system_roots_) {
      c.easy_setopt(h, CURLOPT_CAINFO, nullptr);
      c.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    blob.data = const_cast<char*>(ca_blob_.data());
    blob.len = ca_blob_.size();
    // libcurl reads `ca_blob_` in place, so the client must not be changed or destroyed during the
    // transfer.
    blob.flags = CURL_BLOB_NOCOPY;
    c.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }

  const std::string& m = request.method;
  // HEAD goes through NOBODY: as a mere custom method name, libcurl would wait for a body that
  // never comes. A request body is not sent with HEAD.
  if (m == "HEAD") {
    c.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (m != "GET" || request.body) {
    // Setting POSTFIELDS makes the request a POST, and the custom name then overrides only the
    // word on the request line. So a GET with a body still goes out as GET, and PUT or DELETE work
    // the same way.
    if (m != "POST") c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (request.body) {
      // With an explicit size, the body may hold NUL bytes. POSTFIELDS does not copy the data.
      c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      c.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (m == "POST") {
      // Without fields, libcurl would send a bodyless POST as a GET; empty ones make it a POST of
      // length 0.
      c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      c.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  }

  curl::Slist headers;
  auto add_header = [&](const std::string& line) {
    // Appending to a null list starts one; on failure the result is null and the old list is still
    // owned by `headers`.
    curl_slist* next = c.slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      // `next` is normally the same head that `headers` held. Had it not been released first,
      // `reset` would free the list it had just stored.
      headers.reset(next);
    }
  };
  // No "Expect: 100-continue" round trip before larger bodies.
  add_header("Expect:");
  // "Name:" alone would remove the header; "Name;" is libcurl's form of an empty value.
  for (const auto& hd : request.headers) {
    add_header(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode code = c.easy_perform(h);
  // CURLE_OK means a completed exchange whatever the status, so a 404 is returned as a response.
  if (code == CURLE_OK) {
    long status = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    // A response without a body never reached `on_body`, so its observer is told here; for others
    // this does nothing.
    if (!notify_response(&t)) {
      return std::unexpected(Failure{FailureKind::Other, true, status,
                                     "the response body was refused by its receiver"});
    }
    return std::move(t.response);
  }
  Failure f;
  f.response_started = t.headers_done;
  f.status = t.headers_done ? t.response.status : 0;
  // Once the head is complete the connection evidently worked, so only a timeout keeps a kind of
  // its own.
  f.kind = t.headers_done
               ? (code == CURLE_OPERATION_TIMEDOUT ? FailureKind::Timeout : FailureKind::Other)
               : kind_of(code);
  // The cap is hit either by an announced length, which libcurl checks, or by the bytes counted in
  // `on_body`. The first can come before the blank line that sets `headers_done`, so the status is
  // taken from the parsed head.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    f.kind = FailureKind::Other;
    f.response_started = true;
    f.status = t.response.status;
    f.message = body_too_large_text(options_.max_body_bytes);
    return std::unexpected(std::move(f));
  }
  // A refusal by `on_body` or `on_response` reaches libcurl as a write error; this message names
  // the real cause instead.
  if (t.aborted_by_sink) {
    f.kind = FailureKind::Other;
    f.message = "the response body was refused by its receiver";
    return std::unexpected(std::move(f));
  }
  // libcurl may leave the buffer empty; the code's general description then stands in.
  f.message = errbuf[0] ? std::string(errbuf) : std::string(c.easy_strerror(code));
  return std::unexpected(std::move(f));
}

// The views point at string literals and stay valid for the whole run. A number not listed, such
// as 299 or 306, gives none.
std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

}  // namespace pelko::http
