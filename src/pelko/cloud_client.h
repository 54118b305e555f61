#pragma once
// The cloud's REST paths: one POST or GET per call, each with a fresh HTTP client built from the
// env-file lines the caller has just read. Refusals come back as "code: message" texts (or
// "http_{status}: ..."), so callers can test the code and show the rest (`strip_error_code`).
// Every call blocks until the answer is in: run it on a task.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"

namespace pelko::cloud {

inline constexpr const char* kDefaultCloudUrl = "https://cloud.pelko.example";
inline constexpr const char* kUserAgent = "pelko-desktop/0.2.2";
inline constexpr std::chrono::seconds kCloudTimeout{20};
// The most bytes of one cloud answer that are read; a longer one ends the request.
inline constexpr std::size_t kCloudMaxAnswerBytes = std::size_t{16} << 20;

using CloudResult = std::expected<Json, std::string>;

// PELKO_CLOUD_URL of the lines, else the built-in address; without trailing slashes.
std::string cloud_base_url(const std::vector<std::string>& lines);

// The client for cloud calls: our user agent, the 20-second limit, the compiled-in public roots
// and the extra root of PELKO_CA_FILE.
std::expected<http::Client, std::string> cloud_http_client(const std::vector<std::string>& lines);

// POST of the body as compact JSON; the bearer header only for a non-empty token.
CloudResult cloud_request(const std::vector<std::string>& lines, std::string_view path,
                          std::string_view token, const Json& body);

// GET; the bearer header is always sent.
CloudResult cloud_get(const std::vector<std::string>& lines, std::string_view path,
                      std::string_view token);

// The text of a request that got no response.
std::string send_error_text(const http::Failure& failure, std::string_view base);

// A 2xx body as JSON (null when empty or not JSON), otherwise the refusal's text.
CloudResult read_cloud_response(const http::Response& response);

// Everything after the first ": "; the text itself when it has none.
std::string strip_error_code(std::string_view text);

// The public root certificates built into the program, as PEM; empty when the build had none.
std::string_view mozilla_roots_pem();

}  // namespace pelko::cloud
