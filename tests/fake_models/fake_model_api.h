#pragma once
// A loopback fake of the model APIs that the agent programs speak: the Anthropic Messages API
// (POST /v1/messages, streamed as server-sent events) and the OpenAI Responses API
// (POST /v1/responses, server-sent events). Each test scripts the answers in order; every request
// is recorded. A request that finds no scripted answer gets a short text answer.
//
// It also stands in for the desktop's local MCP endpoint at POST /mcp/{token}/{thread id} (or
// /mcp/{thread id} with the token in an Authorization header, not checked here): a
// minimal MCP server whose one tool, `approve`, allows every permission request. Every other
// path, the cloud's /mcp among them, answers 404.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"

namespace pelko::fakes {

// A parent folder for CODEX_HOME folders in tests. codex refuses to set up its helper programs when
// its home lies under the system temporary folder, and a checkout (the build folder with it) may
// itself lie there, so this picks the build folder only when it is outside; else /var/tmp.
std::string codex_home_parent(const std::string& build_dir);

struct TextBlock {
  std::string text;
  int chunks = 1;  // how many deltas the text is streamed in
};
struct ThinkingBlock {
  std::string text;
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  Json input = Json::object();
};
using AnswerBlock = std::variant<TextBlock, ThinkingBlock, ToolUseBlock>;

// An HTTP error answer: Anthropic {"type":"error","error":{type,message}}, OpenAI
// {"error":{type,message,code}}.
struct ApiError {
  int status = 400;
  std::string type = "invalid_request_error";
  std::string message = "scripted failure";
};

struct ModelAnswer {
  std::vector<AnswerBlock> blocks;
  std::optional<ApiError> error;
  std::int64_t input_tokens = 11;
  std::int64_t output_tokens = 7;
  // How many requests in a row this answer serves (programs retry, or fall back, on errors).
  int times = 1;
  // A pause before each streamed event after the first, for a turn that streams slowly.
  int event_gap_ms = 0;

  static ModelAnswer text(std::string text, int chunks = 1);
  static ModelAnswer thinking_then_text(std::string thinking, std::string text);
  static ModelAnswer tool_call(std::string id, std::string name, Json input);
  static ModelAnswer api_error(int status, std::string type, std::string message, int times = 1);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's first value, or "".
  std::string header(std::string_view name) const;
  // The body as JSON (null when it is not JSON).
  Json json() const;
};

class FakeModelApi {
 public:
  // Starts listening on 127.0.0.1 at a free port.
  FakeModelApi();
  ~FakeModelApi();
  FakeModelApi(const FakeModelApi&) = delete;
  FakeModelApi& operator=(const FakeModelApi&) = delete;

  int port() const;
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // A codex config.toml whose model provider is this fake (key from CODEX_API_KEY, no retries).
  void write_codex_config(const std::filesystem::path& codex_home) const;

  // Queues the answer of the next main request to POST /v1/messages.
  void script_anthropic(ModelAnswer answer);
  // Queues the answer of the next request to POST /v1/responses.
  void script_openai(ModelAnswer answer);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The requests to one path.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Requests that took a scripted answer, per API.
  std::vector<RecordedRequest> answered_anthropic() const;
  std::vector<RecordedRequest> answered_openai() const;

  // The arguments of every `approve` call of the local MCP stand-in.
  std::vector<Json> approvals() const;

  // How many scripted answers are still waiting.
  std::size_t pending_anthropic() const;
  std::size_t pending_openai() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether a Messages API request is the agent's own turn (it offers tools), rather than one of the
// program's side requests (titles, summaries, quota checks).
bool is_agent_turn_request(const Json& body);

}  // namespace pelko::fakes
