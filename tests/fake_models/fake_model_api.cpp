/*
 * Runs an HTTP server on the loopback address that answers like the Anthropic Messages API, the
 * OpenAI Responses API and a small MCP endpoint, so that tests can script what a model says. Tests
 * queue answers per provider; a handler takes the next one, or a stock text when the queue is
 * empty, and renders it as JSON or as server-sent events. Queues and recordings live in one shared
 * state behind a mutex, since the server runs on its own threads. Answers must be queued before
 * the request that should get them. The destructor stops the server and joins its thread before
 * the state can go.
 */
#include "fake_models/fake_model_api.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "platform/text.h"
#include "support/wait.h"

namespace pelko::fakes {

// The chunk count sets how many text deltas a streamed answer is cut into; a plain JSON answer
// ignores it.
ModelAnswer ModelAnswer::text(std::string text, int chunks) {
  ModelAnswer a;
  a.blocks.push_back(TextBlock{std::move(text), chunks});
  return a;
}

// The order of the blocks is the order on the wire: thinking gets index 0 and the text index 1.
ModelAnswer ModelAnswer::thinking_then_text(std::string thinking, std::string text) {
  ModelAnswer a;
  a.blocks.push_back(ThinkingBlock{std::move(thinking)});
  a.blocks.push_back(TextBlock{std::move(text), 1});
  return a;
}

// A tool block turns the Anthropic stop reason into "tool_use", which asks the client to run the
// tool and send another request. That request takes the next queued answer, so a test that cares
// about it must script one more.
ModelAnswer ModelAnswer::tool_call(std::string id, std::string name, Json input) {
  ModelAnswer a;
  a.blocks.push_back(ToolUseBlock{std::move(id), std::move(name), std::move(input)});
  return a;
}

// The same error is served `times` times before the queue moves on, which lets one entry outlast a
// client's retries.
ModelAnswer ModelAnswer::api_error(int status, std::string type, std::string message, int times) {
  ModelAnswer a;
  a.error = ApiError{status, std::move(type), std::move(message)};
  a.times = times;
  return a;
}

// The name must be given in lower case, because record() stores the keys that way and the lookup
// is exact. A missing header and an empty one both give "".
std::string RecordedRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? "" : it->second;
}

// A body that does not parse gives a null Json, so callers test is_object() before looking up
// keys.
Json RecordedRequest::json() const {
  auto parsed = parse_json(body);
  return parsed ? *parsed : Json();
}

bool is_agent_turn_request(const Json& body) {
  // The contains() check must come first, as indexing a const Json with a missing key is
  // undefined. The conditional yields a temporary copy, which the reference keeps alive to the end
  // of the function.
  const Json& tools = body.is_object() && body.contains("tools") ? body["tools"] : Json();
  return tools.is_array() && !tools.empty();
}

// The constructor's handlers hold a plain reference to this, so it must outlive the server thread.
// The port is written before that thread starts and not changed afterwards, which is why it needs
// no lock.
struct FakeModelApi::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::deque<ModelAnswer> anthropic;
  std::deque<ModelAnswer> openai;
  // Filled by the server's logger whatever the answer was, unlike the two answered lists, which
  // hold only requests that used up a scripted answer.
  std::vector<RecordedRequest> requests;
  std::vector<RecordedRequest> answered_anthropic;
  std::vector<RecordedRequest> answered_openai;
  // The arguments of each MCP tools/call, in the order they were handled.
  std::vector<Json> approvals;
};

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r{req.method, req.path, {}, req.body};
  // HTTP header names ignore case, so they are stored in one form for header() to find.
  for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
  return r;
}

// The text cut into `chunks` pieces at character boundaries (no empty piece).
std::vector<std::string> pieces(std::string_view s, int chunks) {
  std::size_t n = text::char_count(s);
  // Capped at the character count and raised to at least 1: two characters in 9 chunks give 2
  // pieces. An empty text gives one piece, itself empty, so its block still streams one delta.
  std::size_t parts =
      std::max<std::size_t>(1, std::min<std::size_t>(chunks, std::max<std::size_t>(n, 1)));
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    // Multiplying before dividing spreads the remainder and makes the last end exactly n, so no
    // character is lost. Ten characters in 3 parts end at 3, 6 and 10, giving pieces of 3, 3 and
    // 4.
    std::size_t end = (n * (i + 1)) / parts;
    out.emplace_back(text::char_slice(s, start, end - start));
    start = end;
  }
  return out;
}

