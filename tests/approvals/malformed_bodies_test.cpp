// Malformed JSON-RPC bodies: a table of known shapes and seeded random mutations of valid
// messages, all sent over one kept-alive connection. Each gets one of the endpoint's answers and
// the endpoint keeps serving.
#include <gtest/gtest.h>

#include <random>

#include "approvals/mcp_endpoint.h"
#include "endpoint_support.h"

namespace pelko::testing {
namespace {

using MalformedBodies = EndpointTest;

// The third message has no id, which makes it a notification. The first is also sent unchanged
// after the mutations and must stay a request that gets a 200.
const std::vector<std::string> kValid = {
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
    R"({"jsonrpc":"2.0","id":"x","method":"tools/list"})",
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"approve","arguments":{"tool_name":"mcp__pelko-desktop__ask_person","input":{"a":[1,2,{"b":null}]}}}})",
    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"browser_open","arguments":{}}})",
};

// Whether the response is one the endpoint may give to a body on a good path.
void expect_endpoint_answer(const RawResponse& r, const std::string& body) {
  // Checks by status, since a mutation may leave the message valid, turn it into a notification or
  // break it. A failed ASSERT leaves only this function, so the caller's loop goes on.
  if (r.status == 400) {
    EXPECT_TRUE(r.body == R"({"error":"not_json"})" || r.body == R"({"error":"unreadable"})")
        << r.body;
    return;
  }
  if (r.status == 202) {
    EXPECT_EQ(r.body, "");
    return;
  }
  ASSERT_EQ(r.status, 200) << body;
  auto reply = parse_json(r.body);
  ASSERT_TRUE(reply) << r.body;
  EXPECT_EQ((*reply)["jsonrpc"], "2.0");
  // Being present is enough: the id may be null or changed by a mutation.
  EXPECT_TRUE(reply->contains("id"));
  // Two different booleans mean that exactly one of result and error is there.
  EXPECT_NE(reply->contains("result"), reply->contains("error")) << r.body;
}

TEST_F(MalformedBodies, KnownShapes) {
  // As deep as the limit allows, and accepted below with a 202; one level more is refused as not
  // JSON.
  std::string deep_ok =
      std::string(approvals::kMaxJsonDepth, '[') + std::string(approvals::kMaxJsonDepth, ']');
  std::string too_deep = std::string(approvals::kMaxJsonDepth + 1, '[') +
                         std::string(approvals::kMaxJsonDepth + 1, ']');
  struct Case {
    std::string body;
    int status;
    // Compared byte for byte, so the key order counts as well.
    std::string reply;
  };
  // Also the answer to 1e400, which is beyond the range of a double. 18446744073709551616 is 2^64,
  // one more than an unsigned 64-bit integer holds, yet it is accepted as a double and comes back
  // as 1.8446744073709552e+19.
  const std::string not_json = R"({"error":"not_json"})";
  // The body with a zero byte is given its length, 12, because a plain literal would end at that
  // byte. A leading byte order mark is skipped. The bytes ed a0 80 encode a surrogate, which UTF-8
  // does not allow, and get "unreadable" instead of "not_json". Of two equal keys the last wins,
  // so the reply carries id 2. An id without a method gets an empty result.
  std::vector<Case> cases = {
      {"{", 400, not_json},
      {"}", 400, not_json},
      {"[1,]", 400, not_json},
      {R"({"id":1,})", 400, not_json},
      {R"({"id":1 "method":"x"})", 400, not_json},
      {R"({'id':1})", 400, not_json},
      {R"({"id":01})", 400, not_json},
      {R"({"id":NaN})", 400, not_json},
      {R"({"id":1}garbage)", 400, not_json},
      {R"("unterminated)", 400, not_json},
      {R"({"id":"\u12"})", 400, not_json},
      {std::string("{\"id\":\"a\0b\"}", 12), 400, not_json},
      {"\xef\xbb\xbf{\"id\":1}", 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"\xed\xa0\x80", 400, R"({"error":"unreadable"})"},
      {too_deep, 400, not_json},
      {std::string(200000, '{'), 400, not_json},
      {std::string(200000, '['), 400, not_json},
      {deep_ok, 202, ""},
      {R"({"id":1,"id":2,"method":"ping"})", 200, R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1e400})", 400, not_json},
      {R"({"id":18446744073709551616})", 200,
       R"({"id":1.8446744073709552e+19,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":true,"method":"tools/call","params":{"name":"approve","arguments":)"
       R"({"tool_name":"mcp__pelko-desktop__ask_person","input":"x"}}})",
       200,
       R"({"id":true,"jsonrpc":"2.0","result":{"content":[{"text":)"
       R"("{\"behavior\":\"allow\",\"updatedInput\":\"x\"}","type":"text"}]}})"},
  };
  // One connection for all cases: an answer that closed it or left body bytes unread would make
  // the next case fail.
  RawConnection c(port());
  for (const auto& k : cases) {
    ASSERT_TRUE(c.send(raw_request(port(), "POST", path(), k.body)));
    auto r = c.read_response();
    ASSERT_TRUE(r) << k.body.substr(0, 80);
    EXPECT_EQ(r->status, k.status) << k.body.substr(0, 80);
    EXPECT_EQ(r->body, k.reply) << k.body.substr(0, 80);
  }
}

TEST_F(MalformedBodies, SeededMutationsNeverBreakTheEndpoint) {
  // A mutated tool name may reach the person: nobody answers here, so end such requests.
  std::jthread release([this](std::stop_token stop) {
    // Runs until the jthread's destructor requests the stop. Without it, a request that waits for
    // a person would leave read_response below without an answer.
    while (!stop.stop_requested()) {
      approvals::end_pending_asks(*server_, kThread);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the releaser's own pace
    }
  });
  // The seed is fixed and mt19937 gives the same sequence everywhere, so the index in a failure
  // message leads back to the same body.
  std::mt19937 random(20240611);
  // The last three bytes are not valid UTF-8 on their own, so some mutations break the encoding
  // and not just the JSON.
  const std::string alphabet = "{}[]\",:\\0123456789eE+-.truefalsn \t\n\x80\xc3\xff";
  RawConnection c(port());
  for (int i = 0; i < 400; ++i) {
    std::string body = kValid[random() % kValid.size()];
    int edits = 1 + static_cast<int>(random() % 4);
    // A cut at position 0 empties the body, and the next edit would then take a remainder by zero;
    // the loop ends instead and the empty body is sent.
    for (int e = 0; e < edits && !body.empty(); ++e) {
      std::size_t at = random() % body.size();
      switch (random() % 4) {
        case 0:
          body[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          body.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 2:
          // Removes 1 to 8 bytes; erase stops at the end of the string if fewer are left.
          body.erase(at, 1 + random() % 8);
          break;
        default:
          body.resize(at);
          break;
      }
    }
    ASSERT_TRUE(c.send(raw_request(port(), "POST", path(), body))) << i;
    auto r = c.read_response();
    ASSERT_TRUE(r) << "no answer to: " << body;
    expect_endpoint_answer(*r, body);
  }
  auto r = rpc_text(kValid[0]);
  EXPECT_EQ(r.status, 200);
}

}  // namespace
}  // namespace pelko::testing
