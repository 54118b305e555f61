/*
 * Follows a tool call from the env file to the cloud's /mcp endpoint. call_mcp_tool needs the
 * license key; without a tool token it exchanges the key for one, stores that in the env file, and
 * then posts a JSON-RPC "tools/call". A rejected token costs one exchange and one retry, and the
 * useful answer is JSON carried as text within the result. cloud_mcp_access gives out the
 * endpoint's address and a token by the same rules without calling a tool. The tests look at the
 * result, at the requests the fake recorded and at what the env file holds afterwards.
 */
#include "pelko/mcp.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "platform/text.h"

namespace pelko::cloud {
namespace {

using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::RecordedRequest;
using pelko::testing::Reply;
using pelko::testing::ScopedEnv;

constexpr const char* kKey = "PELKO_LICENSE_KEY=key-1";

Json args() {
  return Json{{"workspace", "acme"}};
}

// The host name is pinned because the exchange sends it in its label, "Pelko Desktop devbox", and
// that body is compared as a whole.
class McpTest : public ::testing::Test {
 protected:
  FakeCloud cloud_;
  ScopedEnv host_{"HOSTNAME", "devbox"};
};

TEST_F(McpTest, SignedOutSendsNothing) {
  CloudEnv env(cloud_);
  // Only the env file signs a person in; a key in the process environment must not count.
  ScopedEnv from_environment("PELKO_LICENSE_KEY", "ignored");
  auto got = call_mcp_tool("list_plan", args());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Sign in to Pelko first.");
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_FALSE(cloud_mcp_access());
}

TEST_F(McpTest, WithoutATokenExchangesOnceThenCallsAndStoresIt) {
  CloudEnv env(cloud_, {"# keep me", kKey});
  cloud_.on("POST", "/mcp/oauth/token", Reply::json(Json{{"access_token", "mcp-1"}}));
  cloud_.on_tool("list_plan", Reply::mcp_result(Json{{"items", Json::array({1, 2})}}));

  auto got = call_mcp_tool("list_plan", args());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"items", Json::array({1, 2})}}));

  auto exchanges = cloud_.requests("POST", "/mcp/oauth/token");
  ASSERT_EQ(exchanges.size(), 1u);
  // The key travels twice here, as the bearer and as `subject_token`. The tool call further down
  // must carry only the new token.
  EXPECT_EQ(exchanges[0].body, R"({"grant_type":"urn:ietf:params:oauth:grant-type:token-exchange",)"
                               R"("label":"Pelko Desktop devbox","subject_token":"key-1"})");
  EXPECT_EQ(exchanges[0].header("Authorization"), "Bearer key-1");

  auto calls = cloud_.tool_calls("list_plan");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"id":1,"jsonrpc":"2.0","method":"tools/call",)"
                           R"("params":{"arguments":{"workspace":"acme"},"name":"list_plan"}})");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer mcp-1");
  // The token is added behind the lines that were there, so the next call finds it and needs no
  // exchange.
  EXPECT_EQ(env.content(),
            "PELKO_CLOUD_URL=" + cloud_.base_url() +
                "\n# keep me\nPELKO_LICENSE_KEY=key-1\nPELKO_DESKTOP_MCP_TOKEN=mcp-1\n");
}

TEST_F(McpTest, RejectedTokenIsExchangedAndRetriedOnce) {
  // Each form of a rejected token leads to one exchange and one retry.
  const Reply rejections[] = {
      Reply::text("", 401),
      Reply::error(401, "unauthorized", "Token expired"),
      Reply::error(403, "invalid_token_scope", "Wrong scope"),
  };
  for (const auto& rejection : rejections) {
    FakeCloud cloud;
    CloudEnv env(cloud, {kKey, "PELKO_DESKTOP_MCP_TOKEN=stale"});
    cloud.on("POST", "/mcp/oauth/token", Reply::json(Json{{"access_token", "fresh"}}));
    // The fake rejects only the stale token, so a good result proves that the retry used the fresh
    // one. With an unconditional answer the test could not tell the two calls apart.
    cloud.on_tool("list_plan", [rejection](const RecordedRequest& r) {
      if (r.header("Authorization") == "Bearer stale") return rejection;
      return Reply::mcp_result(Json{{"ok", true}});
    });
    auto got = call_mcp_tool("list_plan", args());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (Json{{"ok", true}}));
    EXPECT_EQ(cloud.tool_calls("list_plan").size(), 2u);
    EXPECT_EQ(cloud.requests("POST", "/mcp/oauth/token").size(), 1u);
    EXPECT_NE(env.content().find("PELKO_DESKTOP_MCP_TOKEN=fresh\n"), std::string::npos);
  }
}

