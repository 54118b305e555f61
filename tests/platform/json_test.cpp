/*
 * Fixes the JSON rules the program relies on: key order, number forms, broken UTF-8, duplicate
 * keys, nesting depth and reading members by type. The same texts go through the plain, strict and
 * observed parsers to show where they differ: the plain one keeps the last of two equal keys, the
 * strict one refuses them, and the observed one keeps the last but reports each to a JsonObserver.
 */
#include "platform/json.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelko {
namespace {

// Capitals have lower byte values than small letters, so "Alpha" comes before "alpha" whatever the
// order of insertion.
TEST(Json, FreeMapsSortKeysByBytes) {
  Json j;
  j["zeta"] = 1;
  j["Alpha"] = 2;
  j["\xC3\xA9"] = 3;  // é sorts after every ASCII key
  j["alpha"] = 4;
  EXPECT_EQ(dump(j), "{\"Alpha\":2,\"alpha\":4,\"zeta\":1,\"\xC3\xA9\":3}");
}

// OJson keeps the order of insertion. The inner value was parsed as a Json, which had already
// sorted its keys, so b and a come out as a and b.
TEST(Json, RecordsKeepDeclaredOrder) {
  OJson j;
  j["zeta"] = 1;
  j["alpha"] = Json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(dump(j), R"({"zeta":1,"alpha":{"a":2,"b":1}})");
}

TEST(Json, NumbersAndNonFinite) {
  Json j = Json::array({1, -2, 1.0, 0.5, std::numeric_limits<double>::infinity(), std::nan("")});
  // 1.0 keeps its fraction and so reads back as a real; infinity and NaN have no JSON form and
  // become null.
  EXPECT_EQ(dump(j), "[1,-2,1.0,0.5,null,null]");
  auto parsed = parse_json("[3, 3.0]");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)[0].is_number_integer());
  EXPECT_TRUE((*parsed)[1].is_number_float());
}

// A key counts as a duplicate only within its own object. The three x keys of the first text are
// in three objects and pass; c occurs twice in one object and is named in the error.
TEST(Json, StrictParseDetectsDuplicateKeys) {
  auto ok = parse_json_strict(R"({"a":{"x":1,"y":[{"x":2},{"x":3}]},"b":null})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(dump(*ok), R"({"a":{"x":1,"y":[{"x":2},{"x":3}]},"b":null})");

  auto dup = parse_json_strict(R"({"a":1,"b":{"c":1,"c":2}})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `c`");

  EXPECT_FALSE(parse_json_strict("{\"a\":"));
  EXPECT_FALSE(parse_json("not json"));
  EXPECT_FALSE(parse_json("[1e400]"));  // out of a double's range: an error, not a throw
  EXPECT_FALSE(parse_json_strict("[1e400]"));
}

TEST(Json, InvalidUtf8IsReplacedOnOutput) {
  Json j = std::string("a\xFFz");
  // The lone 0xFF becomes U+FFFD, three bytes in UTF-8, and the dump goes on with the z.
  EXPECT_EQ(dump(j), "\"a\xEF\xBF\xBDz\"");
}

// The string writer for payloads built by hand gives the very bytes of a value's dump.
TEST(Json, AppendedStringsAreTheirDump) {
  // The length of 19 keeps the text after the embedded NUL. The cases mix characters that need
  // escapes, control bytes, UTF-8 of two to four bytes and broken UTF-8.
  const std::string cases[] = {
      "",
      "plain words / and ~",
      "quote \" and back\\slash",
      std::string("nul \0 and \x01 \x1f \b\f\n\r\t", 19),
      "del \x7f",
      "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
      "bad \xC3 \xFF utf-8",
  };
  for (const auto& text : cases) {
    // Text already in the buffer must stay, since the writer appends.
    std::string out = "pre";
    append_json_string(out, text);
    EXPECT_EQ(out, "pre" + dump(Json(text))) << out;
  }
}

TEST(Json, NestingBeyondTheBoundIsRefusedByEveryParser) {
  // A depth of 2 gives [[]].
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth)));
  // The bound itself is allowed, and one level more is refused with its own error text.
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth + 1)).error(), kJsonTooDeep);
  EXPECT_EQ(parse_json_strict(nested(kMaxJsonDepth + 1)).error(), kJsonTooDeep);
  // Far deeper, and unclosed: refused at the bound, without walking the rest.
  EXPECT_EQ(parse_json(std::string(1'000'000, '[')).error(), kJsonTooDeep);
  // The plain parser accepts the repeated key and keeps its last value, where the strict one gives
  // an error.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->at("a"), 2);
}

// Records what an observed parse reports, as "depth member key" lines.
class Recorder : public JsonObserver {
 public:
  void duplicate_key(const JsonPlace& place, std::string_view key) override {
    seen.push_back(line("dup", place, key));
  }
  void big_integer(const JsonPlace& place, std::string_view literal) override {
    seen.push_back(line("big", place, literal));
  }
  std::vector<std::string> seen;

 private:
  // A line such as "dup 2 <r> x" gives kind, depth, member and text. A place without a member
  // shows "-" and a member with an empty name "<>", so the two stay apart.
  static std::string line(std::string_view what, const JsonPlace& place, std::string_view text) {
    return std::string(what) + " " + std::to_string(place.depth) + " " +
           (place.member ? "<" + std::string(*place.member) + ">" : "-") + " " + std::string(text);
  }
};

