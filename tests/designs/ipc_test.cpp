// The design, document and marketing commands through the real pelko-ipc against the fake
// cloud: the argument objects that reach the cloud's tools, the answers, the refusals that send
// nothing, and numbers that keep their kind (1 against 1.0) on the whole way.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "runs/ipc_session.h"

namespace pelko::testing {
namespace {

using runs::testing::IpcSession;

// Drives commands end to end: a test puts pelko.env into its own temporary folder, scripts the
// fake cloud's tool answers, starts an IpcSession on that folder and runs commands by name. A
// reply carries "ok" or "err", and the fake cloud records what it was sent, so both ends can be
// checked. Where the kind of a number matters, values are compared as dumped text. In the table
// tests one session serves the whole table, so recorded calls pile up from row to row.
Json parse(const char* text) {
  return Json::parse(text);
}

class DesignsIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces"})
      std::filesystem::create_directories(tmp_.path() / d);
  }

  // Being signed in comes down to the key line: with the address alone, commands answer "Sign in
  // to Pelko first." Tests call this before they start their session, and key-1 returns later as
  // the bearer token of the editor request.
  void sign_in() {
    write_text(tmp_.path() / "pelko.env", "PELKO_CLOUD_URL=" + cloud_.base_url() +
                                              "\nPELKO_LICENSE_KEY=key-1\n"
                                              "PELKO_DESKTOP_MCP_TOKEN=mcp-1\n");
  }

  IpcSession::Env env() const { return IpcSession::private_env(tmp_.path()); }

  // Answers the tool's calls in this order; the last answer repeats.
  void answers(const std::string& tool, std::vector<Json> values) {
    // The handler outlives this function, so it shares ownership of the list instead of referring
    // to a local. At least one answer is required: with an empty list size() - 1 wraps round and
    // element 0 would be read from nothing.
    auto list = std::make_shared<std::vector<Json>>(std::move(values));
    // Copies of the handler share this counter, so a copy does not start again at the first
    // answer; being atomic, it gives overlapping calls different indexes.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    cloud_.on_tool(tool, [list, next](const RecordedRequest&) {
      std::size_t i = next->fetch_add(1);
      // With two answers, successive calls read indexes 0, 1, 1, 1: the counter keeps growing and
      // min holds the index at the last element.
      return Reply::mcp_result((*list)[std::min(i, list->size() - 1)]);
    });
  }

  // The argument objects of the tool's calls, written out so that 1 and 1.0 stay apart.
  std::vector<std::string> sent(std::string_view tool) const {
    std::vector<std::string> out;
    // The dumped keys come out sorted, so the expected texts in the tests list them
    // alphabetically.
    for (const auto& r : cloud_.tool_calls(tool))
      out.push_back(dump(r.json()["params"]["arguments"]));
    return out;
  }

  TempFolder tmp_;
  FakeCloud cloud_;
};

TEST_F(DesignsIpc, UndoKeepsTheKindOfNumbers) {
  sign_in();
  // The cloud has x as the integer 1 where the earlier copy has 1.0, so x must be set. The kind
  // differs too but stays out of the expected batch, and b is equal.
  answers("get_design", {parse(R"({"shapes":{"a":{"x":1,"kind":"rect"},"b":{"y":2}}})")});
  answers("apply_design_changes", {parse(R"({"ok":true})")});
  IpcSession ipc(env());
  Json got = ipc.run("ux_undo", parse(R"({"workspace":"acme","design":"d1","frame":"F",
      "before":{"a":{"x":1.0,"kind":"text"},"b":{"y":2}}})"));
  EXPECT_EQ(dump(got["ok"]), "1") << dump(got);
  EXPECT_EQ(sent("get_design"),
            std::vector<std::string>{R"({"frameId":"F","id":"d1","workspace":"acme"})"});
  // The delimiter j is needed because the text contains (undo) followed by a quote, which would
  // end a plain raw string early.
  EXPECT_EQ(
      sent("apply_design_changes"),
      std::vector<std::string>{
          R"j({"agent":"Pelko Desktop (undo)","id":"d1","operations":[{"id":"a","op":"set","properties":{"x":1.0}}],"workspace":"acme"})j"});

  // Equal shapes, with 1.0 and 1.00 alike, need nothing.
  answers("get_design", {parse(R"({"shapes":{"a":{"x":1.0}}})")});
  // Relies on the new script taking the place of the earlier one for get_design. Against the old
  // answer x would still be the integer 1, and a second batch would go out.
  got = ipc.run("ux_undo", parse(R"({"workspace":"acme","design":"d1","frame":"F",
      "before":{"a":{"x":1.00}}})"));
  EXPECT_EQ(dump(got["ok"]), "0");
  EXPECT_EQ(cloud_.tool_calls("apply_design_changes").size(), 1u);
}