// The blank line ends the event. This relies on dump() giving a single line, since a raw line
// break in the data would split the field.
std::string sse(std::string_view event, const Json& data) {
  return fmt::format("event: {}\ndata: {}\n\n", event, dump(data));
}

bool has_tool_use(const ModelAnswer& a) {
  return std::ranges::any_of(
      a.blocks, [](const AnswerBlock& b) { return std::holds_alternative<ToolUseBlock>(b); });
}

// ---- Anthropic Messages API ----

Json anthropic_usage(const ModelAnswer& a) {
  return {{"input_tokens", a.input_tokens},
          {"output_tokens", a.output_tokens},
          {"cache_creation_input_tokens", 0},
          {"cache_read_input_tokens", 0}};
}

Json anthropic_block(const AnswerBlock& b) {
  if (auto* t = std::get_if<TextBlock>(&b)) return {{"type", "text"}, {"text", t->text}};
  if (auto* t = std::get_if<ThinkingBlock>(&b))
    return {{"type", "thinking"}, {"thinking", t->text}, {"signature", "fake-signature"}};
  // Whatever is neither text nor thinking is taken to be a tool call. A new kind of block would
  // make std::get throw here, and likewise in the event builders and openai_item.
  const auto& u = std::get<ToolUseBlock>(b);
  return {{"type", "tool_use"}, {"id", u.id}, {"name", u.name}, {"input", u.input}};
}

// With streaming set, this is the opening shell of a message: empty content and a null stop
// reason, because the blocks and the reason follow in later events.
Json anthropic_message(const ModelAnswer& a, const std::string& model, bool streaming) {
  Json content = Json::array();
  if (!streaming) {
    for (const auto& b : a.blocks) content.push_back(anthropic_block(b));
  }
  return {{"id", "msg_fake"},
          {"type", "message"},
          {"role", "assistant"},
          {"model", model},
          {"content", content},
          {"stop_reason", streaming ? Json() : Json(has_tool_use(a) ? "tool_use" : "end_turn")},
          {"stop_sequence", nullptr},
          {"usage", anthropic_usage(a)}};
}

std::vector<std::string> anthropic_events(const ModelAnswer& a, const std::string& model) {
  std::vector<std::string> out;
  Json start_usage = anthropic_usage(a);
  // The opening event carries a token count of 1; the scripted total follows in message_delta at
  // the end.
  start_usage["output_tokens"] = 1;
  Json start = anthropic_message(a, model, true);
  start["usage"] = start_usage;
  out.push_back(sse("message_start", {{"type", "message_start"}, {"message", start}}));
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const auto& b = a.blocks[i];
    // The index ties each delta to its block, so it must match the one in the start and stop
    // events around it.
    auto delta = [&](const Json& d) {
      out.push_back(sse("content_block_delta",
                        {{"type", "content_block_delta"}, {"index", i}, {"delta", d}}));
    };
    if (auto* t = std::get_if<TextBlock>(&b)) {
      out.push_back(
          sse("content_block_start", {{"type", "content_block_start"},
                                      {"index", i},
                                      {"content_block", {{"type", "text"}, {"text", ""}}}}));
      for (const auto& p : pieces(t->text, t->chunks)) delta({{"type", "text_delta"}, {"text", p}});
    } else if (auto* t = std::get_if<ThinkingBlock>(&b)) {
      out.push_back(sse("content_block_start",
                        {{"type", "content_block_start"},
                         {"index", i},
                         {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}));
      // Thinking goes out in one piece, then its signature, the same value that anthropic_block
      // puts in a plain answer.
      delta({{"type", "thinking_delta"}, {"thinking", t->text}});
      delta({{"type", "signature_delta"}, {"signature", "fake-signature"}});
    } else {
      // The block opens with an empty input object. The real input follows as JSON text in a
      // single delta, which the client parses once the block stops.
      const auto& u = std::get<ToolUseBlock>(b);
      out.push_back(sse(
          "content_block_start",
          {{"type", "content_block_start"},
           {"index", i},
           {"content_block",
            {{"type", "tool_use"}, {"id", u.id}, {"name", u.name}, {"input", Json::object()}}}}));
      delta({{"type", "input_json_delta"}, {"partial_json", dump(u.input)}});
    }
    out.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", i}}));
  }
  // Sent after the last block has stopped, since it closes the message with the stop reason and
  // the final output count.
  out.push_back(sse("message_delta", {{"type", "message_delta"},
                                      {"delta",
                                       {{"stop_reason", has_tool_use(a) ? "tool_use" : "end_turn"},
                                        {"stop_sequence", nullptr}}},
                                      {"usage", {{"output_tokens", a.output_tokens}}}}));
  out.push_back(sse("message_stop", {{"type", "message_stop"}}));
  return out;
}