TEST(Json, ObservedParseReportsDuplicatesAndBigIntegersWithTheirPlace) {
  struct Case {
    const char* text;
    std::vector<std::string> seen;
  };
  // Depth counts the objects and arrays open around the spot, while the member is the outermost
  // one: {"r":[{"x":1,"x":2}]} reports depth 3 and r. Integers are reported only when 64 bits
  // cannot hold them: -9223372036854775809 is one below the signed range, while
  // 18446744073709551615 just fits unsigned. Reals such as 1e30 are not.
  const Case cases[] = {
      {R"({"a":1,"b":[2]})", {}},
      {R"({"a":1,"a":2})", {"dup 1 - a"}},
      {R"({"r":{"x":1,"x":2}})", {"dup 2 <r> x"}},
      {R"({"r":{"x":{"y":1,"y":2}}})", {"dup 3 <r> y"}},
      {R"({"r":[{"x":1,"x":2}]})", {"dup 3 <r> x"}},
      {R"([{"x":1,"x":2}])", {"dup 2 - x"}},
      {R"({"":{"x":1,"x":2}})", {"dup 2 <> x"}},
      {R"({"a":{"x":1},"b":{"x":1,"x":1}})", {"dup 2 <b> x"}},
      {R"({"n":100000000000000000000})", {"big 1 <n> 100000000000000000000"}},
      {R"({"n":-9223372036854775809})", {"big 1 <n> -9223372036854775809"}},
      {R"({"n":[100000000000000000000]})", {"big 2 <n> 100000000000000000000"}},
      {R"([100000000000000000000])", {"big 1 - 100000000000000000000"}},
      {"100000000000000000000", {"big 0 - 100000000000000000000"}},
      {R"({"n":1.5,"m":1e30,"u":18446744073709551615})", {}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto parsed = parse_json_observed(c.text, recorder);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(recorder.seen, c.seen) << c.text;
    // Observing does not change the result: the value equals that of the plain parser.
    EXPECT_EQ(*parsed, *parse_json(c.text)) << c.text;
  }
}

TEST(Json, ObservedParseKeepsTheLastValueAndTheBounds) {
  Recorder recorder;
  // Reports come in reading order. The repeated x sits in the first a, which is read before the
  // second a shows up, and it stays reported although that first value is then dropped.
  auto parsed = parse_json_observed(R"({"a":{"x":1,"x":2},"a":{"y":3}})", recorder);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(dump(*parsed), R"({"a":{"y":3}})");
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"dup 2 <a> x", "dup 1 - a"}));

  std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  // Watching does not loosen the limits: too deep, out of range and cut short are errors as in the
  // other parsers.
  EXPECT_EQ(parse_json_observed(deep, recorder).error(), kJsonTooDeep);
  EXPECT_FALSE(parse_json_observed("[1e400]", recorder));
  EXPECT_FALSE(parse_json_observed("{\"a\":", recorder));
}

TEST(Json, MemberReadersTellAbsentNullAndOtherTypesApart) {
  const Json object = *parse_json(R"({"s":"text","e":"","n":null,"i":3,"t":true,"f":false,
                                      "a":[1],"o":{"s":"inner"}})");
  const Json not_object = Json::array({"s"});
  // A value that is no object behaves like an object without the member, so callers need not check
  // the type first.
  for (const Json* value : {&object, &not_object}) {
    EXPECT_EQ(json_find(*value, "missing"), nullptr);
    EXPECT_EQ(json_string(*value, "missing"), std::nullopt);
    EXPECT_EQ(json_text(*value, "missing"), "");
    EXPECT_FALSE(json_true(*value, "missing"));
    EXPECT_EQ(json_member_or(*value, "missing", 7), 7);
  }
  // The array holds the string "s", but an element is not a member.
  EXPECT_EQ(json_find(not_object, "s"), nullptr);

  ASSERT_NE(json_find(object, "n"), nullptr);
  // A present null gives a pointer to a JSON null, an absent member a null pointer.
  EXPECT_TRUE(json_find(object, "n")->is_null());
  // Comparing a JSON value with nullptr asks whether it is JSON null.
  EXPECT_EQ(json_member_or(object, "n", 7), nullptr);  // present, so not the fallback
  EXPECT_EQ(json_member_or(object, "o", 7), object["o"]);

  struct Case {
    const char* key;
    std::optional<std::string> string;
    bool is_true;
    bool is_array;
  };
  const Case cases[] = {
      {"s", "text", false, false},       {"e", "", false, false},
      {"n", std::nullopt, false, false}, {"i", std::nullopt, false, false},
      {"t", std::nullopt, true, false},  {"f", std::nullopt, false, false},
      {"a", std::nullopt, false, true},  {"o", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(object, c.key), c.string) << c.key;
    // An absent member, one of another type and an empty string all read as "" here; json_string
    // is the reader that tells them apart.
    EXPECT_EQ(json_text(object, c.key), c.string.value_or("")) << c.key;
    // The pointer leads into the object, so it must not be used after the object is gone.
    EXPECT_EQ(json_string_ptr(object, c.key) != nullptr, c.string.has_value()) << c.key;
    // Only the boolean true counts, so 3 and "text" give false.
    EXPECT_EQ(json_true(object, c.key), c.is_true) << c.key;
    EXPECT_EQ(json_array(object, c.key) != nullptr, c.is_array) << c.key;
  }
  // The pointer is to the stored text, not to a copy.
  EXPECT_EQ(json_string_ptr(object, "s"), object["s"].get_ptr<const std::string*>());
}

}  // namespace
}  // namespace pelko
