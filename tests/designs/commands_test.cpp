// The design commands against a scripted cloud: the argument objects they send, the answers
// they give, their checks in order and their caps.
#include "designs/design_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "designs/operations.h"
#include "designs/script.h"

namespace pelko::designs {
namespace {

using testing::ToolScript;

// Malformed text throws here, so a typo in a fixture fails the test instead of passing as a null
// answer.
Json parse(const char* text) {
  return Json::parse(text);
}

// The smallest change that ux_apply accepts in these tests: an op, an id and a properties object.
// UxApply leaves out "properties" to get a refusal, and compares what was sent against this exact
// shape to show that extra keys are gone.
Json set_op(const std::string& id) {
  return Json{{"op", "set"}, {"id", id}, {"properties", {{"x", 1}}}};
}

// Only a boolean true hides an item. The string "true" and the number 1 leave it in the tree with
// the value unchanged.
TEST(UxTree, KeepsNineKeysAndLeavesOutHiddenItems) {
  ToolScript cloud;
  // Item "d" carries two keys that must be dropped, "html" and "createdAt", and a null parentId
  // that must survive as null. The bare 5 is not an object, yet it keeps its place in the list as
  // {}.
  cloud.answer("list_ux", parse(R"({"items":[{"id":"a","hidden":true},{"id":"b","hidden":"true"},
      {"id":"c","hidden":1},{"id":"d","hidden":false,"html":"<p>","createdAt":1,"parentId":null},5]})"));
  auto got = ux_tree(cloud.caller(), "acme");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, parse(R"([{"id":"b","hidden":"true"},{"id":"c","hidden":1},
      {"id":"d","hidden":false,"parentId":null},{}])"));
  EXPECT_EQ(cloud.calls_of("list_ux"), std::vector<Json>{parse(R"({"workspace":"acme"})")});

  // An object without an "items" list, or a null answer, counts as an empty tree and not as an
  // error.
  for (const char* answer : {R"({"items":{}})", "{}", "null"}) {
    ToolScript other;
    other.answer("list_ux", parse(answer));
    EXPECT_EQ(*ux_tree(other.caller(), "acme"), Json::array()) << answer;
  }
  // A bare array is read as the item list itself, without the "items" wrapper.
  ToolScript bare;
  bare.answer("list_ux", parse(R"([{"id":"x","title":"T"}])"));
  EXPECT_EQ(*ux_tree(bare.caller(), "acme"), parse(R"([{"id":"x","title":"T"}])"));
}

// Each call breaks the id rule in a different way: a space, a slash, a length of 101, an empty
// string, a non-ASCII letter, a dot. The label in the message tells which argument was refused, so
// every call keeps its other ids valid.
TEST(DesignReads, RefuseBadIdsBeforeAnyCall) {
  ToolScript cloud;
  auto call = cloud.caller();
  std::string long_id(101, 'a');
  EXPECT_EQ(ux_read(call, "ac me", "i").error(), "This workspace is not one Pelko gave.");
  EXPECT_EQ(ux_read(call, "acme", "i/1").error(), "This item is not one Pelko gave.");
  EXPECT_EQ(ux_design(call, "acme", long_id).error(), "This design is not one Pelko gave.");
  EXPECT_EQ(ux_frame(call, "acme", "d", "").error(), "This shape is not one Pelko gave.");
  EXPECT_EQ(ux_versions(call, "", "d").error(), "This workspace is not one Pelko gave.");
  EXPECT_EQ(ux_comments(call, "acme", "caf\xc3\xa9").error(), "This item is not one Pelko gave.");
  EXPECT_EQ(pelko_presence(call, "acme", "p.1", "ux").error(), "This page is not one Pelko gave.");
  EXPECT_EQ(ux_shapes(call, "acme", "d", "f f").error(), "This frame is not one Pelko gave.");
  // One script serves all the calls above, so this single check covers every refusal.
  EXPECT_TRUE(cloud.calls().empty());
}