// ---- OpenAI Responses API ----

Json openai_item(const AnswerBlock& b, std::size_t i, bool done) {
  // Not used for reasoning items, which carry no status here.
  std::string status = done ? "completed" : "in_progress";
  if (auto* t = std::get_if<TextBlock>(&b)) {
    Json content = Json::array();
    if (done)
      content.push_back(
          {{"type", "output_text"}, {"text", t->text}, {"annotations", Json::array()}});
    return {{"id", fmt::format("msg_{}", i)},
            {"type", "message"},
            {"status", status},
            {"role", "assistant"},
            {"content", content}};
  }
  if (auto* t = std::get_if<ThinkingBlock>(&b)) {
    Json summary = Json::array();
    if (done) summary.push_back({{"type", "summary_text"}, {"text", t->text}});
    return {{"id", fmt::format("rs_{}", i)}, {"type", "reasoning"}, {"summary", summary}};
  }
  const auto& u = std::get<ToolUseBlock>(b);
  // The item id comes from the block's position, so the shell and the finished item share it:
  // thinking followed by a tool call gives rs_0 and fc_1. The scripted id goes into call_id, the
  // field a client quotes when it returns the tool's output.
  return {{"id", fmt::format("fc_{}", i)},
          {"type", "function_call"},
          {"status", status},
          {"call_id", u.id},
          {"name", u.name},
          {"arguments", done ? dump(u.input) : ""}};
}

std::vector<std::string> openai_events(const ModelAnswer& a, const std::string& model) {
  std::vector<std::string> out;
  int seq = 0;
  // Each event must go through here to keep the sequence numbers running from 0 without gaps. The
  // type is written both as the event name and inside the data.
  auto emit = [&](std::string_view type, Json data) {
    data["type"] = type;
    data["sequence_number"] = seq++;
    out.push_back(sse(type, data));
  };
  // Kept for the whole stream: the first two events show it in progress with no output, and the
  // end of the function fills it in for response.completed.
  Json response = {{"id", "resp_fake"},       {"object", "response"}, {"created_at", 1700000000},
                   {"status", "in_progress"}, {"model", model},       {"output", Json::array()}};
  emit("response.created", {{"response", response}});
  emit("response.in_progress", {{"response", response}});
  Json output = Json::array();
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const auto& b = a.blocks[i];
    Json added = openai_item(b, i, false);
    std::string id = added["id"];
    emit("response.output_item.added", {{"output_index", i}, {"item", added}});
    if (auto* t = std::get_if<TextBlock>(&b)) {
      Json part = {{"type", "output_text"}, {"text", ""}, {"annotations", Json::array()}};
      emit("response.content_part.added",
           {{"item_id", id}, {"output_index", i}, {"content_index", 0}, {"part", part}});
      // The pieces joined together must equal the full text that the two done events below repeat.
      for (const auto& p : pieces(t->text, t->chunks))
        emit("response.output_text.delta",
             {{"item_id", id}, {"output_index", i}, {"content_index", 0}, {"delta", p}});
      emit("response.output_text.done",
           {{"item_id", id}, {"output_index", i}, {"content_index", 0}, {"text", t->text}});
      part["text"] = t->text;
      emit("response.content_part.done",
           {{"item_id", id}, {"output_index", i}, {"content_index", 0}, {"part", part}});
    } else if (auto* t = std::get_if<ThinkingBlock>(&b)) {
      Json part = {{"type", "summary_text"}, {"text", ""}};
      emit("response.reasoning_summary_part.added",
           {{"item_id", id}, {"output_index", i}, {"summary_index", 0}, {"part", part}});
      emit("response.reasoning_summary_text.delta",
           {{"item_id", id}, {"output_index", i}, {"summary_index", 0}, {"delta", t->text}});
      emit("response.reasoning_summary_text.done",
           {{"item_id", id}, {"output_index", i}, {"summary_index", 0}, {"text", t->text}});
    } else {
      const auto& u = std::get<ToolUseBlock>(b);
      // The arguments are a string holding JSON, not a nested object, and come in one delta.
      emit("response.function_call_arguments.delta",
           {{"item_id", id}, {"output_index", i}, {"delta", dump(u.input)}});
      emit("response.function_call_arguments.done",
           {{"item_id", id}, {"output_index", i}, {"arguments", dump(u.input)}});
    }
    Json done = openai_item(b, i, true);
    // Finished items are collected so that response.completed can repeat them in the same order as
    // the stream.
    output.push_back(done);
    emit("response.output_item.done", {{"output_index", i}, {"item", done}});
  }
  response["status"] = "completed";
  response["output"] = output;
  response["usage"] = {{"input_tokens", a.input_tokens},
                       {"input_tokens_details", {{"cached_tokens", 0}}},
                       {"output_tokens", a.output_tokens},
                       {"output_tokens_details", {{"reasoning_tokens", 0}}},
                       {"total_tokens", a.input_tokens + a.output_tokens}};
  emit("response.completed", {{"response", response}});
  return out;
}

