#include "agent/claude_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stream_test_util.h"

namespace pelko::agent {
namespace {

AgentEvents parse(const char* line) {
  return parse_claude_event(Json::parse(line));
}

Json item_data(const char* parent, const char* text) {
  return {{"parent", parent ? Json(parent) : Json()}, {"text", text}};
}

TEST(ClaudeStream, RecordedToolTurn) {
  auto events = events_of_lines(recorded_lines("claude_tool_turn.jsonl"), parse_claude_event);
  AgentEvents expected = {
      SessionStarted{"db1196ae-d29e-4f7b-8ea6-2fbc5b302f9a"},
      ToolCall{.tool_id = "toolu_1",
               .name = "Bash",
               .input = {{"command", "echo hi"}, {"description", "say hi"}}},
      ToolResult{.tool_id = "toolu_1", .output = "hi"},
      NewItem{"thinking", item_data(nullptr, "Let me think.")},
      TextDelta{"Hello from the fake."},
      NewItem{"assistant", item_data(nullptr, "Hello from the fake.")},
      Usage{0.000276, 22, 14},
      TurnResult{.duration_ms = 161},
  };
  EXPECT_EQ(events, expected);
}

TEST(ClaudeStream, RecordedSubagentLinesCarryTheirParent) {
  auto events = events_of_lines(recorded_lines("claude_subagent_turn.jsonl"), parse_claude_event);
  std::vector<Json> items;
  for (const auto& e : events) {
    if (auto* i = std::get_if<NewItem>(&e)) items.push_back(i->data);
  }
  EXPECT_THAT(items, ::testing::ElementsAre(item_data("toolu_task", "Sub result."),
                                            item_data(nullptr, "All done.")));
  // The subagent's partial text is not streamed.
  std::vector<std::string> deltas;
  for (const auto& e : events) {
    if (auto* d = std::get_if<TextDelta>(&e)) deltas.push_back(d->text);
  }
  EXPECT_EQ(deltas, std::vector<std::string>{"All done."});
}

TEST(ClaudeStream, TakingARecordedLinesValuesGivesItsEvents) {
  for (const char* name : {"claude_tool_turn.jsonl", "claude_subagent_turn.jsonl"}) {
    auto lines = recorded_lines(name);
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_EQ(
        events_of_lines(lines, [](const Json& line) { return take_claude_event(Json(line)); }),
        events_of_lines(lines, parse_claude_event))
        << name;
  }
}

struct LineCase {
  const char* name;
  const char* line;
  AgentEvents events;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class ClaudeLines : public ::testing::TestWithParam<LineCase> {};

// Either reader: the one that takes values out of the parsed line gives the same events.
TEST_P(ClaudeLines, GiveTheirEvents) {
  EXPECT_EQ(parse(GetParam().line), GetParam().events);
  EXPECT_EQ(take_claude_event(Json::parse(GetParam().line)), GetParam().events);
}

const LineCase kClaudeLines[] = {
    {"InitWithSession",
     R"({"type":"system","subtype":"init","session_id":"s-1"})",
     {SessionStarted{"s-1"}}},
    {"InitWithEmptySession", R"({"type":"system","subtype":"init","session_id":""})", {}},
    {"OtherSystemLine", R"({"type":"system","subtype":"status","session_id":"s-1"})", {}},
    {"BlankTextGivesNothing",
     R"({"type":"assistant","message":{"content":[{"type":"text","text":" \n\t "}]}})",
     {}},
    {"TwoTextBlocksInOrderUntrimmed",
     R"({"type":"assistant","message":{"content":[{"type":"text","text":" one "},
         {"type":"text","text":"two\n"},{"type":"image"}]}})",
     {NewItem{"assistant", item_data(nullptr, " one ")},
      NewItem{"assistant", item_data(nullptr, "two\n")}}},
    {"Thinking",
     R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hmm"}]}})",
     {NewItem{"thinking", item_data(nullptr, "hmm")}}},
    {"SubagentToolUseGetsParentInInput",
     R"({"type":"assistant","parent_tool_use_id":"toolu_p","message":{"content":[
         {"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/a"}},
         {"type":"tool_use","id":"t2","name":"Odd","input":[1]},
         {"type":"text","text":"sub"}]}})",
     {ToolCall{
          .tool_id = "t1", .name = "Read", .input = {{"_parent", "toolu_p"}, {"file_path", "/a"}}},
      ToolCall{.tool_id = "t2", .name = "Odd", .input = Json::array({1})},
      NewItem{"assistant", item_data("toolu_p", "sub")}}},
    {"EmptyParentIdIsStillAParent",
     R"({"type":"assistant","parent_tool_use_id":"","message":{"content":[{"type":"text","text":"x"}]}})",
     {NewItem{"assistant", item_data("", "x")}}},
    {"ToolUseWithoutInputOrId",
     R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})",
     {ToolCall{.tool_id = "", .name = "Bash", .input = Json()}}},
    {"ThreeToolResultsShareUsageWithAgentId",
     R"({"type":"user","tool_use_result":{"usage":{"input_tokens":4},"agentId":"ag"},
         "message":{"content":[
           {"type":"tool_result","tool_use_id":"a","content":"out","is_error":true},
           {"type":"text","text":"person text"},
           {"type":"tool_result","tool_use_id":"b","content":[{"type":"text","text":"x"},{"type":"image"}]},
           {"type":"tool_result","tool_use_id":"c","is_error":"yes"}]}})",
     {ToolResult{.tool_id = "a",
                 .output = "out",
                 .usage = Json{{"agent_id", "ag"}, {"input_tokens", 4}},
                 .is_error = true},
      ToolResult{.tool_id = "b",
                 .output = "x\n[image]",
                 .usage = Json{{"agent_id", "ag"}, {"input_tokens", 4}}},
      ToolResult{
          .tool_id = "c", .output = "", .usage = Json{{"agent_id", "ag"}, {"input_tokens", 4}}}}},
    {"ToolResultWithoutUsageObject",
     R"({"type":"user","tool_use_result":{"stdout":"hi"},"message":{"content":[
         {"type":"tool_result","tool_use_id":"a","content":{"k":1}}]}})",
     {ToolResult{.tool_id = "a", .output = R"({"k":1})"}}},
    {"SuccessResultWithCostAndTokens",
     R"({"type":"result","subtype":"success","is_error":false,"total_cost_usd":0.25,"duration_ms":900,
         "usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":7}})",
     {Usage{0.25, 115, 7}, TurnResult{.duration_ms = 900}}},
    {"ErrorResultWithText",
     R"({"type":"result","subtype":"success","is_error":true,"result":"API Error: 400 bad","total_cost_usd":1})",
     {Usage{1.0, 0, 0}, TurnResult{.text = "API Error: 400 bad", .is_error = true}}},
    {"ErrorSubtypeWithoutText",
     R"({"type":"result","subtype":"error_max_turns","is_error":false,"result":"","duration_ms":1.5})",
     {Usage{}, TurnResult{.text = "The agent stopped: error max turns.", .is_error = true}}},
    {"NoSubtypeAtAll",
     R"({"type":"result"})",
     {Usage{}, TurnResult{.text = "The agent stopped: .", .is_error = true}}},
    {"TextDelta",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"He"}}})",
     {TextDelta{"He"}}},
    {"EmptyTextDelta",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
     {}},
    {"ThinkingDeltaIsNotStreamed",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"h"}}})",
     {}},
    {"SubagentDeltaIsNotStreamed",
     R"({"type":"stream_event","parent_tool_use_id":"p","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"He"}}})",
     {}},
    {"UnknownType", R"({"type":"rate_limit_event","session_id":"s"})", {}},
    {"NotAnObject", R"([{"type":"system"}])", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ClaudeLines, ::testing::ValuesIn(kClaudeLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelko::agent
