// The quick reader of `claude` stream lines against the full parse: whatever it reads, it must
// read as parse_json + parse_claude_event do, and what it cannot be sure of it leaves alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/claude_quick_line.h"
#include "agent/claude_stream.h"
#include "fakes/scripted_claude.h"
#include "stream_test_util.h"

namespace pelko::agent {
namespace {

// The events the full path gives for `line`; none when it is not JSON.
std::optional<AgentEvents> full_read(const std::string& line) {
  auto json = parse_json(line);
  if (!json) return std::nullopt;
  return parse_claude_event(*json);
}

// A line the quick reader reads must be JSON and give the same events.
void expect_same_as_full(const std::string& line) {
  auto quick = read_claude_stream_line(line);
  // An empty optional means the reader declined the line, which is allowed here. This check alone
  // would pass for a reader that declines everything, so callers also test which lines are read.
  if (!quick) return;
  auto full = full_read(line);
  ASSERT_TRUE(full.has_value()) << "read quickly but not JSON: " << line;
  // Whole event lists are compared, so an extra, missing or reordered event fails as well as a
  // wrong text.
  EXPECT_EQ(*quick, *full) << line;
}

TEST(ClaudeQuickLine, ReadsRecordedLinesAsTheFullParse) {
  // Counts the lines really taken by the quick path, so that the agreement check cannot pass with
  // nothing compared.
  int quick_lines = 0;
  for (const char* name : {"claude_tool_turn.jsonl", "claude_subagent_turn.jsonl"}) {
    auto lines = recorded_lines(name);
    ASSERT_FALSE(lines.empty()) << name;
    for (const auto& line : lines) {
      SCOPED_TRACE(line);
      expect_same_as_full(line);
      if (read_claude_stream_line(line)) ++quick_lines;
      // Only stream events are read quickly.
      if (line.find(R"("type":"stream_event")") == std::string::npos) {
        EXPECT_FALSE(read_claude_stream_line(line).has_value());
      }
    }
  }
  EXPECT_GT(quick_lines, 20);
}

// One row of the stream-line table. The texts are what the full parse yields even where quick is
// false, so a declined line still has its final result checked. They are empty both for valid
// lines that show nothing and for lines that are not JSON.
struct QuickCase {
  const char* name;
  std::string line;
  bool quick;                            // read by the quick reader
  std::vector<std::string> delta_texts;  // the text deltas the full parse gives
};

// The argument is raw JSON, quotes included, so a row can pass escapes, a number or a malformed
// string. The parent id is null, which marks the delta as the main agent's, not a subagent's.
std::string delta_line(const std::string& text_json) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
         text_json + R"(}},"parent_tool_use_id":null,"uuid":"u"})";
}

const QuickCase kQuickCases[] = {
    {"PlainDelta", delta_line(R"("hello ")"), true, {"hello "}},
    {"SimpleEscapes", delta_line(R"("a\nb\t\"q\"\\ \/ \b\f\r")"), true, {"a\nb\t\"q\"\\ / \b\f\r"}},
    {"MultiByteText",
     delta_line("\"h\xC3\xA9llo \xE2\x9C\x93\""),
     true,
     {"h\xC3\xA9llo \xE2\x9C\x93"}},
    {"EmptyTextShowsNothing", delta_line(R"("")"), true, {}},
    {"TextNotAString", delta_line("12"), true, {}},
    {"SpacesAroundTokens",
     " { \"type\" : \"stream_event\" , \"event\" : { \"delta\" : { \"text\" : \"x\" , \"type\" : "
     "\"text_delta\" } , \"type\" : \"content_block_delta\" } }\t\r",
     true,
     {"x"}},
    {"SubagentDeltaShowsNothing",
     R"({"type":"stream_event","parent_tool_use_id":"toolu_1","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
     true,
     {}},
    {"ThinkingDeltaShowsNothing",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"x"}}})",
     true,
     {}},
    {"EventNotAnObject", R"({"type":"stream_event","event":"content_block_delta"})", true, {}},
    {"DeltaNotAnObject",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":["x"]}})",
     true,
     {}},
    {"EscapedTypeValue",
     R"({"type":"stream\/event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
     false,
     {}},
    {"RepeatedUnreadKey",
     R"({"type":"stream_event","uuid":"a","uuid":"b","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
     true,
     {"x"}},
    {"NestedUnreadValues",
     R"({"type":"stream_event","event":{"message":{"content":[],"usage":{"input_tokens":11},"stop":null,"ok":true,"no":false,"n":-0},"type":"message_start"}})",
     true,
     {}},
    // Lines that begin as `claude` writes a text delta, read by comparing that beginning.
    {"DeltaHeadThenOtherOrder",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":3,"delta":{"text":"x","type":"text_delta"}}})",
     true,
     {"x"}},
    {"DeltaHeadWithMoreMembers",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":-2,"delta":{"type":"text_delta","text":"x","n":[1,{}]},"more":{"a":null}},"session_id":"s","uuid":"u"} )",
     true,
     {"x"}},
    {"DeltaHeadInSubagent",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}},"parent_tool_use_id":"p"})",
     true,
     {}},
    {"DeltaHeadTextAnObject",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":{"a":"b"}}}})",
     true,
     {}},
    // Left to the full parse.
    {"DeltaHeadRepeatedDeltaType",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x","type":"other"}}})",
     false,
     {}},
    {"DeltaHeadRepeatedEvent",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}},"event":{}})",
     false,
     {}},
    {"DeltaHeadRepeatedTopType",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}},"type":"user"})",
     false,
     {}},
    {"DeltaHeadUnclosedEvent",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}})",
     false,
     {}},
    {"DeltaHeadIndexMissing",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":,"delta":{"type":"text_delta","text":"x"}}})",
     false,
     {}},
    {"RepeatedTextLastWins",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"first","text":"last"}}})",
     false,
     {"last"}},
    {"RepeatedTopTypeLastWins",
     R"({"type":"assistant","type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
     false,
     {"x"}},
    {"RepeatedEventLastWins",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}},"event":{"type":"content_block_stop"}})",
     false,
     {}},
    {"EscapedKey",
     R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","t\u0065xt":"x"}}})",
     false,
     {"x"}},
    {"UnicodeNul", delta_line(R"("a\u0000b")"), false, {std::string("a\0b", 3)}},
    {"SurrogatePair", delta_line(R"("\ud83d\ude00")"), false, {"\xF0\x9F\x98\x80"}},
    {"LoneSurrogate", delta_line(R"("\ud83d")"), false, {}},
    {"BigInteger",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":123456789012345678901234,"delta":{"type":"text_delta","text":"x"}}})",
     false,
     {"x"}},
    {"RealNumber",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":1.5,"delta":{"type":"text_delta","text":"x"}}})",
     false,
     {"x"}},
    {"OverflowingReal",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":1e400,"delta":{"type":"text_delta","text":"x"}}})",
     false,
     {}},
    {"LeadingZero",
     R"({"type":"stream_event","event":{"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"x"}}})",
     false,
     {}},
    {"RawTabInString", delta_line("\"a\tb\""), false, {}},
    {"TrailingComma", R"({"type":"stream_event","event":{},})", false, {}},
    {"TrailingText", delta_line(R"("x")") + " x", false, {}},
    {"TwoValues", delta_line(R"("x")") + delta_line(R"("y")"), false, {}},
    {"Unterminated", R"({"type":"stream_event","event":{"type":"content_block_delta")", false, {}},
    {"BadLiteral", R"({"type":"stream_event","parent_tool_use_id":nul})", false, {}},
    {"NotAnObject", R"(["stream_event"])", false, {}},
    {"Empty", "", false, {}},
    {"OtherLineKind", R"({"type":"user","message":{"content":"hi"}})", false, {}},
    {"DeepUnreadValue",
     R"({"type":"stream_event","x":)" + std::string(40, '[') + std::string(40, ']') + "}",
     false,
     {}},
};