void stream(httplib::Response& res, std::vector<std::string> events, int gap_ms = 0) {
  // The provider runs after the handler has returned, so it needs events that outlive this call.
  // Sharing them also keeps the lambda cheap to copy.
  auto shared = std::make_shared<std::vector<std::string>>(std::move(events));
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [shared, gap_ms](std::size_t, httplib::DataSink& sink) {
        bool first = true;
        for (const auto& e : *shared) {
          // The wait falls between events and not before the first: 3 events with a gap of 100 ms
          // take about 200 ms. It holds up the server thread serving this connection.
          if (!first && gap_ms > 0) {
            // The pace of a slow stream, which the tests ask for.
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
          }
          first = false;
          // A failed write means the client has gone; returning false ends the stream instead of
          // pacing through the rest.
          if (!sink.write(e.data(), e.size())) return false;
        }
        sink.done();
        return true;
      });
}

// The caller must hold the state's mutex. An entry with times 3 is copied out twice, its count
// going to 2 and then 1, and is moved out and removed on the third call. A count of 1 or less
// gives one answer.
std::optional<ModelAnswer> take(std::deque<ModelAnswer>& queue) {
  if (queue.empty()) return std::nullopt;
  if (queue.front().times > 1) {
    --queue.front().times;
    return queue.front();
  }
  ModelAnswer a = std::move(queue.front());
  queue.pop_front();
  return a;
}

void answer_anthropic(FakeModelApi::State& s, const httplib::Request& req, httplib::Response& res) {
  Json body = record(req).json();
  std::optional<ModelAnswer> scripted;
  // Only requests that offer tools use up a scripted answer. Others get the stock text, so a
  // client's side requests cannot shift the script by one.
  if (is_agent_turn_request(body)) {
    std::lock_guard lock(s.mutex);
    scripted = take(s.anthropic);
    // Recorded under the same lock that took the answer, so the queue and this list agree whenever
    // a test reads them.
    if (scripted) s.answered_anthropic.push_back(record(req));
  }
  ModelAnswer a = scripted ? std::move(*scripted) : ModelAnswer::text("Fake answer.");
  // Checked before streaming, so an error goes out as plain JSON with its HTTP status even when
  // the client asked for a stream.
  if (a.error) {
    res.status = a.error->status;
    Json err = {{"type", "error"},
                {"error", {{"type", a.error->type}, {"message", a.error->message}}}};
    res.set_content(dump(err), "application/json");
    return;
  }
  // The request's model name is echoed back; a missing name or one that is not a string becomes
  // "fake-model".
  std::string model = body.is_object() && body.value("model", Json()).is_string()
                          ? body["model"].get<std::string>()
                          : "fake-model";
  bool streaming = body.is_object() && body.value("stream", false);
  if (!streaming) {
    res.set_content(dump(anthropic_message(a, model, false)), "application/json");
    return;
  }
  stream(res, anthropic_events(a, model), a.event_gap_ms);
}