TEST(DesignReads, AnswerByTheirRules) {
  ToolScript cloud;
  // Answers queued for one tool are used up in order: the first ux_design call gets the document
  // and the second gets [1], which has none and so gives null.
  cloud.answer("get_design", parse(R"({"document":{"name":"D"},"shapes":{}})"));
  cloud.answer("get_design", parse("[1]"));
  EXPECT_EQ(*ux_design(cloud.caller(), "acme", "d1"), parse(R"({"name":"D"})"));
  EXPECT_EQ(*ux_design(cloud.caller(), "acme", "d1"), Json());
  // The read asks for one shape only, since just the document part is used. Comparing the dumped
  // text also pins the sorted key order.
  EXPECT_EQ(dump(cloud.calls_of("get_design")[0]), R"({"id":"d1","limit":1,"workspace":"acme"})");

  ToolScript read;
  read.answer("get_ux", parse(R"({"id":"i","extra":[1]})"));
  EXPECT_EQ(*ux_read(read.caller(), "acme", "i"), parse(R"({"id":"i","extra":[1]})"));

  struct Case {
    const char* answer;
    const char* want;
  };
  // The same table drives two commands. A wrapped list is unwrapped and a bare list passes
  // through, but {} and 7 give null, where ux_tree would give an empty array for {}.
  for (const Case& c : std::vector<Case>{{R"({"comments":[]})", "[]"},
                                         {R"([{"body":"b"}])", R"([{"body":"b"}])"},
                                         {"{}", "null"},
                                         {"7", "null"}}) {
    ToolScript comments;
    comments.answer("list_ux_comments", parse(c.answer));
    EXPECT_EQ(*ux_comments(comments.caller(), "acme", "i"), parse(c.want)) << c.answer;
    ToolScript versions;
    // Comments and versions are wrapped under different keys, so only the first row is rewritten
    // for the versions command. The other rows are used as they are.
    std::string answer = c.answer;
    versions.answer("list_design_versions",
                    parse(answer == R"({"comments":[]})" ? R"({"versions":[]})" : c.answer));
    EXPECT_EQ(*ux_versions(versions.caller(), "acme", "d"), parse(c.want)) << c.answer;
  }
}

// A climb reads the current shape, takes its parent as the next shape to read, and ends at a
// frame. Here "c" takes two reads, "b" one and "F" one, which makes the four calls checked below.
TEST(UxFrame, ClimbsToTheScreen) {
  ToolScript cloud;
  // The limited read lacks "c"; the whole read has it.
  cloud.answer("get_design", parse(R"({"shapes":{}})"));
  cloud.answer("get_design", parse(R"({"shapes":{"c":{"parent":"b"}}})"));
  cloud.answer("get_design", parse(R"({"shapes":{"b":{"parent":"F"}}})"));
  cloud.answer("get_design", parse(R"({"shapes":{"F":{"kind":"frame","name":"Home"}}})"));
  EXPECT_EQ(*ux_frame(cloud.caller(), "acme", "d", "c"), parse(R"({"id":"F","name":"Home"})"));
  // The second request repeats the first without "limit", which is the fallback when the limited
  // read lacks the wanted shape. Later steps start again with a limit of 1.
  auto calls = cloud.calls_of("get_design");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], parse(R"({"workspace":"acme","id":"d","frameId":"c","limit":1})"));
  EXPECT_EQ(calls[1], parse(R"({"workspace":"acme","id":"d","frameId":"c"})"));
  EXPECT_EQ(calls[3], parse(R"({"workspace":"acme","id":"d","frameId":"F","limit":1})"));

  struct Case {
    const char* shape;  // the shape "s" in every answer
    const char* want;
  };
  // A frame whose name is missing or not a string still counts and gets an empty name. An empty
  // parent on a frame does no harm. A group with no parent leaves nowhere to climb, so the answer
  // is null.
  for (const Case& c : std::vector<Case>{
           {R"({"kind":"frame","name":5})", R"({"id":"s","name":""})"},
           {R"({"kind":"frame"})", R"({"id":"s","name":""})"},
           {R"({"kind":"group"})", "null"},
           {R"({"kind":"frame","parent":""})", R"({"id":"s","name":""})"},
       }) {
    ToolScript one;
    one.answer("get_design", Json{{"shapes", {{"s", parse(c.shape)}}}});
    EXPECT_EQ(*ux_frame(one.caller(), "acme", "d", "s"), parse(c.want)) << c.shape;
  }

  // The last scripted answer is repeated once the queue runs out, so one answer serves both the
  // limited and the whole read. Finding the shape in neither gives null after exactly two calls.
  ToolScript missing;
  missing.answer("get_design", parse("{}"));
  EXPECT_EQ(*ux_frame(missing.caller(), "acme", "d", "s"), Json());
  EXPECT_EQ(missing.calls().size(), 2u);

  // A parent id that comes from the cloud passes the same check as one from the caller, so "a b"
  // ends the climb with an error before it is sent.
  ToolScript bad_parent;
  bad_parent.answer("get_design", parse(R"({"shapes":{"s":{"parent":"a b"}}})"));
  EXPECT_EQ(ux_frame(bad_parent.caller(), "acme", "d", "s").error(),
            "This shape is not one Pelko gave.");
}