// The fixture has no state of its own; each table row becomes a separate test, so one failing row
// does not hide the others.
class ClaudeQuickLines : public ::testing::TestWithParam<QuickCase> {};

TEST_P(ClaudeQuickLines, AgreeWithTheFullParse) {
  const auto& c = GetParam();
  auto quick = read_claude_stream_line(c.line);
  // Checked in both directions: reading a line marked false is as much a failure as declining one
  // marked true.
  EXPECT_EQ(quick.has_value(), c.quick);
  expect_same_as_full(c.line);
  // What the driver ends with, by either path.
  auto events = quick ? *quick : full_read(c.line).value_or(AgentEvents{});
  // The events come from the quick path when it read the line and from the full parse otherwise. A
  // line that is not JSON gives no events, which is why malformed rows expect an empty list.
  std::vector<std::string> texts;
  for (const auto& e : events) {
    // Asserted before std::get, which would throw on another kind of event.
    ASSERT_TRUE(std::holds_alternative<TextDelta>(e)) << describe(e);
    texts.push_back(std::get<TextDelta>(e).text);
  }
  EXPECT_EQ(texts, c.delta_texts);

  // Read into a buffer that holds text already: a delta's text is added after it, and any other
  // line leaves it as it was.
  std::string buffer = "kept";
  // This entry point reports its outcome through the return value and appends to the caller's
  // string, so the string starts out non-empty to show that it is neither cleared nor overwritten.
  const QuickLine read = read_claude_stream_delta(c.line, buffer);
  // The table maps onto three outcomes: declined rows give unread, rows read without text give
  // nothing, and rows read with text give delta. EmptyTextShowsNothing is a nothing row, although
  // its delta is well formed.
  const QuickLine want = !c.quick                ? QuickLine::unread
                         : c.delta_texts.empty() ? QuickLine::nothing
                                                 : QuickLine::delta;
  EXPECT_EQ(read, want);
  // Taking the first text is enough because no row read quickly has more than one. PlainDelta, for
  // example, must leave "kepthello " behind, while SurrogatePair must leave "kept" although the
  // full parse finds a text in it.
  EXPECT_EQ(buffer, "kept" + (c.quick && !c.delta_texts.empty() ? c.delta_texts[0] : ""));
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, ClaudeQuickLines, ::testing::ValuesIn(kQuickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool lines read quickly must give what the full parse gives; the rest are left to it.
void expect_quick_same_as_full(const std::string& line) {
  // Unlike read_claude_stream_line, this reader also takes lines that carry a tool call or a tool
  // result.
  auto quick = read_claude_quick_line(line);
  if (!quick) return;
  auto full = full_read(line);
  ASSERT_TRUE(full.has_value()) << "read quickly but not JSON: " << line;
  EXPECT_EQ(*quick, *full) << line;
}

TEST(ClaudeQuickLine, ReadsRecordedAndScriptedToolLinesAsTheFullParse) {
  // Guards against a pass in which the reader declined every tool line and nothing was compared.
  int tool_lines = 0;
  std::vector<std::string> lines;
  for (const char* name : {"claude_tool_turn.jsonl", "claude_subagent_turn.jsonl"}) {
    auto recorded = recorded_lines(name);
    ASSERT_FALSE(recorded.empty()) << name;
    lines.insert(lines.end(), recorded.begin(), recorded.end());
  }
  std::string scripted = testing::scripted_turn_lines(60);
  for (std::size_t at = 0; at < scripted.size();) {
    // The walk needs the scripted text to end in a newline. Without one, find gives npos, and npos
    // + 1 wraps to 0, which would start the walk over.
    std::size_t nl = scripted.find('\n', at);
    lines.push_back(scripted.substr(at, nl - at));
    at = nl + 1;
  }
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    expect_quick_same_as_full(line);
    auto quick = read_claude_quick_line(line);
    // Lines read as showing nothing have no event and text lines have a TextDelta, so neither
    // counts as a tool line.
    if (quick && quick->size() == 1 && !std::holds_alternative<TextDelta>(quick->front())) {
      ++tool_lines;
    }
  }
  // The recorded Bash call and its result, the Task call, and the scripted calls and results.
  EXPECT_GE(tool_lines, 2 + 1 + 5);
}

// There is no expected event in a row: the full parse of the same line supplies it, so a new row
// needs just the line and whether it should be read.
struct ToolCase {
  const char* name;
  std::string line;
  bool quick;  // read by the quick reader
};

// The block goes in as raw text and may hold several blocks split by commas, as TwoBlocks does.
// Text in rest lands in the outer object after parent_tool_use_id, so it must begin with a comma.
std::string tool_use_line(const std::string& block, const std::string& rest = "") {
  return R"({"type":"assistant","message":{"content":[)" + block +
         R"(],"id":"m","usage":{"input_tokens":3}},"parent_tool_use_id":null)" + rest + "}";
}

// Here rest follows the closed message, which is where the rows place tool_use_result; it too must
// begin with a comma.
std::string tool_result_line(const std::string& block, const std::string& rest = "") {
  return R"({"type":"user","message":{"role":"user","content":[)" + block + "]}" + rest + "}";
}

// A line is read when its content is a single tool block with the needed members, in whatever
// order they come. Repeated keys inside a tool's input are accepted, but a repeated block id or
// content is declined. A tool_use_result whose usage is an object is left to the full parse, while
// usage 7, or a usage outside tool_use_result, is not. Surrogate escapes, reals in the input, and
// results given as blocks are declined as well. ToolResultUnterminated keeps 60 characters: 51 of
// wrapper and the first 9 of the block, which ends inside the key tool_use_id.
const ToolCase kToolCases[] = {
    {"ToolUse",
     tool_use_line(R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls"}})"),
     true},
    {"ToolUseInputUnsorted",
     tool_use_line(
         R"({"input":{"z":1,"a":[true,false,null,{"y":"\u00e9\n"}],"m":-3},"name":"Edit","id":"t1","type":"tool_use"})"),
     true},
    {"ToolUseInputNotAnObject",
     tool_use_line(R"({"type":"tool_use","id":"t1","name":"X","input":"text"})"), true},
    {"ToolUseEscapedName",
     tool_use_line(R"({"type":"tool_use","id":"t\u0031","name":"B\"a\\sh","input":{}})"), true},
    {"ToolUseInputRepeatedKey",
     tool_use_line(R"({"type":"tool_use","id":"t1","name":"X","input":{"a":1,"a":2}})"), true},
    {"ToolUseAfterOtherMembers",
     R"({"uuid":"u","message":{"id":"m","content":[{"type":"tool_use","id":"t1","name":"X","input":{}}]},"session_id":"s","type":"assistant"})",
     true},
    {"ToolResult",
     tool_result_line(
         R"({"tool_use_id":"t1","type":"tool_result","content":"hi","is_error":false})",
         R"(,"tool_use_result":{"stdout":"hi","interrupted":false})"),
     true},
    {"ToolResultError",
     tool_result_line(
         R"({"tool_use_id":"t1","type":"tool_result","content":"no","is_error":true})"),
     true},
    {"ToolResultErrorNotBoolean",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"no","is_error":1})"),
     true},
    {"ToolResultUnicodeEscapes",
     tool_result_line(
         R"({"tool_use_id":"t1","type":"tool_result","content":"\u001b[1mbold\u001B[0m \u00e9\u4e2d\u0000"})"),
     true},
    {"ToolResultUsageNotAnObject",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"x"})",
                      R"(,"tool_use_result":{"usage":7})"),
     true},
    {"ToolResultUsageOutsideTheToolResult",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"x"})",
                      R"(,"usage":{"a":1},"tool_use_result":"done")"),
     true},
    // Left to the full parse.
    {"ToolUseInSubagent",
     R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"X","input":{"a":1}}]},"parent_tool_use_id":"p"})",
     false},
    {"ToolUseWithoutInput", tool_use_line(R"({"type":"tool_use","id":"t1","name":"X"})"), false},
    {"ToolUseIdNotAString", tool_use_line(R"({"type":"tool_use","id":1,"name":"X","input":{}})"),
     false},
    {"ToolUseInputReal",
     tool_use_line(R"({"type":"tool_use","id":"t1","name":"X","input":{"timeout":1.5}})"), false},
    {"TwoBlocks",
     tool_use_line(
         R"({"type":"tool_use","id":"t1","name":"X","input":{}},{"type":"tool_use","id":"t2","name":"Y","input":{}})"),
     false},
    {"TextBlock", tool_use_line(R"({"type":"text","text":"hello"})"), false},
    {"RepeatedBlockId",
     tool_use_line(R"({"type":"tool_use","id":"t1","id":"t2","name":"X","input":{}})"), false},
    {"RepeatedContent",
     R"({"type":"assistant","message":{"content":[],"content":[{"type":"tool_use","id":"t1","name":"X","input":{}}]}})",
     false},
    {"ToolResultWithUsage",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"x"})",
                      R"(,"tool_use_result":{"usage":{"input_tokens":1},"agentId":"a"})"),
     false},
    {"ToolResultBlocks",
     tool_result_line(
         R"({"tool_use_id":"t1","type":"tool_result","content":[{"type":"text","text":"a"}]})"),
     false},
    {"ToolResultSurrogates",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"\ud83d\ude00"})"),
     false},
    {"ToolResultBadEscape",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"\u00g0"})"), false},
    {"ToolResultUnterminated",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"x"})").substr(0, 60),
     false},
    {"ToolResultTrailingText",
     tool_result_line(R"({"tool_use_id":"t1","type":"tool_result","content":"x"})") + "]", false},
};