void answer_openai(FakeModelApi::State& s, const httplib::Request& req, httplib::Response& res) {
  Json body = record(req).json();
  std::optional<ModelAnswer> scripted;
  {
    // The braces release the lock before the answer is rendered. Unlike the Anthropic handler,
    // this one takes a scripted answer for any request, with or without tools.
    std::lock_guard lock(s.mutex);
    scripted = take(s.openai);
    if (scripted) s.answered_openai.push_back(record(req));
  }
  ModelAnswer a = scripted ? std::move(*scripted) : ModelAnswer::text("Fake answer.");
  if (a.error) {
    res.status = a.error->status;
    Json err = {
        {"error",
         {{"type", a.error->type}, {"message", a.error->message}, {"code", a.error->type}}}};
    res.set_content(dump(err), "application/json");
    return;
  }
  std::string model = body.is_object() && body.value("model", Json()).is_string()
                          ? body["model"].get<std::string>()
                          : "fake-model";
  // The reply is a stream whatever the request's `stream` field says, and the answer's
  // event_gap_ms is not applied.
  stream(res, openai_events(a, model));
}

// ---- The local MCP endpoint's stand-in ----

Json rpc_result(const Json& id, Json result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

void answer_local_mcp(FakeModelApi::State& s, const httplib::Request& req, httplib::Response& res) {
  Json msg = record(req).json();
  // In JSON-RPC a message without an id expects no reply, so it gets a bare 202. A body that is
  // not an object is treated alike.
  if (!msg.is_object() || !msg.contains("id")) {
    res.status = 202;  // a notification
    return;
  }
  const Json& id = msg["id"];
  std::string method = msg.value("method", "");
  Json reply;
  if (method == "initialize") {
    Json params = msg.value("params", Json::object());
    // The client's own protocol version is handed back, so the handshake does not fail over a
    // version difference; the fixed one serves clients that send none.
    reply = rpc_result(id, {{"protocolVersion", params.value("protocolVersion", "2025-06-18")},
                            {"capabilities", {{"tools", Json::object()}}},
                            {"serverInfo", {{"name", "pelko-desktop"}, {"version", "0"}}}});
  } else if (method == "tools/list") {
    Json schema = {{"type", "object"},
                   {"properties",
                    {{"tool_name", {{"type", "string"}}},
                     {"input", {{"type", "object"}}},
                     {"tool_use_id", {{"type", "string"}}}}}};
    reply = rpc_result(id, {{"tools", Json::array({{{"name", "approve"},
                                                    {"description", "Asks the person."},
                                                    {"inputSchema", schema}}})}});
  } else if (method == "tools/call") {
    // The tool name is not looked at: any tools/call is recorded as an approval request and
    // allowed.
    Json args = msg["params"].value("arguments", Json::object());
    {
      std::lock_guard lock(s.mutex);
      s.approvals.push_back(args);
    }
    // Hands the input back unchanged as updatedInput, so the approved tool runs with what the
    // model asked for. The decision travels as JSON text inside a text item, hence the dump()
    // within the reply.
    Json allow = {{"behavior", "allow"}, {"updatedInput", args.value("input", Json::object())}};
    reply = rpc_result(id, {{"content", Json::array({{{"type", "text"}, {"text", dump(allow)}}})}});
  } else if (method == "ping") {
    reply = rpc_result(id, Json::object());
  } else {
    // The code is JSON-RPC's "method not found". The HTTP status is left alone, so the error shows
    // only in the body.
    reply = {{"error", {{"code", -32601}, {"message", "Method not found"}}},
             {"id", id},
             {"jsonrpc", "2.0"}};
  }
  res.set_content(dump(reply), "application/json");
}

}  // namespace

