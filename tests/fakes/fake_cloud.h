#pragma once
// A loopback stand-in for the cloud service. It records every request (method, path, headers,
// body) and answers from a script that each test sets up: fixed answers per method and path,
// answers used once in order, and handlers per MCP tool for "POST /mcp". Anything unscripted is
// answered 404 with a JSON error body. Plain HTTP, or HTTPS with a certificate of the test's own.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace httplib {
class Server;
}

namespace pelko::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // the path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The body as JSON; null when it is not JSON.
  Json json() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waits this long before answering (cut short when the fake stops).
  std::chrono::milliseconds delay{0};
  // When above 0: a chunked answer that sends `body` this many times, stopping early when the
  // client goes away or the fake stops.
  std::size_t repeat = 0;

  static Reply json(const Json& value, int status = 200);
  static Reply text(std::string body, int status = 200, std::string content_type = "text/plain");
  // A 200 whose chunked body is `piece` sent `times` times.
  static Reply repeated(std::string piece, std::size_t times,
                        std::string content_type = "application/json");
  // A refusal in the cloud's shape: {"error": code, "message": message}.
  static Reply error(int status, std::string code, std::string message);
  // A JSON-RPC answer whose first content item carries `value` as JSON text.
  static Reply mcp_result(const Json& value);
  // A JSON-RPC answer whose first content item is `text`, with isError as given.
  static Reply mcp_text(std::string text, bool is_error = false);
  // A JSON-RPC error answer.
  static Reply mcp_error(std::string message);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeCloud {
 public:
  struct Tls {
    std::filesystem::path cert;  // PEM, the server's certificate
    std::filesystem::path key;   // PEM, its private key
  };

  // Listens on 127.0.0.1 at a free port.
  FakeCloud();
  explicit FakeCloud(const Tls& tls);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:PORT" (or https).
  std::string base_url() const;
  int port() const { return port_; }

  // A path with a "?" is matched against path and query; otherwise against the path alone.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);
  // Answers used once each, in the order given, before any `on` answer of the same route.
  void once(std::string method, std::string path, Reply reply);
  // Handles "POST /mcp" calls of method "tools/call" naming this tool.
  void on_tool(std::string name, Handler handler);
  void on_tool(std::string name, Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // The "POST /mcp" requests that called this tool.
  std::vector<RecordedRequest> tool_calls(std::string_view name) const;

 private:
  void start(std::unique_ptr<httplib::Server> server, bool tls);
  Reply answer(const RecordedRequest& request);
  void wait(std::chrono::milliseconds delay);
  bool stopped();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> once_;
  std::map<std::string, Handler> tools_;
};

// The cloud's embedded design editor. POST "/v1/desktop/ux-session" answers {"url": the editor
// page of the design sent, under `workspace_id`}; GET of each design's editor page in `designs`
// serves `ux_editor_page`. The pages report what their script found with a GET of
// "/desktop/ux-report?design=...&bridge=...&fetch=..." (see `ux_editor_reports`), and poll
// GET "/desktop/ux-command" for an order: "other-design" or "other-origin" clicks that link,
// "new-window" asks for a window of "/desktop/ux-new-window", "where" reports "design=...&at={the
// page's address}". Script orders with `once`.
void serve_ux_editor(FakeCloud& cloud, std::string workspace_id, std::vector<std::string> designs,
                     std::string other_design, std::string other_origin);

// "/desktop/ux/{workspace_id}/{design}".
std::string ux_editor_path(std::string_view workspace_id, std::string_view design);

// An editor page: a link to another design's editor page (#other-design), a link to another
// origin (#other-origin) and a script that tries the program's command bridge and a fetch of the
// program's pages, then reports what it got; any event pushed into the page is reported too.
std::string ux_editor_page(std::string_view base, std::string_view workspace_id,
                           std::string_view design, std::string_view other_design,
                           std::string_view other_origin);

// The reports the editor pages sent, in order, as their query texts.
std::vector<std::string> ux_editor_reports(const FakeCloud& cloud);

// A certificate authority made for one test with the `openssl` program, and a server certificate
// it signed for 127.0.0.1 and localhost.
struct TestCa {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// Writes the files into `dir`; the error is openssl's output.
std::expected<TestCa, std::string> make_test_ca(const std::filesystem::path& dir);

}  // namespace pelko::testing