TEST_F(McpTest, SecondRejectionIsNotRetried) {
  // Two tokens are on file. After the hand-set one fails, the key is exchanged; the stored one is
  // not tried.
  CloudEnv env(cloud_, {kKey, "PELKO_MCP_TOKEN=by-hand", "PELKO_DESKTOP_MCP_TOKEN=stored"});
  cloud_.on("POST", "/mcp/oauth/token", Reply::json(Json{{"access_token", "fresh"}}));
  // Each call gets 401, so without a limit the client would exchange and retry forever.
  cloud_.on_tool("list_plan", Reply::text("", 401));
  auto got = call_mcp_tool("list_plan", args());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Pelko answered 401 Unauthorized");
  auto calls = cloud_.tool_calls("list_plan");
  ASSERT_EQ(calls.size(), 2u);
  // The hand-set token is tried first; it stays in the file.
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer by-hand");
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer fresh");
  EXPECT_NE(env.content().find("PELKO_MCP_TOKEN=by-hand\n"), std::string::npos);
}

TEST_F(McpTest, OtherRefusalsAreNotExchanged) {
  CloudEnv env(cloud_, {kKey, "PELKO_DESKTOP_MCP_TOKEN=good"});
  // A 403 leads to an exchange only with the code "invalid_token_scope". This one is about the
  // workspace, and a new token would not change the answer.
  cloud_.on_tool("list_plan", Reply::error(403, "forbidden", "No access to this workspace"));
  auto got = call_mcp_tool("list_plan", args());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "No access to this workspace");
  EXPECT_TRUE(cloud_.requests("POST", "/mcp/oauth/token").empty());
}

TEST_F(McpTest, AnswersOfTheEndpoint) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    Reply reply;
    std::expected<Json, std::string> want;
  };
  // The payload is the JSON text within `result.content`, so "[1]" gives an array and "null" a
  // valid null. Text flagged as an error becomes the error itself. An `error` object gives its
  // message, or a fixed sentence when it has none, while a null `error` counts as absent. Depth is
  // checked at both levels: too deep inside the text is an unreadable answer, too deep in the body
  // itself is kJsonTooDeep from the HTTP layer.
  const Case cases[] = {
      {Reply::mcp_text("Not found", true), std::unexpected("Not found")},
      {Reply::mcp_text("no json here"),
       std::unexpected("Pelko sent an answer this app cannot read")},
      {Reply::json(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}}),
       std::unexpected("Pelko sent an answer this app cannot read")},
      {Reply::text("", 200), std::unexpected("Pelko sent an answer this app cannot read")},
      {Reply::mcp_error("Unknown tool"), std::unexpected("Unknown tool")},
      {Reply::json(Json{{"error", Json{{"code", 1}}}}),
       std::unexpected("Pelko refused the request")},
      {Reply::json(Json{{"error", nullptr}, {"result", {{"content", {{{"text", "[1]"}}}}}}}),
       Json::array({1})},
      {Reply::mcp_text("null"), Json()},
      {Reply::mcp_text(deep), std::unexpected("Pelko sent an answer this app cannot read")},
      {Reply::text(deep, 200), std::unexpected(kJsonTooDeep)},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    CloudEnv env(cloud, {kKey, "PELKO_DESKTOP_MCP_TOKEN=good"});
    cloud.on_tool("get_design", c.reply);
    auto got = call_mcp_tool("get_design", Json::object());
    EXPECT_EQ(got, c.want) << c.reply.body;
    // None of these answers may pass for a rejected token, so there is no second call.
    EXPECT_EQ(cloud.tool_calls("get_design").size(), 1u);
  }
}

TEST_F(McpTest, ExchangeWithoutAUsableTokenChangesNothing) {
  // The token is missing, empty, equal to the license key, or the answer is no object. The third
  // case matters because taking it would store the key as a tool token and send it with each tool
  // call.
  const Reply answers[] = {
      Reply::json(Json{{"token", "x"}}),
      Reply::json(Json{{"access_token", ""}}),
      Reply::json(Json{{"access_token", "key-1"}}),
      Reply::json(Json::array()),
  };
  for (const auto& answer : answers) {
    FakeCloud cloud;
    CloudEnv env(cloud, {kKey});
    std::string before = env.content();
    cloud.on("POST", "/mcp/oauth/token", answer);
    auto got = call_mcp_tool("list_plan", args());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Pelko did not issue a token for its tools.");
    // The whole file is compared, so neither a token line nor any other change gets through.
    EXPECT_EQ(env.content(), before);
    EXPECT_TRUE(cloud.tool_calls("list_plan").empty());
  }
}