FakeModelApi::FakeModelApi() : state_(std::make_shared<State>()) {
  State& s = *state_;
  // The logger runs after the handler, so a request appears in `requests` later than in the
  // answered lists. A test may need to wait for it even when the client already has its answer.
  s.server.set_logger([&s](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(s.mutex);
    s.requests.push_back(record(req));
  });
  // Gives a fixed count and leaves the queue alone, so counting tokens does not use up a scripted
  // answer.
  s.server.Post("/v1/messages/count_tokens", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"input_tokens":11})", "application/json");
  });
  s.server.Post("/v1/messages", [&s](const httplib::Request& req, httplib::Response& res) {
    answer_anthropic(s, req, res);
  });
  s.server.Post("/v1/responses", [&s](const httplib::Request& req, httplib::Response& res) {
    answer_openai(s, req, res);
  });
  // Matches one or two segments after /mcp: /mcp/a and /mcp/a/b, but neither /mcp nor /mcp/a/b/c.
  s.server.Post(
      R"(/mcp/[^/]+(/[^/]+)?)",
      [&s](const httplib::Request& req, httplib::Response& res) { answer_local_mcp(s, req, res); });
  // A 405 tells an MCP client that the server offers no stream of its own, so it carries on with
  // POST alone.
  s.server.Get(R"(/mcp/[^/]+(/[^/]+)?)",
               [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
  // Binding happens before the thread starts, so the port is known when the constructor returns.
  // Letting the system choose it allows several fakes to run side by side.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // Waits for the accept loop, because stop() acts on a running server; a fake destroyed at once
  // could otherwise be left waiting in join().
  pelko::testing::wait_for(
      std::chrono::seconds(10), [&s] { return s.server.is_running(); },
      std::chrono::milliseconds(1));
}

FakeModelApi::~FakeModelApi() {
  // Stopping makes listen_after_bind() return, so it has to come before the join.
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeModelApi::port() const {
  return state_->port;
}

std::string FakeModelApi::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port());
}

// Points Codex at this server. The base URL ends in /v1 so that the client's /responses lands on
// the route above, and retries are off so that one scripted error is one failed request. The
// directory must already exist; a config.toml in it is overwritten. The temporary stream closes at
// the end of the statement, so the file is complete on return.
void FakeModelApi::write_codex_config(const std::filesystem::path& codex_home) const {
  std::ofstream(codex_home / "config.toml") << "check_for_update_on_startup = false\n"
                                               "model_provider = \"fake\"\n"
                                               "[model_providers.fake]\n"
                                               "name = \"Fake\"\n"
                                               "base_url = \""
                                            << base_url()
                                            << "/v1\"\n"
                                               "wire_api = \"responses\"\n"
                                               "env_key = \"CODEX_API_KEY\"\n"
                                               "request_max_retries = 0\n"
                                               "stream_max_retries = 0\n";
}

void FakeModelApi::script_anthropic(ModelAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->anthropic.push_back(std::move(answer));
}

void FakeModelApi::script_openai(ModelAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->openai.push_back(std::move(answer));
}

// Returns a copy made under the lock, so the caller can go through it while the server keeps
// recording.
std::vector<RecordedRequest> FakeModelApi::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeModelApi::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->requests) {
    // The whole path must match: asking for /v1/messages leaves out /v1/messages/count_tokens.
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<RecordedRequest> FakeModelApi::answered_anthropic() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered_anthropic;
}

std::vector<RecordedRequest> FakeModelApi::answered_openai() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered_openai;
}

std::vector<Json> FakeModelApi::approvals() const {
  std::lock_guard lock(state_->mutex);
  return state_->approvals;
}

// Counts queue entries, not answers still to come: an error with times 3 counts as 1 until its
// third use. Zero means the script has been used up.
std::size_t FakeModelApi::pending_anthropic() const {
  std::lock_guard lock(state_->mutex);
  return state_->anthropic.size();
}

std::size_t FakeModelApi::pending_openai() const {
  std::lock_guard lock(state_->mutex);
  return state_->openai.size();
}

}  // namespace pelko::fakes

namespace pelko::fakes {

// Picks the directory to hold Codex homes: the build directory, unless it lies under /tmp or
// TMPDIR, in which case /var/tmp.
std::string codex_home_parent(const std::string& build_dir) {
  namespace fs = std::filesystem;
  auto under = [](const fs::path& child, const fs::path& parent) {
    std::error_code ec;
    // Symbolic links are resolved first, so a linked temporary directory is still recognised; the
    // weak form accepts paths whose last parts do not exist.
    fs::path c = fs::weakly_canonical(child, ec);
    fs::path p = fs::weakly_canonical(parent, ec);
    auto rel = c.lexically_relative(p);
    // The comparison goes by path component. From /tmp, /tmp/build is "build" and counts as
    // inside, while /tmpx is "../tmpx" and does not. The directory itself gives "." and counts as
    // inside; an empty result means the two cannot be related.
    return !rel.empty() && *rel.begin() != "..";
  };
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR is skipped, leaving /tmp as the only place tested.
  bool inside = under(build_dir, "/tmp") || (tmpdir && *tmpdir && under(build_dir, tmpdir));
  return inside ? std::string("/var/tmp") : build_dir;
}

}  // namespace pelko::fakes