TEST(UxFrame, StopsAfterEightSteps) {
  // Every shape names a further parent: s0 -> s1 -> ... The eighth step still finds one.
  ToolScript cloud;
  // Nine answers are queued for a climb that may use only eight. The reads cover s0 to s7 and s8
  // stays unused, so the stop comes from the cap and not from a script that ran dry.
  for (int i = 0; i < 9; ++i) {
    cloud.answer(
        "get_design",
        Json{{"shapes", {{fmt::format("s{}", i), {{"parent", fmt::format("s{}", i + 1)}}}}}});
  }
  EXPECT_EQ(*ux_frame(cloud.caller(), "acme", "d", "s0"), Json());
  EXPECT_EQ(cloud.calls().size(), 8u);

  // Seven levels below the screen is found.
  ToolScript seven;
  // The steps s0 to s6 use seven reads, and the eighth, the last one allowed, finds the frame s7.
  // One more level would give null as above.
  for (int i = 0; i < 7; ++i) {
    seven.answer(
        "get_design",
        Json{{"shapes", {{fmt::format("s{}", i), {{"parent", fmt::format("s{}", i + 1)}}}}}});
  }
  seven.answer("get_design", Json{{"shapes", {{"s7", {{"kind", "frame"}, {"name", "Top"}}}}}});
  EXPECT_EQ(*ux_frame(seven.caller(), "acme", "d", "s0"), parse(R"({"id":"s7","name":"Top"})"));
}

// The checks run in the order body, workspace, item, signer. Each refused call keeps a later
// argument bad or moves one step on, so the message shows which check came first.
TEST(UxComment, ChecksInOrderAndSendsTrimmedTexts) {
  ToolScript cloud;
  auto call = cloud.caller();
  std::string long_name(101, 'n');
  // Both the body and the workspace are bad here, and the blank body wins.
  EXPECT_EQ(ux_comment(call, "bad ws", "i", "  \n ", std::nullopt, "Ada").error(),
            "Write the comment first.");
  EXPECT_EQ(ux_comment(call, "bad ws", "i", "hi", std::nullopt, "Ada").error(),
            "This workspace is not one Pelko gave.");
  EXPECT_EQ(ux_comment(call, "acme", "i.1", "hi", std::nullopt, "Ada").error(),
            "This item is not one Pelko gave.");
  // A signer of 101 characters, an empty one and one with a line break inside all share one
  // message.
  for (const std::string& agent : {long_name, std::string(""), std::string("a\nb")}) {
    EXPECT_EQ(ux_comment(call, "acme", "i", "hi", std::nullopt, agent).error(), kSignerTooLong);
  }
  EXPECT_TRUE(cloud.calls().empty());

  // This one answer is repeated for every case in the loop below.
  cloud.answer("add_ux_comment", parse(R"({"id":"c1"})"));
  // The letter takes two bytes in UTF-8, so this text holds 300 characters in 600 bytes. It must
  // arrive whole, which shows that the selector cap counts characters and never cuts one in half.
  std::string letters300;
  for (int i = 0; i < 300; ++i) letters300 += "\xc3\xa9";
  struct Case {
    std::optional<std::string> selector;
    Json sent;  // the "selector" sent, or null for none
  };
  // A selector that is absent or blank after trimming is not sent. Others are trimmed and then
  // cut, not refused: 301 letters become 300.
  const std::vector<Case> cases = {
      {std::nullopt, nullptr},  {"   ", nullptr},
      {"  Button  ", "Button"}, {std::string(301, 's'), std::string(300, 's')},
      {letters300, letters300},
  };
  for (const auto& c : cases) {
    auto got = ux_comment(call, "acme", "i", " \n text \n", c.selector, "  Ada ");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, parse(R"({"id":"c1"})"));
    // The body, signer and selector are expected without their outer blanks. The selector key is
    // added only when there is a value, because the request must lack the key rather than carry a
    // null.
    Json want{{"workspace", "acme"}, {"id", "i"}, {"agent", "Ada"}, {"body", "text"}};
    if (!c.sent.is_null()) want["selector"] = c.sent;
    EXPECT_EQ(cloud.calls().back().second, want);
  }
}