TEST_F(DesignsIpc, RefusalsSendNothing) {
  sign_in();
  // One more than the limit of 500, and each entry is a well-formed change, so the count alone
  // causes the refusal.
  Json five_hundred_one = Json::array();
  for (int i = 0; i < 501; ++i) {
    five_hundred_one.push_back(Json{{"op", "set"}, {"id", "s"}, {"properties", {{"x", i}}}});
  }
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  };
  // Two rows carry two faults and so pin which check comes first. ux_comment has the bad workspace
  // "x y" and a blank body, and is told about the body; docs_restore has "bad ws" and version 0,
  // and is told about the version.
  const std::vector<Case> cases = {
      {"ux_apply",
       Json{{"workspace", "acme"},
            {"design", "d"},
            {"agent", "Ada"},
            {"operations", five_hundred_one}},
       "A suggestion holds 1 to 500 changes."},
      {"ux_apply", parse(R"({"workspace":"acme","design":"d","agent":"Ada","operations":{}})"),
       "A suggestion's changes are a list."},
      {"ux_undo", parse(R"({"workspace":"acme","design":"d","frame":"F","before":{}})"),
       "There is no earlier copy of this screen to go back to."},
      {"ux_tree", parse(R"({"workspace":"ac me"})"), "This workspace is not one Pelko gave."},
      {"ux_frame", parse(R"({"workspace":"acme","design":"d","shape":"a/b"})"),
       "This shape is not one Pelko gave."},
      {"ux_comment",
       parse(R"({"workspace":"x y","id":"i","body":"  ","selector":null,"agent":"A"})"),
       "Write the comment first."},
      {"pelko_presence", parse(R"({"workspace":"acme","id":"","kind":"ux"})"),
       "This page is not one Pelko gave."},
      {"docs_restore", parse(R"({"workspace":"bad ws","id":"d","version":0})"),
       "There is no earlier version to go back to."},
      {"docs_tree", parse(R"({"workspace":"acme","space":"s.1"})"),
       "This space is not one Pelko gave."},
      {"page_version_text", parse(R"({"kind":"Doc","workspace":"acme","id":"d","version":1})"),
       "This page has no versions to compare here."},
      {"marketing_creatives", parse(R"({"workspace":"acme","campaign":""})"),
       "This campaign is not one Pelko gave."},
      {"marketing_restore", parse(R"({"workspace":"acme","id":"c c","version":1})"),
       "This creative is not one Pelko gave."},
  };
  IpcSession ipc(env());
  for (const auto& c : cases) {
    Json got = ipc.run(c.cmd, c.args);
    EXPECT_EQ(got.value("err", ""), c.error) << c.cmd << " " << dump(got);
  }
  // Checked after the loop and over requests of any kind, not just tool calls, so one stray
  // request from any row fails the test.
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(DesignsIpc, SignedOutCommandsSayToSignIn) {
  // The address is that of the running fake, so the missing key line is what leads to the
  // refusals.
  write_text(tmp_.path() / "pelko.env", "PELKO_CLOUD_URL=" + cloud_.base_url() + "\n");
  IpcSession ipc(env());
  for (const auto& [cmd, args] : std::vector<std::pair<const char*, Json>>{
           {"ux_tree", parse(R"({"workspace":"acme"})")},
           {"docs_workspace", Json::object()},
           {"marketing_campaigns", parse(R"({"workspace":"acme"})")}}) {
    EXPECT_EQ(ipc.run(cmd, args).value("err", ""), "Sign in to Pelko first.") << cmd;
  }
}

