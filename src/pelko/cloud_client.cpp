/*
 * Sends one request to the cloud and turns what comes back into JSON or a single error text.
 * cloud_get and cloud_request fill in method, headers and body and hand over to send, which
 * settles the address, builds the client and passes the response to read_cloud_response. No state
 * outlives a call: the address and the extra certificate are looked up in the lines passed in.
 */
#include "pelko/cloud_client.h"

#include "pelko/env_file.h"
#include "pelko/secure_address.h"
#include "platform/text.h"

namespace pelko::cloud {

namespace {

// `path` must start with a slash, as the base has none at its end. An empty token adds no header
// here; cloud_get relies on that, having set its own Authorization header already.
CloudResult send(const std::vector<std::string>& lines, http::Request request,
                 std::string_view path, std::string_view token) {
  std::string base = cloud_base_url(lines);
  // The account key and the keys the cloud hands out never travel in the clear.
  if (!is_secure_address(base)) return std::unexpected(insecure_cloud_text(base));
  auto client = cloud_http_client(lines);
  if (!client) return std::unexpected(client.error());
  request.url = base + std::string(path);
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  auto response = client->send(request);
  if (!response) {
    // A failure after the answer began is a failure to read its body.
    if (response.error().response_started) return std::unexpected(response.error().message);
    return std::unexpected(send_error_text(response.error(), base));
  }
  return read_cloud_response(*response);
}

}  // namespace

std::string cloud_base_url(const std::vector<std::string>& lines) {
  std::string url = env_file_get(lines, kCloudUrlKey);
  // env_file_get answers "" for a missing key and for an empty value, so both fall back to the
  // built-in address.
  if (url.empty()) url = kDefaultCloudUrl;
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::expected<http::Client, std::string> cloud_http_client(const std::vector<std::string>& lines) {
  http::ClientOptions options;
  options.user_agent = kUserAgent;
  options.timeout = kCloudTimeout;
  options.max_body_bytes = kCloudMaxAnswerBytes;
  options.roots_pem = std::string(mozilla_roots_pem());
  std::string ca_file = env_file_get(lines, kCaFileKey);
  // A certificate file that is named but cannot be read ends the call here, instead of going on
  // with the public roots alone and failing later with a less telling error.
  if (!ca_file.empty()) {
    auto pem = read_file_text(ca_file);
    if (!pem) {
      return std::unexpected("The certificate file " + ca_file +
                             " could not be read: " + pem.error());
    }
    options.extra_roots_pem = std::move(*pem);
  }
  return http::Client::create(std::move(options));
}

CloudResult cloud_request(const std::vector<std::string>& lines, std::string_view path,
                          std::string_view token, const Json& body) {
  http::Request r;
  r.method = "POST";
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = dump(body);
  return send(lines, std::move(r), path, token);
}

CloudResult cloud_get(const std::vector<std::string>& lines, std::string_view path,
                      std::string_view token) {
  http::Request r;
  r.method = "GET";
  // The bearer header goes out even with an empty key.
  r.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  return send(lines, std::move(r), path, {});
}

std::string send_error_text(const http::Failure& failure, std::string_view base) {
  // These two kinds get a sentence the person can act on; other failures keep the HTTP layer's own
  // text.
  if (failure.kind == http::FailureKind::Timeout || failure.kind == http::FailureKind::Connect)
    return std::string(base) + " did not answer. Check the connection and try again.";
  return failure.message;
}

// Text that is not JSON leaves `body` null. So an empty 204 is a success holding null, and an HTML
// page sent with status 502 falls through to the "http_502: ..." text at the end.
CloudResult read_cloud_response(const http::Response& response) {
  std::string text = text::utf8_lossy(response.body);
  Json body;
  auto parsed = parse_json(text);
  if (parsed) body = std::move(*parsed);
  bool success = response.status >= 200 && response.status <= 299;
  // Other text that is not JSON reads as no body; this one would read as a wrong answer.
  if (success && !parsed && parsed.error() == kJsonTooDeep) return std::unexpected(parsed.error());
  if (success) return body;

  // {"error":"gone","message":"Too late"} gives "gone: Too late". With "error" alone the code
  // doubles as the message, "gone: gone", so that strip_error_code still leaves something to show.
  std::string e, m;
  if (body.is_object()) {
    if (auto it = body.find("error"); it != body.end() && it->is_string())
      e = it->get<std::string>();
    auto it = body.find("message");
    m = (it != body.end() && it->is_string()) ? it->get<std::string>() : e;
  }
  if (!m.empty()) return std::unexpected(e + ": " + m);
  std::string status = std::to_string(response.status);
  auto reason = http::reason_phrase(response.status);
  return std::unexpected("http_" + status + ": Pelko answered " + status + " " +
                         std::string(reason ? *reason : "<unknown status code>"));
}

std::string strip_error_code(std::string_view text) {
  // Only the first separator counts: "mcp: a: b" leaves "a: b".
  auto sep = text.find(": ");
  if (sep == std::string_view::npos) return std::string(text);
  return std::string(text.substr(sep + 2));
}

}  // namespace pelko::cloud