// The kind must match exactly, so "UX" and " ux" do not count. An unknown kind is no error: the
// call still goes out, just without a "kind" key, and the answer is passed on unchanged.
TEST(PelkoPresence, SendsOnlyTheThreeKinds) {
  struct Case {
    std::string kind;
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{"ux", true},
                                         {"design", true},
                                         {"document", true},
                                         {"UX", false},
                                         {"page", false},
                                         {" ux", false},
                                         {"", false}}) {
    ToolScript cloud;
    cloud.answer("get_presence", parse(R"({"available":true,"people":[{"name":"Ada"}]})"));
    auto got = pelko_presence(cloud.caller(), "acme", "p1", c.kind);
    EXPECT_EQ(*got, parse(R"({"available":true,"people":[{"name":"Ada"}]})"));
    Json want{{"workspace", "acme"}, {"id", "p1"}};
    if (c.sent) want["kind"] = c.kind;
    EXPECT_EQ(cloud.calls_of("get_presence").at(0), want) << c.kind;
  }
}

TEST(UxApply, RefusesWholeSuggestionsAndSignsTrimmed) {
  ToolScript cloud;
  auto call = cloud.caller();
  Json five_hundred_one = Json::array();
  // This is one change over the limit of 500. The accepted batch further down is made from the
  // same list by erasing the last entry, so both sides of the limit are tested.
  for (int i = 0; i < 501; ++i) five_hundred_one.push_back(set_op(fmt::format("s{}", i)));
  // The first two changes are good and the third has no properties. One bad change refuses the
  // whole batch, so nothing is partly applied.
  Json third_bad = Json::array({set_op("a"), set_op("b"), parse(R"({"id":"c","op":"set"})")});
  struct Case {
    Json operations;
    std::string workspace;
    std::string agent;
    std::string error;
  };
  // The order of the rows follows the order of the checks: list type, size, each change,
  // workspace, signer. The bad third change is paired with a bad workspace to show that the
  // changes are checked first.
  const std::vector<Case> cases = {
      {parse("{}"), "acme", "Ada", "A suggestion's changes are a list."},
      {Json::array(), "acme", "Ada", "A suggestion holds 1 to 500 changes."},
      {five_hundred_one, "acme", "Ada", "A suggestion holds 1 to 500 changes."},
      {third_bad, "bad ws", "Ada", kChangeSetsProperties},
      {Json::array({set_op("a")}), "bad ws", "Ada", "This workspace is not one Pelko gave."},
      {Json::array({set_op("a")}), "acme", "  ", kSignerTooLong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ux_apply(call, c.workspace, "d", c.agent, c.operations).error(), c.error);
  }
  EXPECT_TRUE(cloud.calls().empty());

  cloud.answer("apply_design_changes", parse(R"({"applied":500})"));
  Json five_hundred = five_hundred_one;
  five_hundred.erase(500);
  // The extra key is put on the first change only, and the comparison with set_op("s0") at the end
  // shows that it was not sent.
  five_hundred[0]["note"] = "dropped";
  auto got = ux_apply(call, "acme", "d", " Ada ", five_hundred);
  EXPECT_EQ(*got, parse(R"({"applied":500})"));
  Json sent = cloud.calls_of("apply_design_changes").at(0);
  EXPECT_EQ(sent["agent"], "Ada");
  EXPECT_EQ(sent["workspace"], "acme");
  EXPECT_EQ(sent["id"], "d");
  ASSERT_EQ(sent["operations"].size(), 500u);
  EXPECT_EQ(sent["operations"][0], set_op("s0"));
}