// Kept apart from the stream-line fixture because the rows are of another type and expect a tool
// event in place of texts.
class ClaudeQuickToolLines : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ClaudeQuickToolLines, AgreeWithTheFullParse) {
  const auto& c = GetParam();
  auto quick = read_claude_quick_line(c.line);
  // Without this check a declined row would pass unnoticed, since the comparison below returns
  // early when there is nothing to compare.
  EXPECT_EQ(quick.has_value(), c.quick);
  expect_quick_same_as_full(c.line);
  if (quick) {
    // Asserted, not merely expected, because front() on an empty list is undefined.
    ASSERT_EQ(quick->size(), 1u);
    EXPECT_FALSE(std::holds_alternative<TextDelta>(quick->front()));
  }
  // A tool's line is no stream line: it leaves the delta texts as they were.
  std::string buffer = "kept";
  // Even rows that read_claude_quick_line accepts must come back unread here, so a caller of the
  // delta reader has to try another reader for tool lines.
  EXPECT_EQ(read_claude_stream_delta(c.line, buffer), QuickLine::unread);
  EXPECT_EQ(buffer, "kept");
}

INSTANTIATE_TEST_SUITE_P(Table, ClaudeQuickToolLines, ::testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One tool input and whether its own characters may stand in for a dump of the parsed value. The
// input is spliced into a complete tool_use line, so it has to be valid JSON.
struct InputCase {
  const char* name;
  std::string input;  // the tool's input as the line writes it
  bool as_written;    // given as its text, unparsed: the text dump writes for it
};

const InputCase kInputCases[] = {
    {"Sorted", R"({"command":"ls -la","description":"List"})", true},
    {"Nested", R"({"a":[1,-2,true,false,null,{}],"b":{"c":[],"d":{"e":"f"}},"z":0})", true},
    {"ControlEscapes", R"({"s":"\"\\\b\f\n\r\t\u0000\u001f"})", true},
    {"RawUtf8AndDel", "{\"s\":\"\xC3\xA9\xE4\xB8\xAD\x7F\"}", true},
    {"EmptyKeyFirst", R"({"":1,"a":2})", true},
    {"KeysByByte", "{\"B\":1,\"a\":2,\"\xC3\xA9\":3}", true},
    {"ArrayInput", R"([{"b":1},2])", true},
    {"IntegerInput", "-12", true},
    {"Unsorted", R"({"b":1,"a":2})", false},
    {"UnsortedDeep", R"({"a":{"y":1,"x":2}})", false},
    {"RepeatedKey", R"({"a":1,"a":2})", false},
    {"Spaces", R"({"a": 1})", false},
    {"SpaceInArray", R"({"a":[1, 2]})", false},
    {"EscapedSlash", R"({"a":"x\/y"})", false},
    {"UpperHex", R"({"a":"\u001F"})", false},
    {"DelAsUnicode", R"({"a":"\u007f"})", false},
    {"ShortEscapeAsUnicode", R"({"a":"\u000a"})", false},
    {"UnicodeOfAPrintable", R"({"a":"\u00e9"})", false},
    {"EscapedKey", R"({"\u0061":1})", false},
    {"MinusZero", R"({"a":-0})", false},
    {"StringInput", R"("plain")", false},
};

