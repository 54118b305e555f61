/*
 * Runs a scripted HTTP or HTTPS server on loopback that plays the cloud, its MCP endpoint and its
 * design editor pages for tests. A test sets up replies with on(), once() and on_tool(); the
 * server's threads record an incoming request, let answer() choose a reply and send it after its
 * delay, and the test then reads back what arrived. Routes, queued replies, tools, recorded
 * requests and the stop flag are shared between those threads and the test under one mutex. The
 * free functions at the end create certificates for the HTTPS form and build the editor page,
 * which reports back through ordinary requests to the same server.
 */
#include "fakes/fake_cloud.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>

#include "platform/process.h"
#include "support/wait.h"

namespace pelko::testing {

namespace {

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The id is 1 whatever id the request carried.
Json rpc_answer(Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", std::move(result)}};
}

}  // namespace

// An absent header gives nullopt, while one sent without a value gives an empty string, so a test
// can tell the two apart.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// A body that does not parse gives null, so callers test is_object() before they look up members.
Json RecordedRequest::json() const {
  auto parsed = parse_json(body);
  return parsed ? *parsed : Json();
}

Reply Reply::json(const Json& value, int status) {
  return Reply{.status = status, .body = dump(value)};
}

Reply Reply::text(std::string body, int status, std::string content_type) {
  return Reply{.status = status, .body = std::move(body), .content_type = std::move(content_type)};
}

// The body holds a single piece and the server sends it again and again, so a huge answer needs
// little memory: "ab" with times 3 arrives as "ababab". With times 0 the reply takes the plain
// path and the piece is sent once.
Reply Reply::repeated(std::string piece, std::size_t times, std::string content_type) {
  return Reply{.body = std::move(piece), .content_type = std::move(content_type), .repeat = times};
}

Reply Reply::error(int status, std::string code, std::string message) {
  return json(Json{{"error", std::move(code)}, {"message", std::move(message)}}, status);
}

// The value travels as a string inside the content item, so the client has to parse JSON twice to
// reach it.
Reply Reply::mcp_result(const Json& value) {
  return mcp_text(dump(value));
}

// A failure flagged here is still a JSON-RPC result, which is how MCP reports that the tool itself
// failed; mcp_error() fails the call at the protocol level instead. The isError member is left out
// on success.
Reply Reply::mcp_text(std::string text, bool is_error) {
  Json result{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
  if (is_error) result["isError"] = true;
  return json(rpc_answer(std::move(result)));
}

Reply Reply::mcp_error(std::string message) {
  return json(Json{{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"error", Json{{"code", -32000}, {"message", std::move(message)}}}});
}

FakeCloud::FakeCloud() {
  start(std::make_unique<httplib::Server>(), false);
}

FakeCloud::FakeCloud(const Tls& tls) {
  start(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()), true);
}

// Returns only when the server is accepting connections, and throws if it cannot be set up, bound
// or kept listening.
void FakeCloud::start(std::unique_ptr<httplib::Server> server, bool tls) {
  server_ = std::move(server);
  tls_ = tls;
  if (!server_->is_valid()) throw std::runtime_error("the fake cloud could not be set up");
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    // Without a '?' find() gives npos and substr() keeps the whole target; "/a?x=1" becomes "/a".
    r.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    {
      // Requests can arrive on several server threads at once. Recording comes before answering,
      // so a test that has seen the answer also finds the request. The lock ends here because
      // answer() takes it again.
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
    Reply reply = answer(r);
    wait(reply.delay);
    res.status = reply.status;
    if (reply.repeat > 0) {
      // The provider runs after this handler has returned and may be copied, so the countdown
      // lives on the heap, shared by the copies, and the piece is captured by value.
      auto left = std::make_shared<std::size_t>(reply.repeat);
      res.set_chunked_content_provider(
          reply.content_type, [this, left, piece = reply.body](size_t, httplib::DataSink& sink) {
            // Checked before each piece, so a long body cannot hold up the destructor.
            if (*left == 0 || stopped()) {
              sink.done();
              return true;
            }
            --*left;
            return sink.write(piece.data(), piece.size());
          });
      return;
    }
    res.set_content(reply.body, reply.content_type.c_str());
  };
  // Every path of every method; the body has been read when these run.
  server_->Get(".*", handle).Post(".*", handle).Put(".*", handle).Patch(".*", handle);
  server_->Delete(".*", handle).Options(".*", handle);
  // Binding happens before the thread starts, so the port is known to base_url() as soon as the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake cloud could not listen on 127.0.0.1");
  // Becomes true when listening ends, so the wait below also finishes early on a failure instead
  // of using up its ten seconds.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    *ended = true;
  });
  // stop() does nothing to a server that is not running yet, so only go on once it runs.
  wait_for(
      std::chrono::seconds(10), [&] { return server_->is_running() || *ended; },
      std::chrono::milliseconds(1));
  if (*ended) throw std::runtime_error("the fake cloud stopped listening at once");
}

