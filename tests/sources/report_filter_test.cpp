/*
 * Runs JSON report filters through check_filter and compares each outcome with the exact message
 * expected, where std::nullopt means that the filter is accepted.
 */
#include <gtest/gtest.h>

#include "app/commands_reports.h"

namespace pelko::app::commands {
namespace {

TEST(ReportFilter, ReadsItsFourFieldsAndNamesWhatDoesNotFit) {
  // The third case holds the largest u64 and the smallest i64, and 9223372036854775808 is one
  // above the largest i64. A whole number outside a numeric field's range is an "invalid value"; a
  // value of the wrong kind is an "invalid type".
  struct {
    const char* filter;
    std::optional<std::string> reason;
  } cases[] = {
      {R"({"weeks":8})", std::nullopt},
      {R"({"weeks":0,"agent":"codex","project":"p","tz_offset_min":-300,"other":[1]})",
       std::nullopt},
      {R"({"weeks":18446744073709551615,"tz_offset_min":-9223372036854775808})", std::nullopt},
      {R"({})", "missing field `weeks`"},
      {R"({"agent":"codex"})", "missing field `weeks`"},
      {R"({"weeks":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"weeks":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"weeks":"8"})", "invalid type: string \"8\", expected u64"},
      {R"({"weeks":null})", "invalid type: null, expected u64"},
      {R"({"weeks":8,"agent":null})", "invalid type: null, expected a string"},
      {R"({"weeks":8,"project":3})", "invalid type: integer `3`, expected a string"},
      {R"({"weeks":8,"tz_offset_min":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"weeks":8,"tz_offset_min":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"weeks":8,"tz_offset_min":true})", "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    auto checked = check_filter(Json::parse(c.filter));
    // error() is read only when the result tests false, so an accepted filter compares as
    // std::nullopt.
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error()), c.reason) << c.filter;
  }
}

}  // namespace
}  // namespace pelko::app::commands
