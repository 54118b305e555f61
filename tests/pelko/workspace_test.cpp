/*
 * Runs the workspace calls of pelko::cloud against a fake cloud and checks both what they return
 * and what they sent. A test scripts a reply for a route or a tool, calls the function, then reads
 * the recorded requests back. The functions take neither a cloud nor a key as an argument, so the
 * CloudEnv in force decides where a call goes and whether it counts as signed in. Many calls fetch
 * the layout first to find the account's workspace slug, which is why the order and number of
 * requests are checked as well as the results.
 */
#include "pelko/workspace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::cloud {
namespace {

using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::RecordedRequest;
using pelko::testing::Reply;

// The slug is Json rather than a string so that a test can pass null and build an entry with no
// usable slug.
Json workspace(Json slug, Json projects = Json::array()) {
  return Json{{"slug", slug}, {"name", "W"}, {"projects", projects}};
}

Json project(const std::string& key) {
  return Json{{"key", key}, {"name", key + " name"}, {"repositories", Json::array()}};
}

// A signed-in env file with a stored tool token, against a fake cloud.
class WorkspaceTest : public ::testing::Test {
 protected:
  // Has to run before any call that needs the account's slug, since that slug comes out of this
  // reply.
  void layout(const Json& value) { cloud_.on("GET", "/v1/workspaces/layout", Reply::json(value)); }
  std::string base() const { return cloud_.base_url(); }

