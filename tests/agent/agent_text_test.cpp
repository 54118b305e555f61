/*
 * Pins down the small text helpers that turn agent JSON into what a user sees or a command needs:
 * lenient field reads, tool results flattened to text, output and title cuts, labels, and the
 * tools withheld from page-bound threads. The helpers are called directly with literal input and
 * share no state. Wrongly typed or absent input is expected to give a fallback value, not a
 * failure.
 */
#include "agent/agent_text.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace pelko::agent {
namespace {

TEST(JsonFields, StringAndCountFieldsReadLeniently) {
  Json v = Json::parse(R"({"s":"x","e":"","n":5,"neg":-3,"f":3.0,"big":9223372036854775808,
                          "max":9223372036854775807,"b":true,"o":{},"a":[]})");
  EXPECT_EQ(json_string_field(v, "s"), "x");
  EXPECT_EQ(json_string_field(v, "e"), "");
  for (const char* key : {"n", "b", "o", "a", "missing"}) EXPECT_EQ(json_string_field(v, key), "");
  // An array that contains the word s has no member named s, so the read gives the empty fallback.
  EXPECT_EQ(json_string_field(Json::array({"s"}), "s"), "");
  EXPECT_EQ(json_count_field(v, "n"), 5);
  EXPECT_EQ(json_count_field(v, "neg"), -3);
  EXPECT_EQ(json_count_field(v, "max"), 9223372036854775807);
  // A count must be an integer that fits in 64 signed bits: 3.0 is a real, and big is one past
  // max, so both read as 0.
  for (const char* key : {"f", "big", "s", "b", "missing"}) EXPECT_EQ(json_count_field(v, key), 0);
  EXPECT_EQ(json_count_field(Json("5"), "n"), 0);
}

TEST(ToolResultText, EveryKindOfContent) {
  EXPECT_EQ(tool_result_text(Json()), "");
  EXPECT_EQ(tool_result_text(Json("plain")), "plain");
  // Pieces are joined by a newline; an unknown type and a text that is not a string add neither
  // words nor an empty line.
  EXPECT_EQ(tool_result_text(Json::parse(R"([{"type":"text","text":"first"},{"type":"image"},
      {"type":"other","text":"no"},{"type":"text","text":7},{"type":"text","text":"second"}])")),
            "first\n[image]\nsecond");
  EXPECT_EQ(tool_result_text(Json::parse(R"([{"type":"other"}])")), "");
  EXPECT_EQ(tool_result_text(Json::parse(R"({"b":1,"a":[true]})")), R"({"a":[true],"b":1})");
  EXPECT_EQ(tool_result_text(Json(12)), "12");
  EXPECT_EQ(tool_result_text(Json(false)), "false");
}

TEST(CapToolOutput, CutsAtThirtyThousandCharactersNotBytes) {
  std::string exact;
  // Each é takes two bytes, so this text is 60000 bytes long and would be cut if the limit counted
  // bytes.
  for (int i = 0; i < 30000; ++i) exact += "é";
  EXPECT_EQ(cap_tool_output(exact), exact);
  std::string over = exact + "ü";
  std::string capped = cap_tool_output(over);
  EXPECT_EQ(capped, exact + "\n… the rest of this output is not shown.");
  EXPECT_TRUE(text::is_valid_utf8(capped));
  // The size is in bytes: the ellipsis takes 3, the newline 1 and the remaining ASCII 38.
  EXPECT_EQ(kToolOutputCut.size(), 42u);
}

TEST(SmallTexts, ErrorTextAndProviderLabel) {
  EXPECT_EQ(agent_error_text(std::nullopt), "The agent stopped on an error.");
  // An error that is present but empty stays empty; only an absent one gets the stock sentence.
  EXPECT_EQ(agent_error_text(std::string()), "");
  EXPECT_EQ(agent_error_text(std::string("boom")), "boom");
  EXPECT_EQ(provider_label("claude"), "Claude Code");
  EXPECT_EQ(provider_label("codex"), "Codex");
  EXPECT_EQ(provider_label("Claude"), "This agent");
  EXPECT_EQ(provider_label(""), "This agent");
  EXPECT_EQ(codex_mcp_result_text(std::string("m"), Json()), "m");
  // The error value is dumped as JSON, which is why the quotes stay; with no error member the dump
  // is null.
  EXPECT_EQ(codex_mcp_result_text(std::nullopt, Json::parse(R"({"error":"bad"})")), "\"bad\"");
  EXPECT_EQ(codex_mcp_result_text(std::nullopt, Json::parse(R"({"status":"failed"})")), "null");
}

TEST(PageDisallowedTools, OnlyPageBoundThreads) {
  const std::vector<std::string> gate = {"review_initiative_gate"};
  const std::vector<std::string> all = {"review_initiative_gate",
                                        "apply_design_changes",
                                        "save_ux",
                                        "save_screen",
                                        "delete_ux",
                                        "move_ux",
                                        "save_ux_token",
                                        "delete_ux_token",
                                        "create_ux_transition",
                                        "delete_ux_transition"};
  // A non-empty string pageId is enough for the gate entry. The full list also needs pageKind to
  // be exactly ux, in lower case, and pageMode to be suggest or comment.
  struct Case {
    const char* origin;
    std::vector<std::string> tools;
  } cases[] = {
      {R"({"jobId":"j","workItemId":"w"})", {}},
      {R"({"pageId":""})", {}},
      {R"({"pageId":7})", {}},
      {R"("pageId")", {}},
      {R"({"pageId":"p"})", gate},
      {R"({"pageId":"p","pageKind":"ux","pageMode":"live"})", gate},
      {R"({"pageId":"p","pageKind":"ux"})", gate},
      {R"({"pageId":"p","pageMode":"comment"})", gate},
      {R"({"pageId":"p","pageKind":"UX","pageMode":"suggest"})", gate},
      {R"({"pageId":"p","pageKind":"ux","pageMode":"suggest"})", all},
      {R"({"pageId":"p","pageKind":"ux","pageMode":"comment"})", all},
  };
  EXPECT_TRUE(page_disallowed_tools(std::nullopt).empty());
  for (const auto& c : cases)
    EXPECT_EQ(page_disallowed_tools(Json::parse(c.origin)), c.tools) << c.origin;
}

TEST(ThreadTitle, FirstNonBlankLineCutToSixtyCharacters) {
  std::string sixty(60, 'a');
  // The é is the 60th character but ends at byte 61, so it must survive whole while the z is cut.
  std::string long_line = std::string(59, 'b') + "éz";
  struct Case {
    std::string text;
    std::string title;
  } cases[] = {
      {"Fix the build", "Fix the build"},
      {"\n  \r\n\t  Second line here  \r\nthird", "Second line here"},
      {sixty, sixty},
      {sixty + "x", sixty + "…"},
      {long_line, std::string(59, 'b') + "é…"},
      {" \n\t\n", "New thread"},
      {"", "New thread"},
      {"\u00a0Title with nbsp\u00a0", "Title with nbsp"},
  };
  for (const auto& c : cases) EXPECT_EQ(thread_title_from_text(c.text), c.title) << c.text;
}

}  // namespace
}  // namespace pelko::agent
