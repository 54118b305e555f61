/*
 * Checks that PELKO_JSON_WRITER turns plain structs into JSON objects whose keys follow the
 * macro's list. The structs cover nesting, optionals, lists and renamed keys; the tests convert
 * filled and default values to OJson and compare the dumped text.
 */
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
// Outer relies on this writer twice, for its optional member and for the elements of its list.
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

struct Renamed {
  std::string checked_at;
  std::optional<bool> restart_queued;
  std::int64_t size = 0;
};
// A pair in parentheses gives a member and the key to write for it. The list puts size before
// restart_queued, the reverse of the struct, so the output shows that the list decides the order.
PELKO_JSON_WRITER(Renamed, (checked_at, "checkedAt"), size, (restart_queued, "restartQueued"))

namespace {

TEST(JsonRecord, KeysFollowTheListAndOptionalsWriteNull) {
  Outer o{.zeta = "z",
          .alpha = 1.5,
          .missing = std::nullopt,
          .inner = Inner{.name = "a", .size = 3},
          .list = {Inner{.name = "b", .size = std::nullopt}},
          .flag = true};
  // The assignment converts the struct, which runs the generated writer.
  OJson j = o;
  EXPECT_EQ(dump(j), R"({"zeta":"z","alpha":1.5,"missing":null,"inner":{"name":"a","size":3},)"
                     R"("list":[{"name":"b","size":null}],"flag":true})");

  Outer empty;
  // JSON has no way to write NaN, so null takes its place.
  empty.alpha = std::nan("");
  EXPECT_EQ(dump(OJson(empty)),
            R"({"zeta":"","alpha":null,"missing":null,"inner":null,"list":[],"flag":false})");
  // A caller that reads the value before it is written sees null too, not the real.
  for (double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // The check is on the converted value itself, so the writer must store null and not leave it
    // to the dump.
    empty.alpha = odd;
    EXPECT_TRUE(OJson(empty)["alpha"].is_null()) << odd;
  }
}

// A renamed member keeps its place in the list; an optional one still writes null.
TEST(JsonRecord, RenamedMembersKeepTheirPlace) {
  EXPECT_EQ(dump(OJson(Renamed{.checked_at = "t", .restart_queued = true, .size = 2})),
            R"({"checkedAt":"t","size":2,"restartQueued":true})");
  // An unset optional keeps its key and writes null, while plain members write their defaults.
  EXPECT_EQ(dump(OJson(Renamed{})), R"({"checkedAt":"","size":0,"restartQueued":null})");
}

}  // namespace
}  // namespace pelko::testing_records
