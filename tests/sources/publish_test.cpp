/*
 * Runs artifact_publish against a fake cloud: the layout gives the workspace slug, list_doc_spaces
 * gives the space, and save_document stores the text there. The answer comes back with the
 * workspace written into it. A later on_tool for the same tool takes the place of the earlier one,
 * so one test can go through several answers.
 */
#include "sources/publish.h"

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::sources {
namespace {

using testing::CloudEnv;
using testing::FakeCloud;
using testing::Reply;

class Publishing : public ::testing::Test {
 protected:
  // artifact_publish is given no workspace, so this slug is the one its tool calls have to carry.
  void slug(const Json& value) {
    cloud.on("GET", "/v1/workspaces/layout",
             Reply::json(Json::array({Json{{"slug", value}, {"projects", Json::array()}}})));
  }
  FakeCloud cloud;
  CloudEnv env{cloud, {"PELKO_LICENSE_KEY=key-1", "PELKO_DESKTOP_MCP_TOKEN=mcp-1"}};
};

TEST_F(Publishing, SavesIntoTheFirstSpaceSignedAndAddsTheWorkspace) {
  slug("acme");
  cloud.on_tool("list_doc_spaces",
                Reply::mcp_result(Json::parse(R"([{"key":"notes"},{"key":"team"}])")));
  // The answer names another workspace, which the slug from the layout must overwrite.
  cloud.on_tool("save_document",
                Reply::mcp_result(Json{{"id", 7}, {"version", 1}, {"workspace", "other"}}));
  auto saved = artifact_publish("", "");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(dump(*saved), R"({"id":7,"version":1,"workspace":"acme"})");
  auto spaces = cloud.tool_calls("list_doc_spaces");
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(dump(spaces[0].json()["params"]["arguments"]), R"({"workspace":"acme"})");
  auto saves = cloud.tool_calls("save_document");
  ASSERT_EQ(saves.size(), 1u);
  // An empty title and text are sent as they are. The whole argument object is compared, so an
  // extra argument fails as well.
  EXPECT_EQ(
      dump(saves[0].json()["params"]["arguments"]),
      R"({"agent":"Pelko Desktop","markdown":"","space":"notes","title":"","workspace":"acme"})");
}

TEST_F(Publishing, OnlyTheFirstSpaceCounts) {
  slug("acme");
  // In the second list a usable key follows an entry without one, and it must not be picked. The
  // others are an empty list, a key that is no string, an object in place of the list, and an
  // entry that is no object.
  for (const char* spaces : {"[]", R"([{"name":"x"},{"key":"team"}])", R"([{"key":3}])",
                             R"({"key":"a"})", R"(["notes"])"}) {
    cloud.on_tool("list_doc_spaces", Reply::mcp_result(Json::parse(spaces)));
    auto saved = artifact_publish("t", "m");
    ASSERT_FALSE(saved) << spaces;
    EXPECT_EQ(saved.error(), "This workspace has no document space to publish to.") << spaces;
  }
  // Checked after the loop, so it covers all five answers.
  EXPECT_TRUE(cloud.tool_calls("save_document").empty());
}

TEST_F(Publishing, ANullAnswerCarriesTheWorkspaceAloneAndFailuresPassUnchanged) {
  slug("acme");
  cloud.on_tool("list_doc_spaces", Reply::mcp_result(Json::array({{{"key", "notes"}}})));
  cloud.on_tool("save_document", Reply::mcp_result(nullptr));
  auto saved = artifact_publish("Week 51", "# Report");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(dump(*saved), R"({"workspace":"acme"})");

  // An array has no place for the workspace, so it is an error, whereas null counts as an empty
  // object.
  cloud.on_tool("save_document", Reply::mcp_result(Json::array({1})));
  auto odd = artifact_publish("Week 51", "# Report");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "Pelko sent a saved document this app cannot read.");

  // The flag marks the text as a tool failure, and its wording has to reach the caller.
  cloud.on_tool("save_document", Reply::mcp_text("the space is full", true));
  auto refused = artifact_publish("Week 51", "# Report");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("the space is full"), std::string::npos) << refused.error();
}

TEST(DocSpaces, ASlugThatIsNotAnIdentifierIsRefusedBeforeAnyCall) {
  // No fake cloud is set up here, because the slug is judged before any call: empty, with a space,
  // outside ASCII, and 101 characters long.
  for (std::string workspace :
       {std::string(""), std::string("a b"), std::string("ü"), std::string(101, 'a')}) {
    auto spaces = fetch_doc_spaces(workspace);
    ASSERT_FALSE(spaces) << workspace;
    EXPECT_EQ(spaces.error(), "This workspace is not one Pelko gave.");
  }
}

}  // namespace
}  // namespace pelko::sources