TEST_F(DesignsIpc, ReadsAndWritesReachTheirTools) {
  sign_in();
  // ux_tree is expected to drop the hidden item a and to strip html from b, which leaves just id
  // and title.
  answers("list_ux",
          {parse(R"({"items":[{"id":"a","hidden":true},{"id":"b","html":"x","title":"B"}]})")});
  answers("add_ux_comment", {parse(R"({"id":"c1"})")});
  answers("get_presence", {parse(R"({"available":true,"people":[]})")});
  answers("apply_design_changes", {parse(R"({"applied":1})")});
  answers("list_design_versions", {parse(R"({"versions":[{"number":1},{"number":2}]})")});
  // ux_version_frames compares revision 2 with the one before it. Shape a has w 1 in one answer
  // and 1.0 in the other, so it counts as changed; the frame F is not listed among its own shapes.
  answers("get_design_version", {parse(R"({"shapes":{"F":{},"a":{"parent":"F","w":1}}})"),
                                 parse(R"({"shapes":{"F":{},"a":{"parent":"F","w":1.0}}})")});
  answers("get_doc_space_tree", {parse(R"({"pages":[1]})")});
  answers("get_document_version", {parse(R"({"markdown":"old text"})")});
  answers("save_document", {parse(R"({"version":3})")});
  answers(
      "get_creative",
      {parse(
          R"({"versions":[{"number":1,"copy":{"b":{"headline":"X"},"a":{"caption":"Y"}},"author":"Ada","templateKey":"t"}]})")});
  // marketing_creatives joins two answers: id and name come from this list, while author, copy and
  // templateKey come from the version read by get_creative, whose number is returned as "version".
  answers("list_creatives", {parse(R"([{"id":"c1","name":"One"}])")});
  answers("save_creative_version", {parse(R"({"number":2})")});

  struct Case {
    const char* cmd;
    const char* args;
    const char* answer;     // the "ok" value, written out
    const char* tool;       // the tool whose last call is checked
    const char* arguments;  // its argument object, written out
  };
  // In the ux_comment row body, selector and agent lose their outer white space before they are
  // sent. In the ux_apply row the extra key "note" is dropped and 2.50 goes out as 2.5. The
  // ux_version_frames row ends with a call for number 1, the largest below 2.
  const std::vector<Case> cases = {
      {"ux_tree", R"({"workspace":"acme"})", R"([{"id":"b","title":"B"}])", "list_ux",
       R"({"workspace":"acme"})"},
      {"ux_comment",
       R"({"workspace":"acme","id":"i1","body":" Looks good \n","selector":"  Button ","agent":" Ada "})",
       R"({"id":"c1"})", "add_ux_comment",
       R"({"agent":"Ada","body":"Looks good","id":"i1","selector":"Button","workspace":"acme"})"},
      {"pelko_presence", R"({"workspace":"acme","id":"d1","kind":"design"})",
       R"({"available":true,"people":[]})", "get_presence",
       R"({"id":"d1","kind":"design","workspace":"acme"})"},
      {"ux_apply",
       R"({"workspace":"acme","design":"d1","agent":"Ada","operations":[{"op":"set","id":"a","properties":{"w":2.50},"note":"n"}]})",
       R"({"applied":1})", "apply_design_changes",
       R"({"agent":"Ada","id":"d1","operations":[{"id":"a","op":"set","properties":{"w":2.5}}],"workspace":"acme"})"},
      {"ux_version_frames", R"({"workspace":"acme","design":"d1","number":2,"frames":["F"]})",
       R"([{"frame":"F","shapes":["a"]}])", "get_design_version",
       R"({"frameId":"F","id":"d1","number":1,"workspace":"acme"})"},
      {"docs_tree", R"({"workspace":"acme","space":"ENG"})", R"({"pages":[1]})",
       "get_doc_space_tree", R"({"space":"ENG","workspace":"acme"})"},
      {"docs_restore", R"({"workspace":"acme","id":"doc1","version":2})", R"({"version":3})",
       "save_document",
       R"j({"agent":"Pelko Desktop (undo)","id":"doc1","markdown":"old text","workspace":"acme"})j"},
      {"page_version_text", R"({"kind":"creative","workspace":"acme","id":"cr1","version":1})",
       R"("[A]\ncaption: Y\n[B]\nheadline: X")", "get_creative",
       R"({"id":"cr1","workspace":"acme"})"},
      {"marketing_creatives", R"({"workspace":"acme","campaign":"camp1"})",
       R"([{"author":"Ada","copy":{"a":{"caption":"Y"},"b":{"headline":"X"}},"id":"c1","name":"One","templateKey":"t","version":1}])",
       "get_creative", R"({"id":"c1","workspace":"acme"})"},
      {"marketing_restore", R"({"workspace":"acme","id":"c1","version":1})", R"({"number":2})",
       "save_creative_version",
       R"j({"agent":"Pelko Desktop (undo)","copy":{"a":{"caption":"Y"},"b":{"headline":"X"}},"id":"c1","templateKey":"t","workspace":"acme"})j"},
  };
  IpcSession ipc(env());
  for (const auto& c : cases) {
    Json got = ipc.run(c.cmd, Json::parse(c.args));
    ASSERT_TRUE(got.contains("ok")) << c.cmd << " " << dump(got);
    // The expected answer is parsed and dumped again, so its key order and spacing are free, while
    // 1 and 1.0 still differ. The arguments text is compared as it stands and must already be
    // sorted and without spaces.
    EXPECT_EQ(dump(got["ok"]), dump(Json::parse(c.answer))) << c.cmd;
    // Calls from earlier rows are still in this list, so the last one is taken. The get_creative
    // rows ask for cr1 and then c1, so a leftover call would show the wrong id.
    auto calls = sent(c.tool);
    ASSERT_FALSE(calls.empty()) << c.cmd;
    EXPECT_EQ(calls.back(), c.arguments) << c.cmd;
  }
}

