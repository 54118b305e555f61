#include "platform/json_record.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelko::testing_records {

struct Inner {
  std::string name;
  std::optional<std::int64_t> size;
};
PELKO_JSON_WRITER(Inner, name, size)

struct Outer {
  std::string zeta;
  double alpha = 0;
  std::optional<std::string> missing;
  std::optional<Inner> inner;
  std::vector<Inner> list;
  bool flag = false;
};
PELKO_JSON_WRITER(Outer, zeta, alpha, missing, inner, list, flag)

namespace {

TEST(JsonRecord, KeysFollowTheListAndOptionalsWriteNull) {
  Outer o{.zeta = "z",
          .alpha = 1.5,
          .missing = std::nullopt,
          .inner = Inner{.name = "a", .size = 3},
          .list = {Inner{.name = "b", .size = std::nullopt}},
          .flag = true};
  OJson j = o;
  EXPECT_EQ(dump(j), R"({"zeta":"z","alpha":1.5,"missing":null,"inner":{"name":"a","size":3},)"
                     R"("list":[{"name":"b","size":null}],"flag":true})");

  Outer empty;
  empty.alpha = std::nan("");
  EXPECT_EQ(dump(OJson(empty)),
            R"({"zeta":"","alpha":null,"missing":null,"inner":null,"list":[],"flag":false})");
}

}  // namespace
}  // namespace pelko::testing_records
