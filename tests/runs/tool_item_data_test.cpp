// A tool item's data kept as text must be, at each step, the text dump gives the same data built
// as a value: the bytes the row and the web UI were given before.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "runs/tool_item_data.h"

namespace pelko::runs {
namespace {

// One step of a tool's life, and the value its data then holds.
struct Step {
  enum class Kind { result, status } kind;
  std::string output;
  std::string status;
  std::optional<Json> usage;
};

struct ToolDataCase {
  const char* name;
  Json input;
  std::string tool_name;
  std::optional<std::string> output;
  std::string status;
  std::string tool_id;
  std::vector<Step> steps;
};

const ToolDataCase kCases[] = {
    {"RunningThenDone",
     Json{{"command", "ls -la"}, {"description", "List"}},
     "Bash",
     std::nullopt,
     "running",
     "tu1",
     {{Step::Kind::result, "total 8\n-rw-r--r-- a", "done", std::nullopt}}},
    {"ResultWithUsageThenAnotherWithout",
     Json{{"prompt", "Review"}, {"_parent", "p1"}},
     "Task",
     std::nullopt,
     "running",
     "tu2",
     {{Step::Kind::result, "first", "done", Json{{"input_tokens", 5}, {"agent_id", "a\"1"}}},
      {Step::Kind::result, "second", "error", std::nullopt}}},
    {"StoppedWhileRunning",
     Json::object(),
     "Read",
     std::nullopt,
     "running",
     "tu3",
     {{Step::Kind::status, "", "stopped", std::nullopt}}},
    {"StoppedAfterUsage",
     Json{{"a", Json::array({1, -2, 3.25, nullptr, true})}},
     "X",
     std::nullopt,
     "running",
     "tu4",
     {{Step::Kind::result, "out", "done", Json{{"n", 1}}},
      {Step::Kind::status, "", "stopped", std::nullopt}}},
    {"FinishedInOneStepWithEscapes",
     Json("not an object"),
     "N\"a\\me\t\x01",
     std::string("line\nwith \x1f control, \xC3\xA9 and \"quotes\""),
     "error",
     "id\xE4\xB8\xAD",
     {{Step::Kind::result, std::string("nul \0 inside", 12), "done", std::nullopt}}},
    {"NullInput", Json(), "", std::string(), "done", "", {}},
};

class ToolItemDataSteps : public ::testing::TestWithParam<ToolDataCase> {};

TEST_P(ToolItemDataSteps, EachStepIsTheDumpOfTheSameValue) {
  const auto& c = GetParam();
  Json value = Json::object();
  value["input"] = c.input;
  value["name"] = c.tool_name;
  value["output"] = c.output ? Json(*c.output) : Json(nullptr);
  value["status"] = c.status;
  value["tool_id"] = c.tool_id;
  ToolItemData data = ToolItemData::make(c.input, c.tool_name, c.output, c.status, c.tool_id);
  EXPECT_EQ(data.text(), dump(value));
  EXPECT_EQ(data.running(), c.status == "running");
  for (const Step& step : c.steps) {
    ToolItemData before = data;
    if (step.kind == Step::Kind::result) {
      if (step.usage) value["usage"] = *step.usage;
      value["output"] = step.output;
      data = data.with_result(step.output, step.status, step.usage);
    } else {
      data = data.with_status(step.status);
    }
    value["status"] = step.status;
    EXPECT_EQ(data.text(), dump(value)) << step.status;
    EXPECT_EQ(data.running(), step.status == "running");
    // A step makes new data and leaves the old as it was, for a write that fails.
    EXPECT_NE(before.text(), data.text());
    EXPECT_EQ(parse_json(data.text()).value_or(Json()), value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ToolItemDataSteps, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelko::runs
