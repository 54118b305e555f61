/*
 * Turns one HTTP request on the loopback server into a JSON-RPC reply for an agent.
 * read_mcp_request runs the checks in a fixed order (caller, thread token, running turn, method,
 * body, JSON) and yields either a finished HttpReply or a ToolCall; handle_mcp_request then picks
 * the tool by name and wraps its outcome. The thread id comes from the checked path, not from the
 * message, so a message cannot choose another conversation. Failed checks become HTTP errors,
 * while a tool's own failure travels inside a 200 reply. No state is kept here between requests;
 * what they share lives in ApprovalServer.
 */
#include "approvals/mcp_endpoint.h"

#include <fmt/format.h>

#include "approvals/browser_items.h"
#include "approvals/design_tools.h"
#include "approvals/namespace_tools.h"
#include "approvals/permissions.h"
#include "approvals/questions.h"
#include "config/app_config.h"
#include "db/store.h"
#include "designs/ux_tools.h"
#include "platform/text.h"

namespace pelko::approvals {

namespace {

constexpr std::string_view kPathPrefix = "/mcp/";

HttpReply json_reply(std::uint16_t status, const Json& body) {
  return {status, std::string("application/json"), dump(body)};
}

// The body is a one-key object, such as {"error":"not_found"}, with the JSON content type.
HttpReply refusal(std::uint16_t status, const char* name) {
  return json_reply(status, Json{{"error", name}});
}

// Only this machine's own programs may call: no page of a browser (Origin), and no name that
// resolves here by DNS rebinding (Host).
bool caller_allowed(const ApprovalServer& server, const HttpExchange& request) {
  if (request.header_count("Origin") > 0) return false;
  // Exactly one Host header is required, which also makes the dereference on the next line valid.
  // With two, it would be unclear which one counts.
  if (request.header_count("Host") != 1) return false;
  std::string host = text::ascii_lowered(*request.header("Host"));
  std::string port = fmt::format(":{}", server.port());
  // The port must be present and equal to the bound one. With port 4312, "LocalHost:4312" passes
  // after lowering, while "localhost" and "localhost:80" are refused.
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

// The token of an "Authorization: Bearer {token}" header (the scheme in any ASCII case).
std::optional<std::string> bearer_token(const HttpExchange& request) {
  constexpr std::string_view kScheme = "bearer ";
  if (request.header_count("Authorization") != 1) return std::nullopt;
  auto value = request.header("Authorization");
  // The scheme and its space take 7 characters, so a value of 7 or fewer has no token in it.
  // "Bearer abc" has 10 and yields "abc"; further spaces after the first stay part of the token.
  if (!value || value->size() <= kScheme.size()) return std::nullopt;
  if (!text::ascii_istarts_with(*value, kScheme)) return std::nullopt;
  return value->substr(kScheme.size());
}

// The thread id of a request whose token is the thread's own: "/mcp/{token}/{thread id}", or
// "/mcp/{thread id}" with the token in an Authorization header (kept off the caller's command
// line).
std::optional<std::string> thread_of_request(const ApprovalServer& server,
                                             const HttpExchange& request) {
  std::string_view target = request.target();
  // Without a '?' find gives npos and substr keeps the whole target. The views here point into the
  // string the request holds, so they need no copy while the request lives.
  std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPathPrefix.size());
  std::size_t slash = rest.find('/');
  std::optional<std::string> token;
  std::string_view thread_id;
  // For "/mcp/tok/t1?x=1" the rest is "tok/t1", giving token "tok" and thread "t1". For "/mcp/t1"
  // there is no slash, so the token must come from the header. When the path has a token, the
  // Authorization header is not looked at.
  if (slash == std::string_view::npos) {
    token = bearer_token(request);
    thread_id = rest;
  } else {
    token = std::string(rest.substr(0, slash));
    thread_id = rest.substr(slash + 1);
  }
  // A second slash is refused here: "/mcp/tok/a/b" would otherwise give the thread id "a/b".
  if (!token || thread_id.empty() || thread_id.find('/') != std::string_view::npos)
    return std::nullopt;
  // The token is checked together with the thread id, so the id is returned only for a pair the
  // server accepts.
  if (!server.token_matches(*token, thread_id)) return std::nullopt;
  return std::string(thread_id);
}

// With is_error false the result reads {"content":[{"type":"text","text":"..."}],"isError":false}.
// With nullopt the isError key is left out altogether, which is how the approve reply is sent.
Json text_tool_result(const std::string& text, std::optional<bool> is_error) {
  Json result = {{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
  if (is_error) result["isError"] = *is_error;
  return result;
}

Json rpc_result(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// A load error counts the same as a missing thread, so the caller answers both with
// kUnknownToolOrThread and the cause is not passed on.
bool thread_loads(ApprovalServer& server, const std::string& thread_id) {
  return db::load_thread(*server.database, thread_id).has_value();
}

// The "input" property named here is the one handle_mcp_request reads back from the arguments for
// the reply, so the two must keep the same name.
Json approve_descriptor() {
  return Json{{"name", "approve"},
              {"description", "Asks the person at this machine whether a tool may run."},
              {"inputSchema",
               {{"type", "object"},
                {"required", Json::array({"tool_name", "input"})},
                {"properties",
                 {{"tool_name", {{"type", "string"}}},
                  {"input", {{"type", "object"}}},
                  {"tool_use_id", {{"type", "string"}}}}}}}};
}

Json ask_person_descriptor() {
  return Json{
      {"name", "ask_person"},
      {"description",
       "Hands a task to a role the person at this machine plays in your team (a sub-agent played "
       "by a person). Waits for their answer, which is that role's result."},
      {"inputSchema",
       {{"type", "object"},
        {"required", Json::array({"role", "question"})},
        {"properties",
         {{"role", {{"type", "string"}, {"description", "The role, as your instructions name it"}}},
          {"question",
           {{"type", "string"},
            {"description", "What you ask of them, with what they need to answer"}}},
          {"drafts",
           {{"type", "array"},
            {"items", {{"type", "string"}}},
            {"description",
             "Your drafts, if you have some, for them to pick from or rework"}}}}}}}};
}

Json read_only_annotations() {
  return Json{{"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}};
}

// The tool takes no arguments. Json::object() makes the properties an empty object, where bare
// braces would give null.
Json namespace_repositories_descriptor() {
  return Json{{"name", "namespace_repositories"},
              {"description",
               "Lists all repositories of this conversation's namespace and their local folders. "
               "Does not clone anything."},
              {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}},
              {"annotations", read_only_annotations()}};
}

Json namespace_open_repository_descriptor() {
  return Json{{"name", "namespace_open_repository"},
              {"description",
               "Fetches repository context when needed: reuses its local folder or clones it into "
               "Desktop's cache, and returns its absolute directory. Never modifies an existing "
               "repository. Accepts only repositories of this conversation's namespace."},
              {"inputSchema",
               {{"type", "object"},
                {"required", Json::array({"path"})},
                {"properties",
                 {{"path",
                   {{"type", "string"},
                    {"description", "Exact repository path from namespace_repositories"}}}}}}},
              {"annotations", read_only_annotations()}};
}

}  // namespace

// Each parse failure becomes an empty result, so the caller can only say that the body is not
// JSON, not where it broke.
std::optional<Json> parse_message(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Json tool_catalog(const Json& browser_tools) {
  // approve and ask_person, the browser tools, the design tools, then the namespace tools.
  Json tools = Json::array({approve_descriptor(), ask_person_descriptor()});
  // Anything but an array adds no browser tools, and the rest of the catalog is still offered.
  if (browser_tools.is_array())
    for (const auto& tool : browser_tools) tools.push_back(tool);
  for (auto& tool : designs::ux_tool_descriptors()) tools.push_back(std::move(tool));
  tools.push_back(namespace_repositories_descriptor());
  tools.push_back(namespace_open_repository_descriptor());
  return tools;
}

std::optional<Json> mcp_method_reply(const Json& message, const Json& browser_tools) {
  // The test is for the presence of the key, so a message with "id": null still gets a reply that
  // carries the null back.
  if (!message.is_object() || !message.contains("id")) return std::nullopt;
  const Json& id = message["id"];
  auto method = message.find("method");
  // A missing method, or one that is not a string, becomes the empty name and ends at the empty
  // result below.
  std::string name =
      method != message.end() && method->is_string() ? method->get<std::string>() : "";
  if (name == "initialize") {
    // Used only when the client names no version as a string. Otherwise its own protocolVersion is
    // echoed back unchanged, without comparing it to a list of known ones.
    std::string version = "2025-03-26";
    auto params = message.find("params");
    if (params != message.end() && params->is_object()) {
      auto asked = params->find("protocolVersion");
      if (asked != params->end() && asked->is_string()) version = *asked;
    }
    return rpc_result(
        id,
        {{"protocolVersion", version},
         {"capabilities", {{"tools", Json::object()}}},
         {"serverInfo", {{"name", "pelko-desktop"}, {"version", config::app_config().version}}}});
  }
  if (name == "tools/list") return rpc_result(id, {{"tools", tool_catalog(browser_tools)}});
  return rpc_result(id, Json::object());
}

// Goes through the same helper as the other refusals, so it has a JSON body, unlike the empty
// default in HttpLimits.
HttpReply busy_reply() {
  return refusal(503, "busy");
}

std::variant<HttpReply, ToolCall> read_mcp_request(const ApprovalServer& server,
                                                   HttpExchange& request) {
  // This comes before the path and token are looked at, so a browser page gets 403 whether or not
  // its address names a real thread.
  if (!caller_allowed(server, request)) return refusal(403, "forbidden");

  // An address whose turn is not running is as unknown as one that never was.
  auto thread_id = thread_of_request(server, request);
  // Both cases share one 404, so the reply does not tell a wrong token from a thread at rest.
  if (!thread_id || !server.turn_running(*thread_id)) return refusal(404, "not_found");
  // Vouching waits for the token and turn checks, since it protects the connection from being
  // closed to make room. It comes before the method and body checks, so a known caller keeps that
  // standing even after a 405 or 400.
  request.vouch();
  if (request.method() != "POST") return refusal(405, "method_not_allowed");

  auto body = request.read_body(kMaxBodyBytes);
  // NUL bytes are valid UTF-8 (and then not valid JSON).
  if (!body || text::utf8_lossy(*body) != *body) return refusal(400, "unreadable");
  auto message = parse_message(*body);
  if (!message) return refusal(400, "not_json");

  ToolCall call;
  call.thread_id = std::move(*thread_id);
  // These fields are filled for any object message but used only if it proves to be a tool call.
  // Params that are missing or an array leave the name empty and the arguments null; such a call
  // then ends in the unknown tool error.
  if (message->is_object()) {
    auto params = message->find("params");
    if (params != message->end() && params->is_object()) {
      auto n = params->find("name");
      if (n != params->end() && n->is_string()) call.name = *n;
      auto a = params->find("arguments");
      if (a != params->end()) call.arguments = *a;
    }
  }

  // The object test must come first, as the lookups after it need an object. A "tools/call"
  // without an id is a notification: it runs no tool and gets the 202 below.
  bool tool_call = message->is_object() && message->contains("id") &&
                   message->value("method", Json()) == "tools/call";
  if (!tool_call) {
    auto reply = mcp_method_reply(
        *message, server.browsers ? browser::browser_tool_catalog() : Json::array());
    // No reply is due for a notification or for a message that is not an object, such as a batch
    // array; both are accepted with an empty body.
    if (!reply) return HttpReply{202, std::nullopt, ""};
    return json_reply(200, *reply);
  }
  call.id = (*message)["id"];
  return call;
}

HttpReply handle_mcp_request(ApprovalServer& server, HttpExchange& request) {
  auto read = read_mcp_request(server, request);
  if (auto* reply = std::get_if<HttpReply>(&read)) return std::move(*reply);
  // The references below point into the variant, which must stay alive and unmoved until the reply
  // is built.
  auto& call = std::get<ToolCall>(read);
  const std::string& thread_id = call.thread_id;
  const Json& id = call.id;
  const Json& arguments = call.arguments;
  // The name is tested before the thread is loaded, so the database is read only for a matching
  // name. If a condition fails, control falls through the later branches to the error at the end.
  if (call.name.starts_with("browser_") && server.browsers && thread_loads(server, thread_id)) {
    auto answer =
        call_browser_tool(*server.database, *server.browsers, thread_id, call.name, arguments);
    // A failed tool is still a valid JSON-RPC result: HTTP 200, the error text as content and
    // isError true, so the agent can read what went wrong.
    if (!answer) return json_reply(200, rpc_result(id, text_tool_result(answer.error(), true)));
    if (answer->url)
      record_browser_tool_item(*server.database, server.run_events.get(), thread_id, *answer->url);
    return json_reply(200, rpc_result(id, text_tool_result(answer->text, false)));
  }
  if (designs::is_ux_tool(call.name) && thread_loads(server, thread_id)) {
    auto answer = run_ux_tool_blocking(*server.database, thread_id, call.name, arguments);
    if (!answer) return json_reply(200, rpc_result(id, text_tool_result(answer.error(), true)));
    return json_reply(200, rpc_result(id, text_tool_result(dump(*answer), false)));
  }
  if (call.name.starts_with("namespace_") && thread_loads(server, thread_id)) {
    auto answer = call_namespace_tool(*server.database, server.run_events.get(), thread_id,
                                      call.name, arguments);
    if (!answer) return json_reply(200, rpc_result(id, text_tool_result(answer.error(), true)));
    return json_reply(200, rpc_result(id, text_tool_result(dump(*answer), false)));
  }
  if (call.name == "ask_person" && thread_loads(server, thread_id)) {
    auto [text, is_error] = ask_person(server, thread_id, arguments);
    return json_reply(200, rpc_result(id, text_tool_result(text, is_error)));
  }
  if (call.name == "approve" && thread_loads(server, thread_id)) {
    ApprovalOutcome outcome = request_approval(server, thread_id, arguments);
    // The presence test guards the lookup, because indexing a const object with an absent key is
    // not allowed. Without an "input" the reply is built with null.
    Json input = arguments.is_object() && arguments.contains("input") ? arguments["input"] : Json();
    return json_reply(
        200, rpc_result(id, text_tool_result(permission_reply(outcome, input), std::nullopt)));
  }
  // Reached for an unknown name, a thread that does not load, or a browser tool on a server
  // without browsers. In JSON-RPC -32602 means invalid params; the HTTP status stays 200.
  return json_reply(200, Json{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"error", {{"code", -32602}, {"message", kUnknownToolOrThread}}}});
}

}  // namespace pelko::approvals
