#include "agent/codex_stream.h"

#include <gtest/gtest.h>

#include "stream_test_util.h"

namespace pelko::agent {
namespace {

Json item_data(const char* text) {
  return {{"parent", nullptr}, {"text", text}};
}

TEST(CodexStream, RecordedToolTurn) {
  auto events = events_of_lines(recorded_lines("codex_tool_turn.jsonl"), parse_codex_event);
  Json command = {{"command", "/bin/bash -lc 'echo hi'"}};
  AgentEvents expected = {
      SessionStarted{"01a28c5f-4600-71e2-99f7-60470a2c1f5a"},
      NewItem{"notice",
              {{"level", "warn"},
               {"text",
                "Model metadata for `gpt-fake` not found. Defaulting to fallback metadata; this "
                "can degrade performance and cause issues."}}},
      ToolCall{.tool_id = "item_1", .name = "Shell", .input = command},
      ToolCall{.tool_id = "item_1",
               .name = "Shell",
               .output = "hi\n",
               .input = command,
               .finished = true},
      NewItem{"thinking", item_data("Let me think.")},
      NewItem{"assistant", item_data("Hello from the fake.")},
      Usage{0, 22, 14},
      TurnResult{},
  };
  EXPECT_EQ(events, expected);
}

struct LineCase {
  const char* name;
  const char* line;
  AgentEvents events;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class CodexLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CodexLines, GiveTheirEvents) {
  EXPECT_EQ(parse_codex_event(Json::parse(GetParam().line)), GetParam().events);
}

ToolCall done(const char* id, const char* name, Json input, const char* output, bool error) {
  return {.tool_id = id,
          .name = name,
          .output = output,
          .input = std::move(input),
          .is_error = error,
          .finished = true};
}

const LineCase kCodexLines[] = {
    {"ThreadStarted", R"({"type":"thread.started","thread_id":"th"})", {SessionStarted{"th"}}},
    {"ThreadStartedWithoutId", R"({"type":"thread.started","thread_id":""})", {}},
    {"TurnCompletedWithoutUsage", R"({"type":"turn.completed"})", {Usage{}, TurnResult{}}},
    {"TurnCompleted",
     R"({"type":"turn.completed","usage":{"input_tokens":9,"output_tokens":3.0}})",
     {Usage{0, 9, 0}, TurnResult{}}},
    {"TurnFailedWithMessage",
     R"({"type":"turn.failed","error":{"message":"quota"}})",
     {TurnResult{.text = "quota", .is_error = true}}},
    {"TurnFailedWithEmptyMessage",
     R"({"type":"turn.failed","error":{"message":""}})",
     {TurnResult{.text = "", .is_error = true}}},
    {"TurnFailedWithoutError",
     R"({"type":"turn.failed","error":"x"})",
     {TurnResult{.text = "The agent stopped on an error.", .is_error = true}}},
    {"StreamError",
     R"({"type":"error","message":"reconnecting"})",
     {NewItem{"notice", {{"level", "error"}, {"text", "reconnecting"}}}}},
    {"MessageStartedGivesNothing",
     R"({"type":"item.started","item":{"id":"i","type":"agent_message","text":"hi"}})",
     {}},
    {"MessageCompletedLosesTrailingSpace",
     R"({"type":"item.completed","item":{"id":"i","type":"agent_message","text":"  hi\n\n"}})",
     {NewItem{"assistant", item_data("  hi")}}},
    {"BlankMessage",
     R"({"type":"item.completed","item":{"type":"agent_message","text":" \n "}})",
     {}},
    {"ReasoningKeepsItsText",
     R"({"type":"item.completed","item":{"type":"reasoning","text":"think\n"}})",
     {NewItem{"thinking", item_data("think\n")}}},
    {"CommandSucceeded",
     R"({"type":"item.completed","item":{"id":"c","type":"command_execution","command":"ls",
         "aggregated_output":"a","exit_code":0,"status":"completed"}})",
     {done("c", "Shell", {{"command", "ls"}}, "a", false)}},
    {"CommandNegativeExitCode",
     R"({"type":"item.completed","item":{"id":"c","type":"command_execution","command":"ls","exit_code":-1,"status":"completed"}})",
     {done("c", "Shell", {{"command", "ls"}}, "", true)}},
    {"CommandFailedWithoutExitCode",
     R"({"type":"item.completed","item":{"id":"c","type":"command_execution","command":"ls","exit_code":null,"status":"failed"}})",
     {done("c", "Shell", {{"command", "ls"}}, "", true)}},
    {"CommandUpdatedIsStillRunning",
     R"({"type":"item.updated","item":{"id":"c","type":"command_execution","command":"ls","exit_code":1,"status":"failed","aggregated_output":"x"}})",
     {ToolCall{.tool_id = "c", .name = "Shell", .input = {{"command", "ls"}}}}},
    {"FileChange",
     R"({"type":"item.completed","item":{"id":"f","type":"file_change","changes":[{"path":"a"}],"status":"failed"}})",
     {done("f", "Edit files", {{"changes", Json::parse(R"([{"path":"a"}])")}}, "", true)}},
    {"FileChangeWithoutChanges",
     R"({"type":"item.started","item":{"id":"f","type":"file_change"}})",
     {ToolCall{.tool_id = "f", .name = "Edit files", .input = {{"changes", nullptr}}}}},
    {"McpCallFailedWithMessage",
     R"({"type":"item.completed","item":{"id":"m","type":"mcp_tool_call","server":"pelko","tool":"save_ux",
         "arguments":{"a":1},"error":{"message":"denied"}}})",
     {done("m", "pelko.save_ux", {{"a", 1}}, "denied", true)}},
    {"McpCallFailedWithStringError",
     R"({"type":"item.completed","item":{"id":"m","type":"mcp_tool_call","server":"s","tool":"t","error":"bad"}})",
     {done("m", "s.t", Json(), "\"bad\"", true)}},
    {"McpCallFailedStatusOnly",
     R"({"type":"item.completed","item":{"id":"m","type":"mcp_tool_call","server":"s","tool":"t","status":"failed"}})",
     {done("m", "s.t", Json(), "null", true)}},
    {"McpCallResultBlocks",
     R"({"type":"item.completed","item":{"id":"m","type":"mcp_tool_call","server":"s","tool":"t","error":null,
         "result":{"content":[{"type":"text","text":"one"},{"type":"image"},{"type":"audio"},{"type":"text","text":"two"}]}}})",
     {done("m", "s.t", Json(), "one\n[image]\ntwo", false)}},
    {"McpCallStarted",
     R"({"type":"item.started","item":{"id":"m","type":"mcp_tool_call","server":"s","tool":"t","arguments":{}}})",
     {ToolCall{.tool_id = "m", .name = "s.t", .input = Json::object()}}},
    {"WebSearch",
     R"({"type":"item.completed","item":{"id":"w","type":"web_search","query":"q"}})",
     {done("w", "Web search", {{"query", "q"}}, "", false)}},
    {"TodoList",
     R"({"type":"item.completed","item":{"id":"p","type":"todo_list","items":[{"text":"a"}]}})",
     {done("p", "Plan", {{"items", Json::parse(R"([{"text":"a"}])")}}, "", false)}},
    {"ItemError",
     R"({"type":"item.completed","item":{"id":"e","type":"error","message":"careful"}})",
     {NewItem{"notice", {{"level", "warn"}, {"text", "careful"}}}}},
    {"ItemErrorStarted",
     R"({"type":"item.started","item":{"id":"e","type":"error","message":"x"}})",
     {}},
    {"ItemWithoutIdOrType",
     R"({"type":"item.completed","item":{"type":"web_search"}})",
     {done("", "Web search", {{"query", ""}}, "", false)}},
    {"UnknownItem", R"({"type":"item.completed","item":{"id":"x","type":"collab"}})", {}},
    {"NoType", R"({"thread_id":"x"})", {}},
    {"NotAnObject", R"("thread.started")", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, CodexLines, ::testing::ValuesIn(kCodexLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelko::agent
