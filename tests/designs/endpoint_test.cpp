// The design tools over real HTTP to the local endpoint, with the fake cloud behind it: the
// catalog, the page mode's refusals that never reach the cloud, the calls that do, and the
// permission gate's use of the same checks.
#include <gtest/gtest.h>

#include "approvals/endpoint_support.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::testing {
namespace {

// The tool itself and the permission gate must answer with the same words, so the tests of both
// compare against this one text.
constexpr const char* kNotEditLive =
    "This design is not in Edit live mode. Leave a suggestion or a comment instead.";

class DesignTools : public EndpointTest {
 protected:
  // Each design tool gets a reply that succeeds. A call that slips past a refusal would therefore
  // look like a success, which is why the refusal tests also check that the cloud saw no request.
  void SetUp() override {
    EndpointTest::SetUp();
    cloud_.on_tool("get_design", Reply::mcp_result(Json{{"document", {{"name", "Home"}}}}));
    cloud_.on_tool("apply_design_changes", Reply::mcp_result(Json{{"applied", 1}}));
    cloud_.on_tool("set_design_cursor", Reply::mcp_result(Json{{"ok", true}}));
  }

  // The origin ties a thread to a page and its mode, and the access column sits beside it. Most
  // tests vary only the origin, so access defaults to "edit".
  void set_origin(const std::string& thread, const std::string& origin,
                  const std::string& access = "edit") {
    exec_sql(*db_, "UPDATE threads SET origin = '" + origin + "', access = '" + access +
                       "' WHERE id = '" + thread + "';");
  }

  // The tool result: its text and whether it is marked an error.
  std::pair<std::string, bool> call_tool(const std::string& name, const Json& arguments) {
    auto r = rpc(tool_call(name, arguments));
    EXPECT_EQ(r.status, 200);
    auto body = parse_json(r.body);
    // A body that is not JSON comes back as the text itself, marked as an error, so the failed
    // comparison in the test shows what was received.
    if (!body) return {"<not json: " + r.body + ">", true};
    const Json& result = (*body)["result"];
    // Every routed tool says whether it failed, success included.
    EXPECT_TRUE(result.contains("isError") && result["isError"].is_boolean()) << r.body;
    return {result["content"][0]["text"].get<std::string>(), result.value("isError", true)};
  }

  // Gives only the argument objects the cloud received for one tool, in the order of the calls.
  std::vector<Json> sent(std::string_view tool) const {
    std::vector<Json> out;
    for (const auto& r : cloud_.tool_calls(tool)) out.push_back(r.json()["params"]["arguments"]);
    return out;
  }

  // Members are built in the order they are declared, and env_ is made from cloud_, so the cloud
  // must stay above it.
  FakeCloud cloud_;
  CloudEnv env_{cloud_, {"PELKO_LICENSE_KEY=key-1", "PELKO_DESKTOP_MCP_TOKEN=mcp-1"}};
};

TEST_F(DesignTools, ToolsListHoldsTheThreeInOrder) {
  auto r = rpc_text(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  auto body = parse_json(r.body);
  ASSERT_TRUE(body);
  std::vector<std::string> names;
  for (const auto& tool : (*body)["result"]["tools"]) names.push_back(tool["name"]);
  // The order is part of what is checked, and the lookup of the cursor tool at index 4 below
  // relies on it.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "approve", "ask_person", "ux_read_design", "ux_apply_changes",
                       "ux_move_cursor", "namespace_repositories", "namespace_open_repository"}));
  const Json& cursor = (*body)["result"]["tools"][4];
  // With no required list, a cursor call without arguments is valid. The pointer may also be an
  // explicit null.
  EXPECT_FALSE(cursor["inputSchema"].contains("required"));
  EXPECT_EQ(cursor["inputSchema"]["properties"]["pointer"]["type"],
            Json::array({"object", "null"}));
}