class ClaudeQuickToolInputs : public ::testing::TestWithParam<InputCase> {};

// The input's text is used as the row's only where it is exactly what dump writes for it.
TEST_P(ClaudeQuickToolInputs, AreGivenAsWrittenOnlyWhereThatIsDumpsText) {
  const auto& c = GetParam();
  const std::string line =
      tool_use_line(R"({"type":"tool_use","id":"t1","name":"X","input":)" + c.input + "}");
  auto full = full_read(line);
  // The full parse is the reference, so the row is useless unless it gives exactly one tool call.
  // The && order matters: front() is reached only once the list is known to have an element.
  ASSERT_TRUE(full && full->size() == 1 && std::holds_alternative<ToolCall>(full->front()));
  const ToolCall& want = std::get<ToolCall>(full->front());

  std::string text;
  AgentEvent tool;
  // Starts non-empty on purpose: the reader must clear the view when it cannot give the input as
  // written, or the emptiness check below would take the old value for an answer.
  std::string_view input_json = "stale";
  // The fourth argument asks for the input's text. The view owns no characters, so line and text
  // have to outlive its use below.
  ASSERT_EQ(read_claude_line(line, text, tool, &input_json), QuickLine::tool);
  ASSERT_TRUE(std::holds_alternative<ToolCall>(tool));
  ToolCall got = std::get<ToolCall>(tool);
  // Empty means that the input was parsed into the ToolCall as usual, and non-empty that it was
  // left as text. Valid JSON is never empty, so the two cannot be confused.
  EXPECT_EQ(!input_json.empty(), c.as_written);
  if (!input_json.empty()) {
    // Byte for byte equality, not just equal values: {"a": 1} and {"a":1} parse alike, but only
    // the second is what dump writes.
    EXPECT_EQ(input_json, dump(want.input));
    // The input is given in one place only, so a caller that passes the fourth argument must look
    // at the view before relying on the parsed field.
    EXPECT_TRUE(got.input.is_null());
    // Filling in the input lets the comparison below check the remaining fields. For rows not
    // given as written nothing is filled in, and the parsed input itself is compared.
    got.input = want.input;
  }
  EXPECT_EQ(AgentEvent(got), AgentEvent(want));
}

// Each row runs under its own name, so a failure points straight at the spelling that was
// misjudged.
INSTANTIATE_TEST_SUITE_P(Table, ClaudeQuickToolInputs, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelko::agent
