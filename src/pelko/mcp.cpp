/*
 * Calls the cloud's tools over JSON-RPC and looks after the token they need. call_mcp_tool tries
 * the stored token first; when there is none, or the cloud rejects it, exchange_mcp_token trades
 * the account key for a new one, stores it in the env file, and the call is made with that.
 * cloud_mcp_access takes the same token, but hands it out with the address instead of making a
 * call.
 */
#include "pelko/mcp.h"

#include <cstdlib>

#include "platform/text.h"

namespace pelko::cloud {

namespace {

constexpr const char* kUnreadableAnswer = "mcp: Pelko sent an answer this app cannot read";

// Looks at the code in front of the text. Errors that mcp_tools_call makes itself start with "mcp:
// " and so do not match: a tool that fails is not taken for a bad token.
bool is_rejected_token(std::string_view error) {
  return error.starts_with("http_401") || error.starts_with("unauthorized") ||
         error.starts_with("invalid_token");
}

// The stored MCP token: the hand-set one first.
std::string stored_token(const std::vector<std::string>& lines) {
  std::string token = env_file_get(lines, kMcpTokenKey);
  if (token.empty()) token = env_file_get(lines, kDesktopMcpTokenKey);
  return token;
}

}  // namespace

std::string machine_hostname() {
  const char* h = std::getenv("HOSTNAME");
  // The name ends up in a JSON body, so a value that is not valid UTF-8 is passed over.
  if (h && *h && text::is_valid_utf8(h)) return h;
  auto file = read_file_text("/etc/hostname");
  if (!file || !text::is_valid_utf8(*file)) return "desktop";
  return std::string(text::trim(*file));
}

CloudResult mcp_tools_call(const EnvFile& env, std::string_view token, std::string_view name,
                           const Json& arguments) {
  Json body{{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params", Json{{"name", std::string(name)}, {"arguments", arguments}}}};
  auto answer = cloud_request(env.lines, "/mcp", token, body);
  if (!answer) return answer;
  const Json& a = *answer;
  if (a.is_object()) {
    // JSON-RPC reports a refusal inside a successful HTTP answer, so it has to be looked for here.
    // An "error" that is null counts as none.
    if (auto err = a.find("error"); err != a.end() && !err->is_null()) {
      if (err->is_object()) {
        if (auto m = err->find("message"); m != err->end() && m->is_string())
          return std::unexpected("mcp: " + m->get<std::string>());
      }
      return std::unexpected(std::string("mcp: Pelko refused the request"));
    }
  }
  // The tool's answer is JSON packed as text in the first content item:
  // {"result":{"content":[{"text":"{\"n\":1}"}]}} returns {"n":1}. Further items are not looked
  // at.
  std::string text;
  const Json* result = nullptr;
  if (a.is_object()) {
    if (auto r = a.find("result"); r != a.end()) result = &*r;
  }
  if (result && result->is_object()) {
    auto content = result->find("content");
    if (content != result->end() && content->is_array() && !content->empty()) {
      const Json& first = content->front();
      if (first.is_object()) {
        if (auto t = first.find("text"); t != first.end() && t->is_string())
          text = t->get<std::string>();
      }
    }
    // Tested after the text is collected, because for a failed tool that text is the error message
    // and need not be JSON.
    if (auto e = result->find("isError"); e != result->end() && e->is_boolean() && e->get<bool>())
      return std::unexpected("mcp: " + text);
  }
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::string(kUnreadableAnswer));
  return std::move(*parsed);
}

std::expected<std::string, std::string> exchange_mcp_token(const EnvFile& env,
                                                           std::string_view api_key) {
  Json body{{"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
            {"subject_token", std::string(api_key)},
            {"label", "Pelko Desktop " + machine_hostname()}};
  auto answer = cloud_request(env.lines, "/mcp/oauth/token", api_key, body);
  if (!answer) return std::unexpected(strip_error_code(answer.error()));
  std::string token;
  if (answer->is_object()) {
    auto t = answer->find("access_token");
    if (t != answer->end() && t->is_string()) token = t->get<std::string>();
  }
  // An answer that merely echoes the account key is refused, so the key is not stored and handed
  // out as a tools token.
  if (token.empty() || token == api_key) return std::unexpected(std::string(kNoToolsToken));

  // The request is over before the lock is taken, so a slow cloud does not hold up other changes
  // to the file. That leaves time for the account to change, hence the comparison with the freshly
  // read key.
  auto stored = update_env_file(env.path, [&](EnvFile& fresh) -> std::expected<bool, std::string> {
    // Signed out (or signed in anew) meanwhile: this token belongs to no current account.
    if (env_file_get(fresh.lines, kLicenseKey) != api_key)
      return std::unexpected(std::string(kSignInFirst));
    env_file_set(fresh, kDesktopMcpTokenKey, token);
    return true;
  });
  if (!stored) return std::unexpected(stored.error());
  return token;
}

CloudResult call_mcp_tool(std::string_view name, const Json& arguments) {
  EnvFile env = read_env_file(env_file_path());
  std::string key = env_file_get(env.lines, kLicenseKey);
  if (key.empty()) return std::unexpected(std::string(kSignInFirst));
  std::string token = stored_token(env.lines);
  if (!token.empty()) {
    auto answer = mcp_tools_call(env, token, name, arguments);
    if (answer) return answer;
    // Only a rejected token is worth a new exchange. Another failure is returned at once, as a
    // second call would repeat a tool that may already have run.
    if (!is_rejected_token(answer.error()))
      return std::unexpected(strip_error_code(answer.error()));
  }
  auto fresh = exchange_mcp_token(env, key);
  if (!fresh) return std::unexpected(fresh.error());
  // The one retry: if the new token is rejected too, the error goes to the caller and there is no
  // loop.
  auto answer = mcp_tools_call(env, *fresh, name, arguments);
  if (!answer) return std::unexpected(strip_error_code(answer.error()));
  return answer;
}

// Gives nothing when signed out and also when the exchange fails; the reason is dropped. A stored
// token is handed out without asking the cloud whether it still holds, so the call blocks only
// when a token has to be fetched.
std::optional<CloudMcpAccess> cloud_mcp_access() {
  EnvFile env = read_env_file(env_file_path());
  std::string key = env_file_get(env.lines, kLicenseKey);
  if (key.empty()) return std::nullopt;
  std::string token = stored_token(env.lines);
  if (token.empty()) {
    auto fresh = exchange_mcp_token(env, key);
    if (!fresh) return std::nullopt;
    token = std::move(*fresh);
  }
  return CloudMcpAccess{cloud_base_url(env.lines) + "/mcp", std::move(token)};
}

}  // namespace pelko::cloud