TEST_F(DesignTools, ChangesAreRefusedOutsideEditLiveWithoutACloudCall) {
  struct Case {
    std::string origin;
    std::string access;
  };
  // Writing needs both the live mode and edit access. The first two rows have the access but the
  // wrong mode, the third has the mode but only read access, and all three get the same refusal.
  const std::vector<Case> cases = {
      {R"({"pageKind":"ux","workspace":"acme","pageId":"d1","pageMode":"suggest"})", "edit"},
      {R"({"pageKind":"ux","workspace":"acme","pageId":"d1","pageMode":"comment"})", "edit"},
      {R"({"pageKind":"ux","workspace":"acme","pageId":"d1","pageMode":"live"})", "read"},
  };
  for (const auto& c : cases) {
    set_origin(kThread, c.origin, c.access);
    auto [text, is_error] =
        call_tool("ux_apply_changes",
                  Json{{"operations", Json::array({Json{{"op", "remove"}, {"id", "s"}}})}});
    EXPECT_EQ(text, kNotEditLive) << c.origin;
    EXPECT_TRUE(is_error);
  }
  // The fake cloud records every request of this test, so one check after the loop covers all
  // three refusals.
  EXPECT_TRUE(cloud_.requests().empty());

  // Not bound to a design at all.
  set_origin(kThread, R"({"pageKind":"document","workspace":"acme","pageId":"d1"})");
  // A thread on a document has no design to work on, so even the reading tool is refused, with a
  // message of its own.
  auto [text, is_error] = call_tool("ux_read_design", Json::object());
  EXPECT_EQ(text, "Open a Pelko UX design and ask its agent first.");
  EXPECT_TRUE(is_error);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(DesignTools, ALiveThreadReachesTheCloudOnItsOwnDesign) {
  set_origin(kThread, R"({"pageKind":"ux","workspace":"acme","pageId":"d1","pageMode":"live"})");
  // The bare 7 is no valid change, but this tool passes the list on as it is and leaves the
  // judging to the cloud, whereas ux_apply checks each change first.
  Json operations = Json::parse(R"([{"op":"set","id":"s","properties":{"w":1.0}},7])");
  auto [text, is_error] =
      call_tool("ux_apply_changes", Json{{"operations", operations}, {"agent", " Reviewer "}});
  EXPECT_EQ(text, R"({"applied":1})");
  EXPECT_FALSE(is_error);
  auto applied = sent("apply_design_changes");
  ASSERT_EQ(applied.size(), 1u);
  // Comparing the dumped text matters here: as JSON values 1.0 and 1 are equal, so only the text
  // shows that the number kept its form. The signer arrives trimmed.
  EXPECT_EQ(
      dump(applied[0]),
      R"({"agent":"Reviewer","id":"d1","operations":[{"id":"s","op":"set","properties":{"w":1.0}},7],"workspace":"acme"})");

  // The design comes from the thread, never from the arguments.
  std::tie(text, is_error) = call_tool("ux_read_design", Json{{"workspace", "other"}});
  EXPECT_EQ(text, R"({"document":{"name":"Home"}})");
  // The "other" workspace from the arguments is ignored in favour of the thread's "acme". With no
  // name given and no persona on the thread, "Default" signs.
  EXPECT_EQ(sent("get_design").at(0),
            (Json{{"workspace", "acme"}, {"id", "d1"}, {"agent", "Default"}}));

  std::tie(text, is_error) = call_tool("ux_move_cursor", Json::object());
  EXPECT_FALSE(is_error);
  EXPECT_EQ(sent("set_design_cursor").at(0)["pointer"], Json());
}

TEST_F(DesignTools, ThePersonaSignsWhenTheAgentGivesNoName) {
  // One thread gets a persona that exists, the other an id with no row behind it. A dangling id
  // must not fail the call, so that thread falls back to "Default".
  exec_sql(*db_,
           "INSERT INTO personas (id, name, provider, access, created_at) VALUES "
           "('pe1', 'Designer', 'claude', 'edit', 1);"
           "UPDATE threads SET persona_id = 'pe1' WHERE id = '" +
               std::string(kThread) +
               "';"
               "UPDATE threads SET persona_id = 'gone' WHERE id = '" +
               std::string(kOther) + "';");
  // This origin names no page mode, and reading works without one.
  std::string origin = R"({"pageKind":"ux","workspace":"acme","pageId":"d1"})";
  set_origin(kThread, origin);
  set_origin(kOther, origin);
  call_tool("ux_read_design", Json::object());
  // The second argument of rpc picks the thread that makes the call, so both signers are tested in
  // one run.
  rpc(tool_call("ux_read_design", Json::object()), kOther);
  auto reads = sent("get_design");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0]["agent"], "Designer");
  EXPECT_EQ(reads[1]["agent"], "Default");
}

TEST_F(DesignTools, TheGateUsesTheSameChecks) {
  // Asks the gate about a tool without running it. The input is empty, so the verdict rests on the
  // thread and the tool name alone.
  auto approve = [&](const std::string& tool) {
    return result_text(
        rpc(tool_call("approve", Json{{"tool_name", tool}, {"input", Json::object()}})));
  };
  auto deny = [](const std::string& m) { return R"({"behavior":"deny","message":")" + m + "\"}"; };
  set_origin(kThread, R"({"pageKind":"ux","workspace":"acme","pageId":"d1","pageMode":"suggest"})");
  // In suggest mode the gate denies the writing tool with the text the tool itself would give, and
  // still allows the reading one with its input unchanged.
  EXPECT_EQ(approve("mcp__pelko-desktop__ux_apply_changes"), deny(kNotEditLive));
  EXPECT_EQ(approve("mcp__pelko-desktop__ux_read_design"),
            R"({"behavior":"allow","updatedInput":{}})");

  // A read-access thread may not write through the cloud's own design tools either.
  set_origin(kThread, R"({"pageKind":"ux","workspace":"acme","pageId":"d1"})", "read");
  // These names belong to the cloud's own server, not to the local endpoint, so the gate is the
  // place where such a call is stopped for this thread.
  for (const char* tool : {"mcp__pelko__apply_design_changes", "mcp__pelko__save_screen"}) {
    EXPECT_EQ(approve(tool), deny(kNotEditLive)) << tool;
  }
  EXPECT_EQ(approve("mcp__pelko-desktop__ux_apply_changes"), deny(kNotEditLive));
  // All these verdicts are reached locally: nothing is sent to the cloud and no event is raised,
  // neither for the denials nor for the allowed read.
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(sink_->events().empty());
}

}  // namespace
}  // namespace pelko::testing