  // Must stay declared before env_, whose initializer takes it: members are built in declaration
  // order and destroyed in reverse, so the cloud outlives the environment that refers to it.
  FakeCloud cloud_;
  CloudEnv env_{cloud_, {"PELKO_LICENSE_KEY=key-1", "PELKO_DESKTOP_MCP_TOKEN=mcp-1"}};
};

TEST_F(WorkspaceTest, SignedOutEveryCommandSaysSoAndSendsNothing) {
  // Rewrites the env file without the license key but with the tool token kept, so the test also
  // shows that a tool token alone does not count as being signed in.
  env_.write_lines({"PELKO_CLOUD_URL=" + base(), "PELKO_DESKTOP_MCP_TOKEN=mcp-1"});
  // The calls run while this list is built. The plugin request has an empty name on purpose: it
  // would earn a refusal of its own, so getting the sign-in message shows that the sign-in check
  // comes first.
  const std::vector<std::expected<Json, std::string>> json_results = {
      pelko_layout(),
      workspace_members(),
      pelko_work_items("P", "I"),
      pelko_plan("P"),
      workspace_plugins(),
      workspace_plugins_of("acme"),
      workspace_plugin_request(PluginAsk{.name = ""}),
      document_sharing("doc-1"),
  };
  for (const auto& r : json_results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Sign in to Pelko first.");
  }
  EXPECT_EQ(pelko_dashboard_url("ux").error(), "Sign in to Pelko first.");
  EXPECT_EQ(pelko_page_url("P", "").error(), "Sign in to Pelko first.");
  // Not even the layout may be asked for, so the check has to come before the first request of
  // each call.
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(WorkspaceTest, LayoutIsPassedOnAndItsRefusalLosesTheCode) {
  Json value = Json::array({workspace("acme", Json::array({project("WEB")}))});
  layout(value);
  EXPECT_EQ(pelko_layout().value(), value);
  EXPECT_EQ(cloud_.requests().at(0).header("Authorization"), "Bearer key-1");

  // A second cloud and environment take over from the fixture's pair, so the calls below reach
  // this one. The reply carries a status, a code and a message, and only the message "No access."
  // comes back to the caller, also when the layout was fetched just to find the slug.
  FakeCloud refusing;
  CloudEnv env(refusing, {"PELKO_LICENSE_KEY=k"});
  refusing.on("GET", "/v1/workspaces/layout", Reply::error(403, "forbidden", "No access."));
  EXPECT_EQ(pelko_layout().error(), "No access.");
  EXPECT_EQ(workspace_slug().error(), "No access.");
}

TEST_F(WorkspaceTest, WorkspaceSlugIsTheFirstOneGivenWhenPlain) {
  struct Case {
    const char* name;
    Json layout;
    std::expected<std::string, std::string> slug;
  };
  // Finding the slug takes two steps: entries without one (a null slug, the number 5) are passed
  // over, then the first slug found is judged. With "a.b" followed by "b" the search ends at
  // "a.b", which is not plain, so the answer is kNoWorkspace and "b" is not tried.
  const Case cases[] = {
      {"first", Json::array({workspace("acme"), workspace("b")}), "acme"},
      {"skips a missing slug", Json::array({workspace(nullptr), Json(5), workspace("b-2_x")}),
       "b-2_x"},
      {"no later try", Json::array({workspace("a.b"), workspace("b")}),
       std::unexpected(std::string(kNoWorkspace))},
      {"an object", Json{{"slug", "acme"}}, std::unexpected(std::string(kNoWorkspace))},
      {"empty", Json::array(), std::unexpected(std::string(kNoWorkspace))},
  };
  for (const auto& c : cases) {
    // Each case gets its own cloud and environment, so no layout or request of the case before can
    // affect it.
    FakeCloud cloud;
    CloudEnv env(cloud, {"PELKO_LICENSE_KEY=k"});
    cloud.on("GET", "/v1/workspaces/layout", Reply::json(c.layout));
    EXPECT_EQ(workspace_slug(), c.slug) << c.name;
  }
}

TEST_F(WorkspaceTest, DashboardAddresses) {
  const std::string none = kNoWorkspaceToOpen;
  struct Case {
    const char* name;
    Json layout;
    const char* section;
    // Which of the two it holds depends on ok; the cloud's base address is known only inside the
    // loop, so a path is completed there.
    std::string expected;  // a path after the base, or the error
    bool ok;
  };
  // An empty slug is passed over like a missing one, so "" then "beta" opens beta, while "a.b"
  // then "beta" opens nothing. Section names are matched exactly, and an unknown section gives the
  // same message as having no workspace to open.
  const Case cases[] = {
      {"ux", Json::array({workspace("acme")}), "ux", "/dashboard/w/acme/ux", true},
      {"each section", Json::array({workspace("acme")}), "marketing", "/dashboard/w/acme/marketing",
       true},
      {"unknown section", Json::array({workspace("acme")}), "settings", none, false},
      {"section case", Json::array({workspace("acme")}), "Docs", none, false},
      {"second has the slug", Json::array({workspace(""), workspace("beta")}), "planning",
       "/dashboard/w/beta/planning", true},
      {"first slug not plain", Json::array({workspace("a.b"), workspace("beta")}), "docs", none,
       false},
      {"not an array", Json{{"slug", "acme"}}, "ux", none, false},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    // A trailing slash in the address gives no doubled slash.
    CloudEnv env(cloud.base_url() + "/", {"PELKO_LICENSE_KEY=k"});
    cloud.on("GET", "/v1/workspaces/layout", Reply::json(c.layout));
    auto got = pelko_dashboard_url(c.section);
    if (c.ok) {
      EXPECT_EQ(got.value_or(got.error()), cloud.base_url() + c.expected) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.expected) << c.name;
    }
  }
}

TEST_F(WorkspaceTest, PageAddresses) {
  // WEB is in both acme and beta to show that the first workspace holding a key wins. The string
  // "junk" must be stepped over without ending the search, and OPS exists only under a slug that
  // is not plain.
  layout(Json::array({workspace("acme", Json::array({project("WEB")})), Json("junk"),
                      workspace("beta", Json::array({project("API"), project("WEB")})),
                      workspace("bad.slug", Json::array({project("OPS")}))}));
  struct Case {
    const char* project;
    const char* initiative;
    std::string expected;
    bool ok;
  };
  // With an initiative the address is built from the workspace and the initiative alone: API with
  // "in-7_x" gives /dashboard/w/beta/i/in-7_x, without the project key. A bad initiative such as
  // "with space" is refused with the message about the project, and keys are compared with their
  // case, so "web" does not find WEB.
  const Case cases[] = {
      {"WEB", "", "/dashboard/w/acme/WEB", true},
      {"API", "", "/dashboard/w/beta/API", true},
      {"API", "in-7_x", "/dashboard/w/beta/i/in-7_x", true},
      {"web", "", "web is not a project of this Pelko account.", false},
      {"a/b", "", "a/b is not a project of this Pelko account.", false},
      {"API", "with space", "API is not a project of this Pelko account.", false},
      {"OPS", "", "OPS is not a project of this Pelko account.", false},
      {"", "", " is not a project of this Pelko account.", false},
      {"NONE", "", "NONE is not a project of this Pelko account.", false},
  };
  for (const auto& c : cases) {
    auto got = pelko_page_url(c.project, c.initiative);
    std::string label = std::string(c.project) + "/" + c.initiative;
    if (c.ok) {
      EXPECT_EQ(got.value_or(got.error()), base() + c.expected) << label;
    } else {
      EXPECT_EQ(got.error(), c.expected) << label;
    }
  }
}

TEST_F(WorkspaceTest, MembersAskForTheLayoutThenTheEncodedPath) {
  layout(Json::array({workspace("acme")}));
  Json members = Json::array({Json{{"name", "Ada"}}});
  cloud_.on("GET", "/v1/workspaces/acme/members", Reply::json(members));
  EXPECT_EQ(workspace_members().value(), members);
  auto sent = cloud_.requests();
  // Stops the test here if a request is missing, because the lines below index into the list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/v1/workspaces/layout");
  EXPECT_EQ(sent[1].target, "/v1/workspaces/acme/members");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer key-1");

  // Registering a route again replaces its reply, while the layout reply stays in force. Getting
  // "Gone." also shows that the member list is asked for anew and not kept from the first call.
  cloud_.on("GET", "/v1/workspaces/acme/members", Reply::error(404, "not_found", "Gone."));
  EXPECT_EQ(workspace_members().error(), "Gone.");
}

TEST_F(WorkspaceTest, MembersWithoutAWorkspace) {
  layout(Json::array());
  EXPECT_EQ(workspace_members().error(), kNoWorkspace);
  // The single request is the layout; without a slug there is no members path to ask for.
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(WorkspaceTest, WorkItemsAndPlanPassTheirArgumentsAndResultsUnchanged) {
  Json items = Json::array({Json{{"id", 1}}});
  cloud_.on_tool("list_work_items", Reply::mcp_result(items));
  cloud_.on_tool("list_plan", Reply::mcp_result(Json{{"plan", "p"}}));
  // The spaces around P1 and the empty initiative are deliberate: both must reach the tool as they
  // are, neither trimmed nor left out.
  EXPECT_EQ(pelko_work_items(" P1 ", "").value(), items);
  EXPECT_EQ(pelko_plan("P1").value(), (Json{{"plan", "p"}}));
  EXPECT_EQ(cloud_.tool_calls("list_work_items").at(0).json()["params"]["arguments"],
            (Json{{"initiativeId", ""}, {"project", " P1 "}}));
  EXPECT_EQ(cloud_.tool_calls("list_plan").at(0).json()["params"]["arguments"],
            (Json{{"project", "P1"}}));

  // The true flag marks the text as a tool error, which the caller then gets as the error text
  // instead of a value.
  cloud_.on_tool("list_plan", Reply::mcp_text("no such project", true));
  EXPECT_EQ(pelko_plan("P1").error(), "no such project");
}

TEST_F(WorkspaceTest, PluginsTakeTheirShape) {
  layout(Json::array({workspace("acme")}));
  const Json list = Json::array({Json{{"name", "x"}}});
  struct Case {
    const char* name;
    Json result;
    Json expected;
  };
  // A result that names its workspace passes through whole, even when that is "other" and there
  // are extra fields. Anything else is wrapped under the account's slug: a bare array becomes
  // plugins, an object with plugins keeps only that field and loses "more", and an object without
  // plugins becomes the plugins value itself.
  const Case cases[] = {
      {"names its workspace", Json{{"workspace", "other"}, {"plugins", list}, {"more", 1}},
       Json{{"workspace", "other"}, {"plugins", list}, {"more", 1}}},
      {"bare array", list, Json{{"workspace", "acme"}, {"plugins", list}}},
      {"plugins among others", Json{{"plugins", list}, {"more", 1}},
       Json{{"workspace", "acme"}, {"plugins", list}}},
      {"neither", Json{{"more", 1}}, Json{{"workspace", "acme"}, {"plugins", {{"more", 1}}}}},
  };
  for (const auto& c : cases) {
    cloud_.on_tool("list_workspace_plugins", Reply::mcp_result(c.result));
    EXPECT_EQ(workspace_plugins().value(), c.expected) << c.name;
    // The cases share one cloud, so the calls pile up and the last one belongs to the current
    // case.
    EXPECT_EQ(cloud_.tool_calls("list_workspace_plugins").back().json()["params"]["arguments"],
              (Json{{"workspace", "acme"}}));
  }
}

// Here the caller gets just the plugin list, whether the tool sends it bare or inside an object
// with other fields. The given name goes to the tool as it is; "team b", with its space, is not
// held to the rule for plain slugs.
TEST_F(WorkspaceTest, PluginsOfANamedWorkspace) {
  const Json list = Json::array({1});
  cloud_.on_tool("list_workspace_plugins", Reply::mcp_result(Json{{"plugins", list}, {"x", 1}}));
  EXPECT_EQ(workspace_plugins_of("team b").value(), list);
  EXPECT_EQ(cloud_.tool_calls("list_workspace_plugins").at(0).json()["params"]["arguments"],
            (Json{{"workspace", "team b"}}));
  cloud_.on_tool("list_workspace_plugins", Reply::mcp_result(list));
  EXPECT_EQ(workspace_plugins_of("b").value(), list);
  // The layout is not needed for a named workspace.
  EXPECT_TRUE(cloud_.requests("GET", "/v1/workspaces/layout").empty());
}

TEST(PluginRequestArguments, NameKindAndAdds) {
  // The fields are filled by position: name, kind, marketplace, source, version, description,
  // adds, summary. Most are strings, so swapping two of them in the struct would still compile,
  // and the distinct values here would reveal it. Only the name has spaces around it, and it is
  // sent trimmed.
  PluginAsk ask{"  lint  ", "skill", "m", "s", "1.0", "d", Json::array({"a"}), "sum"};
  EXPECT_EQ(plugin_request_arguments(ask, "acme").value(), (Json{{"workspace", "acme"},
                                                                 {"agent", "Pelko Desktop"},
                                                                 {"name", "lint"},
                                                                 {"kind", "skill"},
                                                                 {"marketplace", "m"},
                                                                 {"source", "s"},
                                                                 {"version", "1.0"},
                                                                 {"description", "d"},
                                                                 {"adds", Json::array({"a"})},
                                                                 {"summary", "sum"}}));

  struct KindCase {
    const char* kind;
    const char* sent;
  };
  // Only the exact words "mcp" and "skill" are kept; another case, a longer word or an empty kind
  // is sent as "plugin" rather than refused.
  for (const auto& c :
       {KindCase{"mcp", "mcp"}, KindCase{"skill", "skill"}, KindCase{"Skill", "plugin"},
        KindCase{"mcpx", "plugin"}, KindCase{"", "plugin"}, KindCase{"plugin", "plugin"}}) {
    PluginAsk k{"n", c.kind, "", "", "", "", Json::array(), ""};
    EXPECT_EQ(plugin_request_arguments(k, "w").value()["kind"], c.sent) << c.kind;
  }
  // Adds that are not an array are replaced by an empty array, so the tool gets an array in these
  // cases too.
  for (const Json& adds : {Json::object(), Json("x"), Json(nullptr)}) {
    PluginAsk k{"n", "plugin", "", "", "", "", adds, ""};
    EXPECT_EQ(plugin_request_arguments(k, "w").value()["adds"], Json::array()) << adds;
  }

  // The length is measured before trimming: 200 spaces and one letter make 201 bytes and are
  // refused, although one letter would remain.
  const std::string spaces(200, ' ');
  PluginAsk too_long{spaces + "a", "plugin", "", "", "", "", Json::array(), ""};
  EXPECT_EQ(plugin_request_arguments(too_long, "w").error(), kNoUsablePluginName);
  PluginAsk blank{" \t\n", "plugin", "", "", "", "", Json::array(), ""};
  EXPECT_EQ(plugin_request_arguments(blank, "w").error(), kNoUsablePluginName);
  // 98 + 4 + 98 = 200 bytes, exactly the longest name let through, which is then trimmed to
  // "word".
  PluginAsk full{std::string(98, ' ') + "word" + std::string(98, ' '),
                 "plugin",
                 "",
                 "",
                 "",
                 "",
                 Json::array(),
                 ""};
  ASSERT_EQ(full.name.size(), 200u);
  EXPECT_EQ(plugin_request_arguments(full, "w").value()["name"], "word");
}

TEST_F(WorkspaceTest, PluginRequestLooksUpTheWorkspaceBeforeTheName) {
  layout(Json::array({workspace("acme")}));
  cloud_.on_tool("request_workspace_plugin", Reply::mcp_result(Json{{"requested", true}}));
  PluginAsk ask{"lint", "mcp", "m", "s", "v", "d", Json::array(), "s"};
  EXPECT_EQ(workspace_plugin_request(ask).value(), (Json{{"requested", true}}));
  EXPECT_EQ(cloud_.tool_calls("request_workspace_plugin").at(0).json()["params"]["arguments"],
            plugin_request_arguments(ask, "acme").value());

  // The empty name is noticed only after the layout has been fetched again, hence two layout
  // requests but still one tool call. The second fetch also shows that the slug is not remembered
  // between calls.
  ask.name = "";
  EXPECT_EQ(workspace_plugin_request(ask).error(), kNoUsablePluginName);
  EXPECT_EQ(cloud_.tool_calls("request_workspace_plugin").size(), 1u);
  EXPECT_EQ(cloud_.requests("GET", "/v1/workspaces/layout").size(), 2u);
}

TEST(DocumentId, OneToAHundredPlainCharacters) {
  EXPECT_TRUE(is_document_id(std::string(100, 'a')));
  EXPECT_TRUE(is_document_id("doc-1_A"));
  // One case for each way to fail: empty, one over the limit of 100, a dot, a space, bytes outside
  // ASCII and a slash.
  for (const std::string bad :
       {std::string(), std::string(101, 'a'), std::string("a.b"), std::string("a b"),
        std::string("caf\xC3\xA9"), std::string("a/b")}) {
    EXPECT_FALSE(is_document_id(bad)) << bad;
  }
}

TEST_F(WorkspaceTest, DocumentSharingCarriesTheAccountsWorkspace) {
  layout(Json::array({workspace("acme")}));
  struct Case {
    const char* name;
    Reply result;
    std::expected<Json, std::string> expected;
  };
  // The workspace in the answer is always the account's own: "other" from the tool is overwritten
  // with "acme". A null result counts as an empty object, so only the workspace remains, whereas
  // an array has no place for the field and is reported as unreadable.
  const Case cases[] = {
      {"other workspace", Reply::mcp_result(Json{{"workspace", "other"}, {"public", true}}),
       Json{{"workspace", "acme"}, {"public", true}}},
      {"null", Reply::mcp_result(nullptr), Json{{"workspace", "acme"}}},
      {"an array", Reply::mcp_result(Json::array()),
       std::unexpected(std::string(kUnreadableSharing))},
      {"tool error", Reply::mcp_text("not shared", true),
       std::unexpected(std::string("not shared"))},
  };
  for (const auto& c : cases) {
    cloud_.on_tool("get_document_sharing", c.result);
    EXPECT_EQ(document_sharing("doc-1"), c.expected) << c.name;
  }
  EXPECT_EQ(cloud_.tool_calls("get_document_sharing").at(0).json()["params"]["arguments"],
            (Json{{"id", "doc-1"}, {"workspace", "acme"}}));

  // The cases above have already sent requests, so the count is compared before and after. A
  // malformed id must be turned down before the layout is fetched.
  auto before = cloud_.requests().size();
  EXPECT_EQ(document_sharing("a.b").error(), kNotOurDocument);
  EXPECT_EQ(cloud_.requests().size(), before);
}

}  // namespace
}  // namespace pelko::cloud