// The three answers are used in order, one for each of the three calls below.
TEST(UxShapes, GivesTheCopyOrRefusesATruncatedScreen) {
  ToolScript cloud;
  cloud.answer("get_design", parse(R"({"shapes":{"a":{}},"truncated":true})"));
  cloud.answer("get_design", parse(R"({"document":{}})"));
  // Only a boolean true marks a screen as truncated, so the string "yes" still yields the shapes.
  // The answer before it has no shapes at all and gives null instead of an error.
  cloud.answer("get_design", parse(R"({"shapes":{"a":{"x":1}},"truncated":"yes"})"));
  EXPECT_EQ(ux_shapes(cloud.caller(), "acme", "d", "F").error(),
            "This screen has too many shapes to keep a copy of here; Pelko keeps its revisions.");
  EXPECT_EQ(*ux_shapes(cloud.caller(), "acme", "d", "F"), Json());
  EXPECT_EQ(*ux_shapes(cloud.caller(), "acme", "d", "F"), parse(R"({"a":{"x":1}})"));
  // No limit is sent here, because a copy is of use only if it holds the whole screen.
  EXPECT_EQ(cloud.calls_of("get_design").at(0),
            parse(R"({"workspace":"acme","id":"d","frameId":"F"})"));
}

TEST(UxUndo, WritesTheReverseBatchSignedAsUndo) {
  // A missing, wrongly typed or empty copy is refused before the screen is read. Accepting {}
  // would mean removing every shape on the screen.
  for (const char* before : {"null", "[]", "{}"}) {
    ToolScript cloud;
    EXPECT_EQ(ux_undo(cloud.caller(), "acme", "d", "F", parse(before)).error(),
              "There is no earlier copy of this screen to go back to.");
    EXPECT_TRUE(cloud.calls().empty());
  }

  // When the screen already equals the copy there is nothing to reverse, so the count is 0 and no
  // empty batch is sent.
  ToolScript same;
  same.answer("get_design", parse(R"({"shapes":{"a":{"x":1}}})"));
  EXPECT_EQ(*ux_undo(same.caller(), "acme", "d", "F", parse(R"({"a":{"x":1}})")), Json(0));
  EXPECT_EQ(same.tools(), std::vector<std::string>{"get_design"});

  // A shape and its child deleted since the copy come back parent first.
  ToolScript deleted;
  deleted.answer("get_design", parse(R"({"shapes":{"F":{}}})"));
  deleted.answer("apply_design_changes", parse("{}"));
  // In the JSON object "c" sorts before "p", so plain key order would add the child before its
  // parent exists. The frame "F" is in both states and adds no change, which leaves a count of 2.
  auto count = ux_undo(deleted.caller(), "acme", "d", "F",
                       parse(R"({"F":{},"p":{"parent":"F"},"c":{"parent":"p"}})"));
  EXPECT_EQ(*count, Json(2));
  Json sent = deleted.calls_of("apply_design_changes").at(0);
  EXPECT_EQ(sent["agent"], kUndoSigner);
  EXPECT_EQ(sent["operations"], parse(R"([{"op":"add","id":"p","shape":{"parent":"F"}},
      {"op":"add","id":"c","shape":{"parent":"p"}}])"));
}