TEST_F(DesignsIpc, BrowsingUndoAndDocumentReadsThroughTheIpc) {
  sign_in();
  cloud_.on("GET", "/v1/workspaces/layout",
            Reply::json(parse(R"([{"slug":"acme","name":"Acme","projects":[]}])")));
  answers("get_ux", {parse(R"({"id":"i1","html":"<p>","extra":1})")});
  // ux_design reads the document; ux_frame climbs from "s" to its screen "F"; ux_shapes and the
  // undo commands read the screen's current shapes.
  cloud_.on_tool("get_design", [](const RecordedRequest& r) {
    Json a = r.json()["params"]["arguments"];
    if (a.contains("limit") && !a.contains("frameId")) {
      return Reply::mcp_result(parse(R"({"document":{"name":"Home"},"shapes":{}})"));
    }
    // The answer for s holds its parent's id but not the parent, so ux_frame has to ask again for
    // F, which falls through to the answer below.
    if (a.value("frameId", "") == "s") {
      return Reply::mcp_result(parse(R"({"shapes":{"s":{"parent":"F"}}})"));
    }
    return Reply::mcp_result(
        parse(R"({"shapes":{"F":{"kind":"frame","name":"Start"},"a":{"parent":"F","x":2}}})"));
  });
  answers("list_design_versions",
          {parse(R"({"versions":[{"number":7},{"number":5},{"number":3}]})")});
  // The two undo rows share this script. ux_undo_revision uses up both answers, and since the last
  // one repeats, ux_undo_version after it sees x as 1 in whatever it reads.
  answers("get_design_version",
          {parse(R"({"shapes":{"F":{"kind":"frame","name":"Start"},"a":{"parent":"F","x":2}}})"),
           parse(R"({"shapes":{"F":{"kind":"frame","name":"Start"},"a":{"parent":"F","x":1}}})")});
  // The fake does not carry out the change: get_design goes on answering x as 2, so the second
  // undo finds the same difference and sends the same batch.
  answers("apply_design_changes", {parse(R"({"ok":true})")});
  answers("list_ux_comments", {parse(R"({"comments":[{"body":"b"}]})")});
  answers("list_doc_spaces", {parse(R"([{"key":"ENG"}])")});
  answers("read_document", {parse(R"({"id":"doc1","markdown":"# A"})")});
  answers("list_document_versions", {parse(R"([{"version":1}])")});
  answers("list_campaigns", {parse(R"([{"id":"camp1"}])")});

  struct Case {
    const char* cmd;
    const char* args;
    const char* answer;  // the "ok" value, written out
  };
  const std::vector<Case> cases = {
      {"docs_workspace", "{}", R"("acme")"},
      {"ux_read", R"({"workspace":"acme","id":"i1"})", R"({"extra":1,"html":"<p>","id":"i1"})"},
      {"ux_design", R"({"workspace":"acme","design":"d1"})", R"({"name":"Home"})"},
      {"ux_frame", R"({"workspace":"acme","design":"d1","shape":"s"})",
       R"({"id":"F","name":"Start"})"},
      {"ux_shapes", R"({"workspace":"acme","design":"d1","frame":"F"})",
       R"({"F":{"kind":"frame","name":"Start"},"a":{"parent":"F","x":2}})"},
      {"ux_versions", R"({"workspace":"acme","design":"d1"})",
       R"([{"number":7},{"number":5},{"number":3}])"},
      {"ux_comments", R"({"workspace":"acme","id":"i1"})", R"([{"body":"b"}])"},
      // The first listed revision equals the screen; the second differs in "x".
      {"ux_undo_revision", R"({"workspace":"acme","design":"d1","frame":"F"})", "1"},
      {"ux_undo_version", R"({"workspace":"acme","design":"d1","number":7,"frames":["F"]})", "1"},
      {"docs_spaces", R"({"workspace":"acme"})", R"([{"key":"ENG"}])"},
      {"docs_read", R"({"workspace":"acme","id":"doc1"})", R"({"id":"doc1","markdown":"# A"})"},
      {"docs_versions", R"({"workspace":"acme","id":"doc1"})", R"([{"version":1}])"},
      {"marketing_campaigns", R"({"workspace":"acme"})", R"([{"id":"camp1"}])"},
  };
  IpcSession ipc(env());
  for (const auto& c : cases) {
    Json got = ipc.run(c.cmd, Json::parse(c.args));
    ASSERT_TRUE(got.contains("ok")) << c.cmd << " " << dump(got);
    EXPECT_EQ(dump(got["ok"]), dump(Json::parse(c.answer))) << c.cmd;
  }
  auto writes = sent("apply_design_changes");
  // One write from each undo row and none from the reads; each sets x back from 2 to 1.
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& w : writes) {
    EXPECT_EQ(
        w,
        R"j({"agent":"Pelko Desktop (undo)","id":"d1","operations":[{"id":"a","op":"set","properties":{"x":1}}],"workspace":"acme"})j");
  }
  EXPECT_EQ(sent("get_design_version").front(),
            R"({"frameId":"F","id":"d1","number":7,"workspace":"acme"})");
}

// Without a window the editor commands check their arguments in order and ask the cloud for the
// editor session, then answer as if the window were closed; closing, moving or hiding an editor
// that is not open does nothing.
TEST_F(DesignsIpc, EditorCommandsWithoutAWindow) {
  sign_in();
  // The editor commands want UUIDs: the design d1, accepted by the other design commands, is
  // refused here with "Choose a design first."
  const std::string ws = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string design = "16fd2706-8baf-433b-82eb-8c7fada847da";
  const std::string instance = "0f8fad5b-d9cb-469f-a165-70867728950e";
  serve_ux_editor(cloud_, ws, {design}, design, "http://localhost:1");
  IpcSession ipc(env());

  struct Case {
    const char* cmd;
    Json args;
    const char* err;  // null: the answer is null
  };
  // Bounds can be an array in the order x, y, width, height or an object with those names; the
  // table uses both forms.
  const Json area = Json::array({0, 0, 640, 480});
  // The first row also has an unusable instance yet is told about its zero width, so the area is
  // checked before the instance. Bounds of the wrong form get a message that names argument and
  // command; with just x given, the first missing field, y, is reported.
  const Case cases[] = {
      {"ux_embed_open",
       {{"instance", "abc"}, {"workspace", ws}, {"design", design}, {"bounds", {1, 2, 0, 4}}},
       "The editor needs a visible area inside the app."},
      {"ux_embed_open",
       {{"instance", "abc"}, {"workspace", ws}, {"design", design}, {"bounds", area}},
       "Unknown editor instance."},
      {"ux_embed_open",
       {{"instance", instance}, {"workspace", ws}, {"design", "d1"}, {"bounds", area}},
       "Choose a design first."},
      {"ux_embed_open",
       {{"instance", instance}, {"workspace", ws}, {"design", design}, {"bounds", {{"x", 0}}}},
       "invalid args `bounds` for command `ux_embed_open`: missing field `y`"},
      {"ux_embed_resize",
       {{"instance", instance}, {"bounds", "full"}},
       R"(invalid args `bounds` for command `ux_embed_resize`: invalid type: string "full", expected struct Bounds)"},
      {"ux_embed_open",
       {{"instance", instance},
        {"workspace", ws},
        {"design", design},
        {"bounds", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 480}}}},
       "The main window is closed."},
      {"ux_embed_resize", {{"instance", instance}, {"bounds", area}}, nullptr},
      {"ux_embed_visible", {{"instance", instance}, {"visible", false}}, nullptr},
      {"ux_embed_close", {{"instance", instance}}, nullptr},
      {"ux_embed_close", {{"instance", "abc"}}, "Unknown editor instance."},
  };
  for (const Case& c : cases) {
    Json got = ipc.run(c.cmd, c.args);
    if (c.err) {
      EXPECT_EQ(got.value("err", Json()), c.err) << c.cmd << " " << dump(c.args);
    } else {
      // The default is a text, so a reply without "ok" dumps as a quoted word and cannot pass for
      // a null answer.
      EXPECT_EQ(dump(got.value("ok", Json("missing"))), "null") << c.cmd << " " << dump(got);
    }
  }
  // Only the open that passed its checks asked for an editor session, with the account's key.
  auto sessions = cloud_.requests("POST", "/v1/desktop/ux-session");
  // The row with object bounds got as far as the cloud before the closed window stopped it; the
  // rows refused over area, instance, design or form left no request.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].json(), (Json{{"workspace", ws}, {"design", design}}));
  EXPECT_EQ(sessions[0].header("Authorization").value_or(""), "Bearer key-1");
}

}  // namespace
}  // namespace pelko::testing