// The flag is set under the mutex so that a handler about to sleep in wait() cannot miss the
// wake-up. Delayed handlers are released before the server is stopped, and the join comes last
// because the thread still uses this object.
FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeCloud::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// The reply is copied for each request, so it stands until replaced, unlike one given to once().
void FakeCloud::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

// A second call with the same method and path replaces the first. A path may include a query, and
// then matches only that exact target.
void FakeCloud::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

// Replies for the same key queue up and are used in the order they were added, one request each.
void FakeCloud::once(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  once_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeCloud::on_tool(std::string name, Handler handler) {
  std::lock_guard lock(mutex_);
  tools_[std::move(name)] = std::move(handler);
}

void FakeCloud::on_tool(std::string name, Reply reply) {
  on_tool(std::move(name), [reply](const RecordedRequest&) { return reply; });
}

// Queued replies win over tool handlers, and those over standing routes; within queues and routes
// the full target is tried before the bare path. For GET /a?x=1 the order is once "/a?x=1", once
// "/a", route "/a?x=1", route "/a", then the 404.
Reply FakeCloud::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    for (const auto& key :
         {std::pair{request.method, request.target}, std::pair{request.method, request.path}}) {
      auto q = once_.find(key);
      if (q != once_.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
    }
    if (request.method == "POST" && request.path == "/mcp") {
      Json body = request.json();
      // The body comes from the program under test, so its shape is checked step by step; a call
      // that names no registered tool falls through to the routes.
      if (body.is_object() && body.value("method", "") == "tools/call" && body.contains("params") &&
          body["params"].is_object() && body["params"].contains("name") &&
          body["params"]["name"].is_string()) {
        auto t = tools_.find(body["params"]["name"].get<std::string>());
        if (t != tools_.end()) handler = t->second;
      }
    }
    if (!handler) {
      for (const auto& key :
           {std::pair{request.method, request.target}, std::pair{request.method, request.path}}) {
        auto r = routes_.find(key);
        if (r != routes_.end()) {
          handler = r->second;
          break;
        }
      }
    }
  }
  // Runs on a copy and outside the lock, so a handler may itself call on(), once() or requests(),
  // which take the mutex.
  if (handler) return handler(request);
  return Reply::error(
      404, "not_found",
      "The fake cloud has no answer for " + request.method + " " + request.target + ".");
}

bool FakeCloud::stopped() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Sleeps for the delay, but returns early once the destructor sets the stop flag.
void FakeCloud::wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

std::vector<RecordedRequest> FakeCloud::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeCloud::requests(std::string_view method,
                                                 std::string_view path) const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(mutex_);
  for (const auto& r : requests_) {
    // A path with a query must equal the whole target; without one it matches whatever query was
    // sent. So "/a" finds "/a?x=1" and "/a?x=2", while "/a?x=1" finds only the first.
    bool has_query = path.find('?') != std::string_view::npos;
    if (r.method == method && (has_query ? r.target == path : r.path == path)) out.push_back(r);
  }
  return out;
}

std::vector<RecordedRequest> FakeCloud::tool_calls(std::string_view name) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests("POST", "/mcp")) {
    Json body = r.json();
    if (body.is_object() && body.contains("params") && body["params"].is_object() &&
        body["params"].value("name", "") == name)
      out.push_back(std::move(r));
  }
  return out;
}

// Leaves the certificates and keys in dir, which must already exist. On failure the error is
// openssl's own error output, or the reason it could not be started.
std::expected<TestCa, std::string> make_test_ca(const std::filesystem::path& dir) {
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  auto ca_key = dir / "ca.key";
  auto csr = dir / "server.csr";
  auto ext = dir / "server.ext";
  {
    std::FILE* f = std::fopen(ext.c_str(), "w");
    if (!f) return std::unexpected(std::string("could not write ") + ext.string());
    std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n", f);
    std::fclose(f);
  }
  // The order matters: the first step makes the self-signed CA, the second the server's key and
  // signing request, and the third signs that request with the CA's key. -nodes leaves the keys
  // unencrypted, so nothing stops to ask for a passphrase. The extensions are given at signing,
  // where they enter the certificate.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key.string(),
       "-out", ca.ca_cert.string(), "-days", "2", "-subj", "/CN=Pelko Test CA"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", ca.server_key.string(), "-out",
       csr.string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.ca_cert.string(), "-CAkey",
       ca_key.string(), "-CAcreateserial", "-out", ca.server_cert.string(), "-days", "2",
       "-extfile", ext.string()},
  };
  for (const auto& argv : steps) {
    auto out = process::run(process::Command{.argv = argv});
    if (!out) return std::unexpected("openssl could not be started: " + out.error());
    if (!out->status.success()) return std::unexpected(out->err);
  }
  return ca;
}

// For workspace "w1" and design "home" this gives "/desktop/ux/w1/home".
std::string ux_editor_path(std::string_view workspace_id, std::string_view design) {
  return "/desktop/ux/" + std::string(workspace_id) + "/" + std::string(design);
}