TEST_F(McpTest, RefusedExchangeGivesTheCloudsMessage) {
  CloudEnv env(cloud_, {kKey});
  cloud_.on("POST", "/mcp/oauth/token", Reply::error(401, "invalid_grant", "Key revoked"));
  auto got = call_mcp_tool("list_plan", args());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Key revoked");
  // This tries an exchange of its own and is refused too. The result is just empty; the reason
  // does not come with it.
  EXPECT_FALSE(cloud_mcp_access());
}

TEST_F(McpTest, ExchangeRacingASignOutStoresNothing) {
  CloudEnv env(cloud_, {kKey});
  // The person signs out while the exchange is on its way.
  cloud_.on("POST", "/mcp/oauth/token", [&](const RecordedRequest&) {
    // Running this in the handler puts the sign-out between reading the key and storing the token.
    // The client cannot hold the file's lock while it waits for the answer, since this update
    // needs it.
    auto r = update_env_file(env.env_file(), [](EnvFile& e) -> std::expected<bool, std::string> {
      env_file_remove(e.lines, kLicenseKey);
      env_file_remove(e.lines, kDesktopMcpTokenKey);
      return true;
    });
    EXPECT_TRUE(r);
    return Reply::json(Json{{"access_token", "late"}});
  });
  auto got = call_mcp_tool("list_plan", args());
  ASSERT_FALSE(got);
  // Before storing, the key must be looked up in the file again. Without that, the late token
  // would be written back for someone who has just signed out.
  EXPECT_EQ(got.error(), "Sign in to Pelko first.");
  EXPECT_EQ(env.content(), "PELKO_CLOUD_URL=" + cloud_.base_url() + "\n");
  EXPECT_TRUE(cloud_.tool_calls("list_plan").empty());
}

TEST_F(McpTest, ExchangeKeepsWhatChangedMeanwhile) {
  CloudEnv env(cloud_, {kKey});
  cloud_.on("POST", "/mcp/oauth/token", [&](const RecordedRequest&) {
    auto r = update_env_file(env.env_file(), [](EnvFile& e) -> std::expected<bool, std::string> {
      // This line appears after the client has read the file. Writing back the lines from before
      // the exchange would lose it, so the token must be added to a fresh read.
      env_file_set(e, "ADDED_BY_HAND", "yes");
      return true;
    });
    EXPECT_TRUE(r);
    return Reply::json(Json{{"access_token", "t"}});
  });
  cloud_.on_tool("list_plan", Reply::mcp_result(Json::object()));
  ASSERT_TRUE(call_mcp_tool("list_plan", args()));
  EXPECT_NE(env.content().find("ADDED_BY_HAND=yes\n"), std::string::npos);
  EXPECT_NE(env.content().find("PELKO_DESKTOP_MCP_TOKEN=t\n"), std::string::npos);
}

TEST_F(McpTest, AccessOfATurn) {
  CloudEnv env(cloud_, {kKey, "PELKO_DESKTOP_MCP_TOKEN=stored"});
  auto stored = cloud_mcp_access();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->url, cloud_.base_url() + "/mcp");
  EXPECT_EQ(stored->token, "stored");
  // A stored token is handed out as it is, without asking the cloud whether it still works.
  EXPECT_TRUE(cloud_.requests().empty());

  // Rewriting the file drops the stored token, so the next access has to exchange. The slash at
  // the end checks that the address becomes "/mcp" and not "//mcp".
  env.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url() + "/", kKey});
  cloud_.on("POST", "/mcp/oauth/token", Reply::json(Json{{"access_token", "new"}}));
  auto exchanged = cloud_mcp_access();
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(exchanged->url, cloud_.base_url() + "/mcp");
  EXPECT_EQ(exchanged->token, "new");
}

TEST(MachineHostname, FromTheEnvironmentElseTheFile) {
  {
    ScopedEnv h("HOSTNAME", "box-1");
    EXPECT_EQ(machine_hostname(), "box-1");
  }
  // An empty variable counts as unset. The expected name is worked out from /etc/hostname in the
  // same way, so the test holds on any machine, also where that file is missing and "desktop" is
  // used.
  ScopedEnv h("HOSTNAME", "");
  auto file = read_file_text("/etc/hostname");
  std::string want = file ? std::string(pelko::text::trim(*file)) : "desktop";
  EXPECT_EQ(machine_hostname(), want);
}

}  // namespace
}  // namespace pelko::cloud