// Every shape that the copy lacks costs one removal, so n extra shapes give a batch of n changes.
TEST(UxUndo, CapsTheBatchAt500) {
  for (int n : {500, 501}) {
    Json current = Json::object();
    for (int i = 0; i < n; ++i) current[fmt::format("s{:03}", i)] = Json::object();
    // This shape is in both states and adds nothing to the count. It is needed because an empty
    // copy would be refused before the cap is reached.
    current["keep"] = Json::object();
    ToolScript cloud;
    cloud.answer("get_design", Json{{"shapes", current}});
    cloud.answer("apply_design_changes", parse("{}"));
    auto got = ux_undo(cloud.caller(), "acme", "d", "F", parse(R"({"keep":{}})"));
    if (n == 500) {
      EXPECT_EQ(*got, Json(500));
      EXPECT_EQ(cloud.calls_of("apply_design_changes").size(), 1u);
    } else {
      // The size is known only after the screen has been read and compared, so the refusal comes
      // after get_design but before any write.
      EXPECT_EQ(got.error(),
                "501 changes to reverse, more than Pelko takes in one step; go back from Pelko's "
                "revisions.");
      EXPECT_TRUE(cloud.calls_of("apply_design_changes").empty());
    }
  }
}

TEST(UxUndoRevision, RestoresTheFirstDifferentRevision) {
  ToolScript cloud;
  // Revision 9 equals the current screen and is passed over. Revision 8 differs and is restored,
  // so revision 7 is not read.
  cloud.answer("list_design_versions",
               parse(R"({"versions":[{"number":9},{"number":8},{"number":7}]})"));
  cloud.answer("get_design", parse(R"({"shapes":{"a":{"x":1}}})"));
  cloud.answer("get_design_version", parse(R"({"shapes":{"a":{"x":1}}})"));
  cloud.answer("get_design_version", parse(R"({"shapes":{"a":{"x":2}}})"));
  cloud.answer("apply_design_changes", parse("{}"));
  EXPECT_EQ(*ux_undo_revision(cloud.caller(), "acme", "d", "F"), Json(1));
  // The second get_design comes after the revision is chosen: the reverse batch is built against a
  // fresh read of the screen, not the one used for searching.
  EXPECT_EQ(cloud.tools(),
            (std::vector<std::string>{"list_design_versions", "get_design", "get_design_version",
                                      "get_design_version", "get_design", "apply_design_changes"}));
  EXPECT_EQ(cloud.calls_of("get_design_version")[1],
            parse(R"({"workspace":"acme","id":"d","number":8,"frameId":"F"})"));
  EXPECT_EQ(cloud.calls_of("apply_design_changes")[0]["operations"],
            parse(R"([{"op":"set","id":"a","properties":{"x":2}}])"));

  // A listing without a usable list ends in the same message as one with no older revision. The
  // current screen is still read first, but no revision is.
  for (const char* listing : {R"({"versions":"many"})", "[]"}) {
    ToolScript none;
    none.answer("list_design_versions", parse(listing));
    none.answer("get_design", parse(R"({"shapes":{"a":{}}})"));
    EXPECT_EQ(ux_undo_revision(none.caller(), "acme", "d", "F").error(),
              "Pelko keeps no earlier revision of this screen to go back to.");
    EXPECT_EQ(none.tools(), (std::vector<std::string>{"list_design_versions", "get_design"}));
  }

  // Only the first five entries count, those without an integer number among them.
  ToolScript five;
  // The entry with 1.5 takes up one of the five places, so only 5, 4, 3 and 2 are read and 1 is
  // out of reach. All of them equal the current screen, so nothing can be restored.
  five.answer(
      "list_design_versions",
      parse(
          R"([{"number":1.5},{"number":5},{"number":4},{"number":3},{"number":2},{"number":1}])"));
  five.answer("get_design", parse(R"({"shapes":{"a":{}}})"));
  five.answer("get_design_version", parse(R"({"shapes":{"a":{}}})"));
  EXPECT_EQ(ux_undo_revision(five.caller(), "acme", "d", "F").error(),
            "Pelko keeps no earlier revision of this screen to go back to.");
  EXPECT_EQ(five.calls_of("get_design_version").size(), 4u);
}