// The page's script tries the program's message bridge and a fetch of its pelko: pages, then
// reports both results in its title, its text and a request to /desktop/ux-report. After that it
// asks /desktop/ux-command for an order every 150 ms.
std::string ux_editor_page(std::string_view base, std::string_view workspace_id,
                           std::string_view design, std::string_view other_design,
                           std::string_view other_origin) {
  std::string page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Editor @DESIGN@</title>
<style>html,body{margin:0;height:100%;background:#1f8f3a;color:#fff;font:16px sans-serif}
a{display:block;padding:8px;color:#fff}</style></head>
<body>
<a id="other-design" href="@BASE@@OTHER_PATH@">Another design</a>
<a id="other-origin" href="@OTHER_ORIGIN@/elsewhere">Another site</a>
<p id="report">checking</p>
<script>
(async () => {
  let bridge = 'none';
  const handler = window.webkit?.messageHandlers?.pelko;
  if (handler) {
    try {
      const answer = await handler.postMessage({cmd: 'app_version', args: {}});
      bridge = 'answered:' + JSON.stringify(answer);
    } catch (e) {
      bridge = 'refused:' + e;
    }
  } else if (window.__PELKO__) {
    bridge = 'global';
  }
  let pages = 'none';
  try {
    const r = await fetch('pelko://localhost/index.html');
    pages = 'status:' + r.status + ':' + (await r.text()).length;
  } catch (e) {
    pages = 'refused';
  }
  const report = 'design=@DESIGN@&bridge=' + encodeURIComponent(bridge) +
      '&fetch=' + encodeURIComponent(pages);
  document.getElementById('report').textContent = report;
  document.title = 'Editor @DESIGN@ ' + report;
  fetch('/desktop/ux-report?' + report).catch(() => {});
  // Were the program's events pushed into this page, this would report them.
  window.__PELKO__ = {receive: (m) => {
    fetch('/desktop/ux-report?design=@DESIGN@&event=' + encodeURIComponent(JSON.stringify(m)));
  }};
  // The test's orders: click one of the links, or tell where the page is.
  setInterval(async () => {
    let order = '';
    try {
      order = await (await fetch('/desktop/ux-command')).text();
    } catch (e) {}
    if (order === 'other-design' || order === 'other-origin') {
      document.getElementById(order).click();
    } else if (order === 'new-window') {
      window.open('/desktop/ux-new-window', '_blank');
    } else if (order === 'where') {
      fetch('/desktop/ux-report?design=@DESIGN@&at=' + encodeURIComponent(location.href));
    }
  }, 150);
})();
</script>
</body></html>
)html";
  // The search resumes after the inserted value, so a value that contains its own placeholder
  // cannot loop forever.
  auto put = [&page](std::string_view name, std::string_view value) {
    for (std::size_t at = page.find(name); at != std::string::npos;
         at = page.find(name, at + value.size()))
      page.replace(at, name.size(), value);
  };
  put("@OTHER_PATH@", ux_editor_path(workspace_id, other_design));
  put("@OTHER_ORIGIN@", other_origin);
  put("@BASE@", base);
  put("@DESIGN@", design);
  return page;
}

// The cloud must already be listening, since its base address is built into the pages here.
void serve_ux_editor(FakeCloud& cloud, std::string workspace_id, std::vector<std::string> designs,
                     std::string other_design, std::string other_origin) {
  std::string base = cloud.base_url();
  cloud.on("POST", "/v1/desktop/ux-session", [base, workspace_id](const RecordedRequest& request) {
    Json body = request.json();
    // An absent design reads as null, so the one is_string() test covers both a missing member and
    // one of another type.
    std::string design = body.is_object() && body.value("design", Json()).is_string()
                             ? body["design"].get<std::string>()
                             : std::string();
    return Reply::json(Json{{"url", base + ux_editor_path(workspace_id, design)}});
  });
  for (const std::string& design : designs) {
    // Each page is built once, now, and served unchanged on every load.
    cloud.on("GET", ux_editor_path(workspace_id, design),
             Reply::text(ux_editor_page(base, workspace_id, design, other_design, other_origin),
                         200, "text/html; charset=utf-8"));
  }
  cloud.on("GET", "/desktop/ux-report", Reply::text("ok"));
  // A test gives an order by calling once() for this path: a single poll takes it, and later polls
  // get this standing reply again.
  cloud.on("GET", "/desktop/ux-command", Reply::text(""));
}

// Gives the queries in arrival order and still percent-encoded, such as
// "design=home&bridge=none&fetch=refused". A report without a query yields an empty entry, so
// there is one entry per request.
std::vector<std::string> ux_editor_reports(const FakeCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& r : cloud.requests("GET", "/desktop/ux-report")) {
    std::size_t q = r.target.find('?');
    out.push_back(q == std::string::npos ? std::string() : r.target.substr(q + 1));
  }
  return out;
}

}  // namespace pelko::testing
