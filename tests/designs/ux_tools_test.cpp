// The design tools for agents: their descriptors and what each call turns into.
#include "designs/ux_tools.h"

#include <gtest/gtest.h>

#include "designs/operations.h"

namespace pelko::designs {
namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

// A null origin leaves t.origin at its default, which stands for a thread opened on no page. The
// text is parsed before the function returns, so callers may pass a pointer into a temporary
// string. Access defaults to "write" so that tests about other rules are not refused for lack of
// it.
db::Thread thread_with(const char* origin, std::string access = "write") {
  db::Thread t;
  t.id = "t1";
  t.access = std::move(access);
  if (origin) t.origin = parse(origin);
  return t;
}

// There is no pageMode here, which ChangesOnlyInEditLive shows to count as live editing. The
// expected arguments in the tests below repeat this workspace and pageId.
constexpr const char* kLive = R"({"pageKind":"ux","workspace":"acme","pageId":"d1"})";

TEST(UxToolDescriptors, ListTheThreeToolsInOrder) {
  Json tools = ux_tool_descriptors();
  // Asserted rather than expected, because the checks that follow index the array by position.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["name"], "ux_read_design");
  EXPECT_EQ(tools[1]["name"], "ux_apply_changes");
  EXPECT_EQ(tools[2]["name"], "ux_move_cursor");
  Json agent = parse(
      R"({"type":"string","description":"Your sub-agent role name, if acting as a named sub-agent; otherwise omit."})");
  EXPECT_EQ(tools[0]["inputSchema"], parse(R"({"type":"object","properties":{}})"));
  // The limit of 500 is only what the tool advertises: PassesArgumentsOnUnchecked sends 600
  // operations through dispatch and gets them all back.
  Json apply = parse(R"({"type":"object","required":["operations"],"properties":{
      "operations":{"type":"array","maxItems":500,"items":{"type":"object"}}}})");
  apply["properties"]["agent"] = agent;
  EXPECT_EQ(tools[1]["inputSchema"], apply);
  // Null is a valid pointer as well as an object, matching the null that dispatch sends when the
  // argument is left out.
  Json cursor = parse(R"({"type":"object","properties":{"pointer":{"type":["object","null"],
      "properties":{"x":{"type":"number"},"y":{"type":"number"}},"required":["x","y"]}}})");
  cursor["properties"]["agent"] = agent;
  EXPECT_EQ(tools[2]["inputSchema"], cursor);
  EXPECT_EQ(tools[1]["description"],
            "Participate in the open Pelko UX design. Apply a batch of checked design operations "
            "(set/add/remove); the person and other agents see the changes and your labelled "
            "cursor live. Requires Edit live mode.");
}

// The cases also fix the order of the checks. An unknown tool on a thread with no origin is told
// to open a design, so the page is checked before the tool name; kUnknownUxTool appears only once
// the origin is good. A workspace of the wrong type, such as 5, gets the same refusal as a missing
// one.
TEST(DispatchUxTool, RefusesThreadsNotOnADesign) {
  struct Case {
    const char* origin;
    const char* tool;
    std::string error;
  };
  const std::vector<Case> cases = {
      {nullptr, "ux_read_design", kOpenUxDesignFirst},
      {R"({"pageKind":"document","workspace":"acme","pageId":"d1"})", "ux_move_cursor",
       kOpenUxDesignFirst},
      {"[1]", "ux_apply_changes", kOpenUxDesignFirst},
      {nullptr, "ux_nothing", kOpenUxDesignFirst},
      {R"({"pageKind":"ux","workspace":"acme"})", "ux_read_design",
       "This design is not one Pelko gave."},
      {R"({"pageKind":"ux","pageId":"d1"})", "ux_read_design",
       "This workspace is not one Pelko gave."},
      {R"({"pageKind":"ux","workspace":5,"pageId":"d1"})", "ux_read_design",
       "This workspace is not one Pelko gave."},
      {kLive, "ux_nothing", kUnknownUxTool},
  };
  for (const auto& c : cases) {
    auto got = dispatch_ux_tool(thread_with(c.origin), std::nullopt, c.tool, Json::object());
    // A call that unexpectedly succeeds ends the whole test here, before its error is read.
    ASSERT_FALSE(got) << c.tool;
    EXPECT_EQ(got.error(), c.error) << (c.origin ? c.origin : "none");
  }
}

// Changes need write access and a pageMode other than "suggest" or "comment". A missing mode, an
// unknown string and a value that is no string, such as 3, all still allow them, so adding a
// restricted mode means refusing it by name.
TEST(DispatchUxTool, ChangesOnlyInEditLive) {
  struct Case {
    const char* mode;  // pageMode's JSON, or none
    std::string access;
    bool refused;
  };
  const std::vector<Case> cases = {
      {nullptr, "write", false}, {R"("live")", "write", false},   {R"("other")", "write", false},
      {R"(3)", "write", false},  {R"("suggest")", "write", true}, {R"("comment")", "write", true},
      {nullptr, "read", true},   {R"("live")", "read", true},
  };
  for (const auto& c : cases) {
    Json origin = parse(kLive);
    // The mode is JSON text rather than a plain string, which lets one table hold both a quoted
    // "live" and the bare number 3.
    if (c.mode) origin["pageMode"] = parse(c.mode);
    db::Thread t = thread_with(dump(origin).c_str(), c.access);
    auto apply = dispatch_ux_tool(t, std::nullopt, "ux_apply_changes",
                                  parse(R"({"operations":[{"op":"remove","id":"s"}]})"));
    if (c.refused) {
      EXPECT_EQ(apply.error(), kNotEditLive) << dump(origin) << c.access;
    } else {
      ASSERT_TRUE(apply) << apply.error();
      EXPECT_EQ(apply->tool, "apply_design_changes");
      EXPECT_EQ(apply->arguments, parse(R"({"workspace":"acme","id":"d1","agent":"Default",
          "operations":[{"op":"remove","id":"s"}]})"));
    }
    // Reading and moving the cursor must work in each case of the table, even with read access.
    // The null arguments also show that neither tool needs an object.
    EXPECT_TRUE(dispatch_ux_tool(t, std::nullopt, "ux_read_design", Json()));
    EXPECT_TRUE(dispatch_ux_tool(t, std::nullopt, "ux_move_cursor", Json()));
  }
}