TEST(UxUndoVersion, ReversesOneRevisionOnTheListedScreens) {
  ToolScript cloud;
  // Undoing revision 7 goes back to 5, the highest number below it. Neither the lower 3 nor the
  // later 9 is used.
  cloud.answer("list_design_versions",
               parse(R"([{"number":3},{"number":5},{"number":7},{"number":9}])"));
  cloud.answer("get_design_version", parse(R"({"shapes":{"a":{"x":5}}})"));
  cloud.answer("get_design", parse(R"({"shapes":{"a":{"x":7}}})"));
  cloud.answer("apply_design_changes", parse("{}"));
  // The first screen stays restored when the second id is refused.
  EXPECT_EQ(ux_undo_version(cloud.caller(), "acme", "d", 7, {"F1", "F 2"}).error(),
            "This frame is not one Pelko gave.");
  EXPECT_EQ(cloud.calls_of("get_design_version")[0],
            parse(R"({"workspace":"acme","id":"d","number":5,"frameId":"F1"})"));
  // The batch for "F1" has been sent by the time "F 2" is checked, so an error from this command
  // does not mean that nothing changed.
  ASSERT_EQ(cloud.calls_of("apply_design_changes").size(), 1u);
  EXPECT_EQ(cloud.calls_of("apply_design_changes")[0]["operations"],
            parse(R"([{"op":"set","id":"a","properties":{"x":5}}])"));

  // The repeated answers make both screens alike: each needs "a" set back and "b" added. Two
  // changes on each of two screens give the sum of 4.
  ToolScript sum;
  sum.answer("list_design_versions", parse(R"([{"number":3},{"number":5},{"number":7}])"));
  sum.answer("get_design_version", parse(R"({"shapes":{"a":{"x":5},"b":{}}})"));
  sum.answer("get_design", parse(R"({"shapes":{"a":{"x":7}}})"));
  sum.answer("apply_design_changes", parse("{}"));
  EXPECT_EQ(*ux_undo_version(sum.caller(), "acme", "d", 7, {"F1", "F2"}), Json(4));

  // Revision 3 is the lowest in the list, so there is nothing before it. Revision 5 does have one,
  // but with no screens given there is nothing to restore, which has its own message.
  ToolScript first;
  first.answer("list_design_versions", parse(R"([{"number":3},{"number":5}])"));
  EXPECT_EQ(ux_undo_version(first.caller(), "acme", "d", 3, {"F1"}).error(),
            "Pelko keeps no revision before this one to go back to.");
  EXPECT_EQ(ux_undo_version(first.caller(), "acme", "d", 5, {}).error(),
            "This revision changed nothing on the screens shown here.");

  ToolScript many;
  many.answer("list_design_versions", parse(R"([{"number":3},{"number":5}])"));
  // Every older screen comes back truncated. Such a screen is skipped, not treated as an error, so
  // the command runs on to its cap and then reports that nothing changed.
  many.answer("get_design_version", parse(R"({"truncated":true})"));
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(fmt::format("F{}", i));
  // The bad id stands at index 27, past the 24 screens that are read, so it is never checked and
  // does not change the message.
  thirty[27] = "not valid";
  EXPECT_EQ(ux_undo_version(many.caller(), "acme", "d", 5, thirty).error(),
            "This revision changed nothing on the screens shown here.");
  EXPECT_EQ(many.calls_of("get_design_version").size(), 24u);
}

