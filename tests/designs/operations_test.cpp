// The id and signer checks, the check of a suggested change, the reverse batch of a screen and
// the shapes a revision changed.
#include "designs/operations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelko::designs {
namespace {

// Runs tables of inputs through functions that need no cloud and compares the value or the refusal
// sentence. The checks return either the accepted value or an error; reverse_operations takes the
// target shapes and the current ones and gives the batch that leads from the second back to the
// first. Batches are compared as dumped text, so operation order and the kind of numbers count
// while key order does not.
Json parse(const char* text) {
  return Json::parse(text);
}

TEST(CheckUxId, AcceptsTheIdRuleAndNamesTheLabelOtherwise) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The limit lies between 100 and 101 characters. Nothing is trimmed, so " a" is refused, and
  // letters outside ASCII, such as the two-byte one here, are refused too.
  const std::vector<Case> cases = {
      {std::string(100, 'a'), true},
      {"Az09-_", true},
      {std::string(101, 'a'), false},
      {"", false},
      {"a b", false},
      {"a.b", false},
      {"a/b", false},
      {"caf\xc3\xa9", false},
      {" a", false},
  };
  for (const auto& c : cases) {
    auto got = check_ux_id(c.id, "frame");
    EXPECT_EQ(got.has_value(), c.ok) << c.id;
    if (c.ok) EXPECT_EQ(*got, c.id);
    if (!c.ok) EXPECT_EQ(got.error(), "This frame is not one Pelko gave.");
  }
}

TEST(CheckSignerName, TrimsAndCountsCharacters) {
  std::string two_byte;
  // Gives 100 characters in 200 bytes. Its acceptance below shows that the limit of 100 counts
  // characters, not bytes.
  for (int i = 0; i < 100; ++i) two_byte += "\xc3\xa9";
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  // Trimming comes before counting: 100 letters between two spaces pass. Inside a name a carriage
  // return is kept but a line feed is refused. The em space literal is split before "Ada" because
  // those letters are hex digits and would be read into the escape.
  const std::vector<Case> cases = {
      {"  Ada \t", "Ada"},
      {"\xe2\x80\x83"
       "Ada",
       "Ada"},  // an em space is white space too
      {two_byte, two_byte},
      {"a\rb", "a\rb"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a\nb", std::nullopt},
      {std::string(101, 'x'), std::nullopt},
      {" " + std::string(100, 'x') + " ", std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    auto got = check_signer_name(c.name);
    if (c.want) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), kSignerTooLong);
    }
  }
}

TEST(ValidateSuggestionChange, ChecksInOrderAndDropsOtherKeys) {
  struct Case {
    const char* change;
    const char* want;  // the operation, or the sentence
  };
  // The second row has a bad id, a wrong op and empty properties, and gets the sentence about the
  // id, so that check comes first. A change that is no object at all gets the same sentence.
  const std::vector<Case> cases = {
      {R"({"id":"a","op":"set","properties":{}})", kChangeSetsProperties},
      {R"({"id":5,"op":"remove","properties":{}})", kChangeNamesShape},
      {R"({"id":"","op":"set","properties":{"x":1}})", kChangeNamesShape},
      {R"("a")", kChangeNamesShape},
      {R"({"id":"a","properties":{"x":1}})", kSuggestionOnlySets},
      {R"({"id":"a","op":"add","properties":{"x":1}})", kSuggestionOnlySets},
      {R"({"id":"a","op":"set","properties":[1]})", kChangeSetsProperties},
      {R"({"id":"a","op":"set","properties":{"x":1},"why":"w"})",
       R"({"op":"set","id":"a","properties":{"x":1}})"},
  };
  for (const auto& c : cases) {
    auto got = validate_suggestion_change(parse(c.change));
    if (got) {
      EXPECT_EQ(*got, parse(c.want)) << c.change;
    } else {
      EXPECT_EQ(got.error(), c.want) << c.change;
    }
  }
  // Shape ids in a change end at 64 characters, a tighter limit than the 100 that check_ux_id
  // allows.
  std::string long_id(65, 'a');
  auto too_long =
      validate_suggestion_change(Json{{"id", long_id}, {"op", "set"}, {"properties", {{"x", 1}}}});
  EXPECT_EQ(too_long.error(), kChangeNamesShape);
  EXPECT_TRUE(validate_suggestion_change(
      Json{{"id", std::string(64, 'a')}, {"op", "set"}, {"properties", {{"x", 1}}}}));
}

