#include "platform/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(Json, FreeMapsSortKeysByBytes) {
  Json j;
  j["zeta"] = 1;
  j["Alpha"] = 2;
  j["\xC3\xA9"] = 3;  // é sorts after every ASCII key
  j["alpha"] = 4;
  EXPECT_EQ(dump(j), "{\"Alpha\":2,\"alpha\":4,\"zeta\":1,\"\xC3\xA9\":3}");
}

TEST(Json, RecordsKeepDeclaredOrder) {
  OJson j;
  j["zeta"] = 1;
  j["alpha"] = Json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(dump(j), R"({"zeta":1,"alpha":{"a":2,"b":1}})");
}

TEST(Json, NumbersAndNonFinite) {
  Json j = Json::array({1, -2, 1.0, 0.5, std::numeric_limits<double>::infinity(), std::nan("")});
  EXPECT_EQ(dump(j), "[1,-2,1.0,0.5,null,null]");
  auto parsed = parse_json("[3, 3.0]");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)[0].is_number_integer());
  EXPECT_TRUE((*parsed)[1].is_number_float());
}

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
  EXPECT_EQ(dump(j), "\"a\xEF\xBF\xBDz\"");
}

TEST(Json, NestingBeyondTheBoundIsRefusedByEveryParser) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth)));
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth + 1)).error(), kJsonTooDeep);
  EXPECT_EQ(parse_json_strict(nested(kMaxJsonDepth + 1)).error(), kJsonTooDeep);
  // Far deeper, and unclosed: refused at the bound, without walking the rest.
  EXPECT_EQ(parse_json(std::string(1'000'000, '[')).error(), kJsonTooDeep);
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->at("a"), 2);
}

}  // namespace
}  // namespace pelko