TEST(UxVersionFrames, ComparesEachScreenWithThePreviousRevision) {
  // Only integers count as revision numbers. With 2.5, "3" and {} passed over, the revision before
  // 5 is 2.
  const char* listing =
      R"([{"number":1},{"number":2},{"number":2.5},{"number":"3"},{},{"number":5}])";
  ToolScript cloud;
  cloud.answer("list_design_versions", parse(listing));
  // F1 changed "b" under changed "a"; F2 unchanged; F3's new revision truncated.
  cloud.answer(
      "get_design_version",
      parse(R"({"shapes":{"F1":{},"a":{"parent":"F1","x":2},"b":{"parent":"a","x":1.0}}})"));
  cloud.answer("get_design_version",
               parse(R"({"shapes":{"F1":{},"a":{"parent":"F1","x":1},"b":{"parent":"a","x":1}}})"));
  cloud.answer("get_design_version", parse(R"({"shapes":{"F2":{},"a":{}}})"));
  cloud.answer("get_design_version", parse(R"({"shapes":{"F2":{},"a":{}}})"));
  // The older F3 is empty, so a comparison would find a difference. The truncated new revision
  // keeps the screen out of the result altogether.
  cloud.answer("get_design_version", parse(R"({"shapes":{"F3":{}},"truncated":true})"));
  cloud.answer("get_design_version", parse(R"({"shapes":{}})"));
  auto got = ux_version_frames(cloud.caller(), "acme", "d", 5, {"F1", "F2", "F3"});
  ASSERT_TRUE(got) << got.error();
  // Both "a" and "b" changed, but "a" is left out because the changed "b" lies beneath it, so the
  // list names the innermost change.
  EXPECT_EQ(dump(*got), R"([{"frame":"F1","shapes":["b"]}])");
  auto reads = cloud.calls_of("get_design_version");
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[0], parse(R"({"workspace":"acme","id":"d","number":5,"frameId":"F1"})"));
  EXPECT_EQ(reads[1], parse(R"({"workspace":"acme","id":"d","number":2,"frameId":"F1"})"));

  // Number 3 uses 2 as well; number 1 answers [] without a screen read or an id check.
  ToolScript low;
  low.answer("list_design_versions", parse(listing));
  // The lowest revision has nothing to be compared with, so the answer comes straight after the
  // listing and the bad frame id is never looked at.
  EXPECT_EQ(*ux_version_frames(low.caller(), "acme", "d", 1, {"not valid"}), Json::array());
  EXPECT_EQ(low.tools(), std::vector<std::string>{"list_design_versions"});
  EXPECT_EQ(*ux_version_frames(low.caller(), "acme", "d", 5, {}), Json::array());
}

TEST(UxVersionFrames, OldReadFailureComparesAgainstNothing) {
  ToolScript cloud;
  cloud.answer("list_design_versions", parse(R"({"versions":[{"number":1},{"number":2}]})"));
  // The six answers are new and old for "F", for the second "F" and for "G". A failed old read
  // counts as an empty screen, so the first "F" reports "a" as new, while the second is empty on
  // both sides and gives no entry.
  cloud.answer("get_design_version", parse(R"({"shapes":{"F":{},"a":{}}})"));
  cloud.answer("get_design_version", std::unexpected(std::string("gone")));
  cloud.answer("get_design_version", parse(R"({"shapes":{}})"));
  cloud.answer("get_design_version", std::unexpected(std::string("gone")));
  cloud.answer("get_design_version", parse(R"({"shapes":{"G":{"x":2}}})"));
  cloud.answer("get_design_version", parse(R"({"shapes":{"G":{"x":1}}})"));
  auto got = ux_version_frames(cloud.caller(), "acme", "d", 2, {"F", "F", "G"});
  // The frame's own id is not put in its list. "G" changed only in itself, so it appears with an
  // empty list instead of being dropped.
  EXPECT_EQ(dump(*got), R"([{"frame":"F","shapes":["a"]},{"frame":"G","shapes":[]}])");
}

TEST(UxVersionFrames, ReadsTwelveScreensAndChecksOnlyThose) {
  ToolScript cloud;
  cloud.answer("list_design_versions", parse(R"([{"number":1},{"number":2}])"));
  // The failure is repeated for every read. A failed new revision skips its screen without ending
  // the command, and the older one is still asked for, so twelve screens make 24 calls.
  cloud.answer("get_design_version", std::unexpected(std::string("gone")));
  std::vector<std::string> frames;
  for (int i = 0; i < 12; ++i) frames.push_back(fmt::format("F{}", i));
  // As the thirteenth entry this id is past the cap and goes unchecked. Moved to index 11 below,
  // it is the last entry within the cap and refuses the command.
  frames.push_back("not valid");
  EXPECT_EQ(*ux_version_frames(cloud.caller(), "acme", "d", 2, frames), Json::array());
  EXPECT_EQ(cloud.calls_of("get_design_version").size(), 24u);

  frames[11] = "not valid";
  EXPECT_EQ(ux_version_frames(cloud.caller(), "acme", "d", 2, frames).error(),
            "This frame is not one Pelko gave.");
}

}  // namespace
}  // namespace pelko::designs