TEST(JsonEqual, KeepsNumberClassesApart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Integers compare by value, so 0 equals -0, but an integer never equals a number written with a
  // point. The rule holds inside nested objects, and array order counts while key order does not.
  const std::vector<Case> cases = {
      {"1", "1.0", false},
      {"1.0", "1.00", true},
      {"-1", "-1.0", false},
      {"-1", "-1", true},
      {"0", "-0", true},
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":[1,2]})", R"({"a":[2,1]})", false},
      {R"({"a":{"x":1}})", R"({"a":{"x":1.0}})", false},
      {R"("1")", "1", false},
      {"null", "{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_equal(parse(c.a), parse(c.b)), c.equal) << c.a;
  // A non-negative integer made in code is of the same class as one read from text.
  EXPECT_TRUE(json_equal(Json(static_cast<std::int64_t>(5)), parse("5")));
}

TEST(ReverseOperations, BuildsAddsThenSetsThenRemoves) {
  struct Case {
    const char* target;
    const char* current;
    const char* batch;
  };
  // A target or current value that is no object counts as having no shapes. Removing p leaves out
  // its child c, which goes with it. A shape whose parent f is in neither side is still added, but
  // a and b that name each other as parent have no possible first one and are both left out.
  const std::vector<Case> cases = {
      {R"({"a":{"x":1}})", R"({"a":{"x":1}})", "[]"},
      {R"({"a":{"x":1}})", "null", R"([{"op":"add","id":"a","shape":{"x":1}}])"},
      {"[]", R"({"p":{},"c":{"parent":"p"},"q":{}})",
       R"([{"op":"remove","id":"p"},{"op":"remove","id":"q"}])"},
      // Parents are added before children, even against byte order.
      {R"({"f":{},"a":{"parent":"b"},"b":{"parent":"f"}})", R"({"f":{}})",
       R"([{"op":"add","id":"b","shape":{"parent":"f"}},{"op":"add","id":"a","shape":{"parent":"b"}}])"},
      {R"({"a":{"parent":"b"},"b":{"parent":"f"}})", "{}",
       R"([{"op":"add","id":"b","shape":{"parent":"f"}},{"op":"add","id":"a","shape":{"parent":"b"}}])"},
      {R"({"a":{"parent":"b"},"b":{"parent":"a"}})", "{}", "[]"},
      // "kind" alone never differs; a lost property is set to null; a move sets "parent".
      {R"({"a":{"kind":"rect"}})", R"({"a":{"kind":"text"}})", "[]"},
      {R"({"a":{"x":1}})", R"({"a":{"x":1,"y":2}})",
       R"([{"op":"set","id":"a","properties":{"y":null}}])"},
      {R"({"a":{"parent":"p"},"p":{},"q":{}})", R"({"a":{"parent":"q"},"p":{},"q":{}})",
       R"([{"op":"set","id":"a","properties":{"parent":"p"}}])"},
      // 1 and 1.0 differ.
      {R"({"a":{"x":1}})", R"({"a":{"x":1.0}})", R"([{"op":"set","id":"a","properties":{"x":1}}])"},
      {R"({"a":{"x":1.0}})", R"({"a":{"x":1.00}})", "[]"},
      {R"({"p":{},"c":{"parent":"p"}})", "{}",
       R"([{"op":"add","id":"p","shape":{}},{"op":"add","id":"c","shape":{"parent":"p"}}])"},
      {"{}", R"({"p":{},"c":{"parent":"p"}})", R"([{"op":"remove","id":"p"}])"},
      {R"({"n":{},"s":{"x":2}})", R"({"s":{"x":1},"z":{}})",
       R"([{"op":"add","id":"n","shape":{}},{"op":"set","id":"s","properties":{"x":2}},{"op":"remove","id":"z"}])"},
  };
  for (const auto& c : cases) {
    Json got = reverse_operations(parse(c.target), parse(c.current));
    EXPECT_EQ(dump(got), dump(parse(c.batch))) << c.target << " against " << c.current;
  }
}

TEST(ReverseOperations, KeepsTheTargetValueClass) {
  Json got = reverse_operations(parse(R"({"a":{"x":1.0}})"), parse(R"({"a":{"x":1}})"));
  EXPECT_EQ(dump(got), R"([{"id":"a","op":"set","properties":{"x":1.0}}])");
}

TEST(VersionFrameChanges, NamesInnermostChangedShapes) {
  struct Case {
    const char* shapes;
    const char* before;  // null: no earlier revision
    std::vector<std::string> want;
  };
  // The frame F is not named even when it changed. When a and its child b both changed, just b is
  // named; when b is unchanged, a is. Shapes that are gone are not reported, and an earlier
  // revision that is no object makes each shape count as new.
  const std::vector<Case> cases = {
      {R"({"F":{"x":1},"a":{"parent":"F"}})", nullptr, {"a"}},
      {R"({"F":{"x":2},"a":{"parent":"F"}})", R"({"F":{"x":1},"a":{"parent":"F"}})", {}},
      {R"({"a":{"parent":"F","x":2},"b":{"parent":"a","y":2}})",
       R"({"a":{"parent":"F","x":1},"b":{"parent":"a","y":1}})",
       {"b"}},
      {R"({"a":{"parent":"F","x":2},"b":{"parent":"a"}})",
       R"({"a":{"parent":"F","x":1},"b":{"parent":"a"}})",
       {"a"}},
      {R"({"a":{"x":1}})", R"({"a":{"x":1.0}})", {"a"}},
      {R"({"a":{}})", R"({"a":{},"gone":{}})", {}},
      {R"({"a":{}})", "[]", {"a"}},
  };
  for (const auto& c : cases) {
    Json before = c.before ? parse(c.before) : Json();
    auto got = version_frame_changes("F", parse(c.shapes), c.before ? &before : nullptr);
    EXPECT_EQ(got, c.want) << c.shapes;
  }
}

TEST(VersionFrameChanges, CutsToTheFirst200InByteOrder) {
  Json shapes = Json::object();
  // The zero padding makes byte order agree with number order, so the 200th name is s199;
  // unpadded, s10 would sort before s2. F is added too but takes no place in the result.
  for (int i = 0; i < 250; ++i) shapes[fmt::format("s{:03}", i)] = Json{{"parent", "F"}};
  shapes["F"] = Json::object();
  auto got = version_frame_changes("F", shapes, nullptr);
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front(), "s000");
  EXPECT_EQ(got.back(), "s199");
}

TEST(PreviousVersionNumber, IsTheLargestBelow) {
  struct Case {
    std::vector<std::int64_t> numbers;
    std::int64_t number;
    std::optional<std::int64_t> want;
  };
  // The list may be unsorted and hold duplicates: of 9, 3, 5, 5 the largest below 6 is 5. The
  // number itself need not be listed, so 100 gives 9, and nothing below gives no value.
  const std::vector<Case> cases = {
      {{3, 5, 9}, 9, 5},    {{3, 5, 9}, 3, std::nullopt}, {{}, 1, std::nullopt},
      {{9, 3, 5, 5}, 6, 5}, {{3, 5, 9}, 100, 9},          {{-4, -2}, -1, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(previous_version_number(c.numbers, c.number), c.want);
}

}  // namespace
}  // namespace pelko::designs