TEST(DispatchUxTool, PassesArgumentsOnUnchecked) {
  db::Thread t = thread_with(kLive);
  // These break the advertised schema twice, with 600 items instead of at most 500 and with
  // integers instead of objects, and must still arrive unchanged.
  Json many = Json::array();
  for (int i = 0; i < 600; ++i) many.push_back(i);
  auto apply = dispatch_ux_tool(t, std::nullopt, "ux_apply_changes", Json{{"operations", many}});
  EXPECT_EQ(apply->arguments["operations"], many);
  EXPECT_EQ(dispatch_ux_tool(t, std::nullopt, "ux_apply_changes", Json())->arguments["operations"],
            Json());

  // A missing pointer is sent on as an explicit null, while a partial one, like the y without x
  // below, is passed through as it stands.
  auto gone = dispatch_ux_tool(t, std::nullopt, "ux_move_cursor", Json::object());
  EXPECT_EQ(gone->tool, "set_design_cursor");
  EXPECT_EQ(gone->arguments,
            parse(R"({"workspace":"acme","id":"d1","agent":"Default","pointer":null})"));
  auto moved =
      dispatch_ux_tool(t, std::nullopt, "ux_move_cursor", parse(R"({"pointer":{"y":1.5}})"));
  EXPECT_EQ(moved->arguments["pointer"], parse(R"({"y":1.5})"));

  // The caller's workspace is ignored: the target comes from the thread's origin, so a tool
  // argument cannot steer the call to another design.
  auto read =
      dispatch_ux_tool(t, std::nullopt, "ux_read_design", parse(R"({"workspace":"other"})"));
  EXPECT_EQ(read->tool, "get_design");
  EXPECT_EQ(read->arguments, parse(R"({"workspace":"acme","id":"d1","agent":"Default"})"));
}

// A non-empty string designId wins over pageId, while an empty or non-string one falls back to it.
// A malformed one such as "d 9" is refused rather than replaced by pageId, so a bad id does not
// silently open another design.
TEST(DispatchUxTool, AScreenItemsThreadReachesItsDesign) {
  struct Case {
    const char* origin;
    Json id;  // the design sent, or null when refused
  };
  const std::vector<Case> cases = {
      {R"({"pageKind":"ux","workspace":"acme","pageId":"item1","designId":"d9"})", "d9"},
      {R"({"pageKind":"ux","workspace":"acme","pageId":"item1","designId":""})", "item1"},
      {R"({"pageKind":"ux","workspace":"acme","pageId":"item1","designId":7})", "item1"},
      {R"({"pageKind":"ux","workspace":"acme","pageId":"item1","designId":"d 9"})", nullptr},
  };
  for (const auto& c : cases) {
    auto got = dispatch_ux_tool(thread_with(c.origin), std::nullopt, "ux_read_design", Json());
    if (c.id.is_null()) {
      EXPECT_EQ(got.error(), "This design is not one Pelko gave.") << c.origin;
    } else {
      ASSERT_TRUE(got) << c.origin;
      EXPECT_EQ(got->arguments["id"], c.id) << c.origin;
    }
  }
}

// A string agent is trimmed and beats the persona, even when blank: "   " with persona "Designer"
// signs as "Default". A non-string agent such as 5 is ignored and the persona signs. A name of 101
// characters and one with a line break are refused with the same error.
TEST(DispatchUxTool, ChoosesTheSigner) {
  struct Case {
    Json agent;  // the argument, or null for none
    std::optional<std::string> persona;
    std::optional<std::string> signer;  // none: refused
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, "Default"},
      {nullptr, "Designer", "Designer"},
      {nullptr, "  ", "Default"},
      {"   ", "Designer", "Default"},
      {" Reviewer ", "Designer", "Reviewer"},
      {5, "Designer", "Designer"},
      {std::string(101, 'r'), std::nullopt, std::nullopt},
      {"a\nb", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Json arguments = Json::object();
    // A null case leaves the key out altogether, so it tests an absent argument and not an
    // explicit null.
    if (!c.agent.is_null()) arguments["agent"] = c.agent;
    auto got = dispatch_ux_tool(thread_with(kLive), c.persona, "ux_read_design", arguments);
    if (c.signer) {
      ASSERT_TRUE(got) << dump(c.agent);
      EXPECT_EQ(got->arguments["agent"], *c.signer);
    } else {
      EXPECT_EQ(got.error(), kSignerTooLong);
    }
  }
}

}  // namespace
}  // namespace pelko::designs
