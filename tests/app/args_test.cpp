#include "app/args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/null_shell.h"

namespace pelko::app {
namespace {

// The sentence (or "ok") of taking `key` as `kind` from the JSON text `payload`.
std::string take(const std::string& payload, std::string_view key, ArgKind kind) {
  testing::NullShell shell;
  CallArgs args("cmd", host::Payload::json(payload));
  auto got = args.take(ArgSpec{key, kind, "Input"}, shell, host::CallContext{});
  return got ? "ok" : got.error();
}

TEST(CallArgs, NameDuplicatesInRecordsAndIntegersBeyond64BitsWhereTheyWere) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string payload;
    std::string_view key;
    ArgKind kind;
    std::string want;
  };
  const std::string prefix = "invalid args `r` for command `cmd`: ";
  const Case cases[] = {
      {R"({"r":{"a":1,"b":2}})", "r", ArgKind::record, "ok"},
      {R"({"r":{"a":1,"b":2,"a":3,"b":4}})", "r", ArgKind::record, prefix + "duplicate field `a`"},
      // Only the record's own keys count; a key named twice at the top or deeper does not.
      {R"({"r":{"a":{"x":1,"x":2}}})", "r", ArgKind::record, "ok"},
      {R"({"r":{"a":1},"r":{"b":1}})", "r", ArgKind::record, "ok"},
      {R"({"r":{"a":1,"a":1},"r":{"b":1}})", "r", ArgKind::record, prefix + "duplicate field `a`"},
      {R"({"q":{"a":1,"a":1},"r":{"b":1}})", "r", ArgKind::record, "ok"},
      {R"({"r":100000000000000000000})", "r", ArgKind::whole,
       prefix + "invalid value: integer `100000000000000000000`, expected i64"},
      {R"({"r":1e20})", "r", ArgKind::whole,
       prefix + "invalid type: floating point `1e+20`, expected i64"},
      {R"({"r":[100000000000000000000]})", "r", ArgKind::texts,
       prefix + "invalid type: floating point `1e+20`, expected a string"},
      // Text that is not JSON, nested too deep included, carries no keys.
      {R"({"r":)", "r", ArgKind::whole, prefix + "command cmd missing required key r"},
      {R"({"r":1,"d":)" + deep + "}", "r", ArgKind::whole,
       prefix + "command cmd missing required key r"},
      {R"({"r":1,"d":)" + deep + "}", "r", ArgKind::optional_text, "ok"},
      // An optional record may be absent or null; anything else is read as a record.
      {R"({})", "r", ArgKind::optional_record, "ok"},
      {R"({"r":null})", "r", ArgKind::optional_record, "ok"},
      {R"({"r":7})", "r", ArgKind::optional_record,
       prefix + "invalid type: integer `7`, expected struct Input"},
      {R"({"r":{"a":1,"a":2}})", "r", ArgKind::optional_record, prefix + "duplicate field `a`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(c.payload, c.key, c.kind), c.want) << c.payload.substr(0, 80);
  }
}

}  // namespace
}  // namespace pelko::app
