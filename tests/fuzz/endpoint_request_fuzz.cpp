// Bytes of one connection to the local MCP endpoint, read as the endpoint reads them: requests
// framed by the HTTP reader, then the caller, address and turn checks, the body and the JSON-RPC
// message. A tool call stops short of running (that would wait for a person); its id and
// arguments are written back instead, as a reply would write them.
//
// The seeds' addresses carry the token of kThread under kSecret, and Host names kPort, so that
// mutations start from requests that pass the checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "approvals/approval_server.h"
#include "approvals/http_server.h"
#include "approvals/mcp_endpoint.h"
#include "platform/json.h"

namespace {

using namespace pelko;

constexpr const char* kSecret = "endpoint-request-fuzz-secret";
constexpr std::uint16_t kPort = 47001;
constexpr std::string_view kThread = "11111111-1111-4111-8111-111111111111";

approvals::ApprovalServer& fuzz_server() {
  static approvals::ApprovalServer server(kSecret, kPort, nullptr, nullptr, nullptr,
                                          [](std::string_view id) { return id == kThread; });
  return server;
}

approvals::HttpReply answer(approvals::HttpExchange& exchange) {
  auto read = approvals::read_mcp_request(fuzz_server(), exchange);
  if (auto* reply = std::get_if<approvals::HttpReply>(&read)) return std::move(*reply);
  const auto& call = std::get<approvals::ToolCall>(read);
  if (call.thread_id != kThread) std::abort();
  Json echoed = {{"id", call.id}, {"name", call.name}, {"arguments", call.arguments}};
  return {200, std::string("application/json"), dump(echoed)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  approvals::HttpLimits limits;
  limits.max_head_bytes = 8 * 1024;  // reached by short inputs too
  std::string out = approvals::serve_bytes(bytes, answer, limits);
  // Whatever came in, what goes out is a sequence of whole responses.
  if (!out.empty() && !out.starts_with("HTTP/1.1 ")) std::abort();
  return 0;
}
