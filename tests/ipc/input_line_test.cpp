/*
 * Pins how one line of JSON input becomes a command name, a payload and an origin. The first test
 * covers cutting a member's source text out of an object, the second the whole line with its
 * defaults and refusals.
 */
#include "ipc/input_line.h"

#include <gtest/gtest.h>

namespace pelko::ipc {
namespace {

TEST(RawMember, KeepsTheTextAsWritten) {
  // The repeated "a" would not survive parsing and dumping again, and the "}]" and escaped quote
  // inside "s" would mislead a scan that counts brackets without tracking strings.
  const char* line = R"({"cmd":"x","args":{"a":1,"a":2,"s":"}]\""},"label":"l"})";
  EXPECT_EQ(raw_member(line, "args"), R"({"a":1,"a":2,"s":"}]\""})");
  EXPECT_EQ(raw_member(line, "label"), R"("l")");
  EXPECT_EQ(raw_member(R"( { "args" : [1, [2]] , "z":null } )", "args"), "[1, [2]]");
  // With a repeated member the last one wins.
  EXPECT_EQ(raw_member(R"({"args":1,"args":true})", "args"), "true");
  EXPECT_EQ(raw_member(R"({"x":1})", "args"), "");
}

TEST(InputLine, ReadsEveryField) {
  auto plain = parse_input_line(R"({"cmd":"open_url","args":{"url":"u"}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->cmd, "open_url");
  EXPECT_EQ(plain->payload.kind, host::Payload::Kind::json);
  EXPECT_EQ(plain->payload.data, R"({"url":"u"})");
  EXPECT_EQ(plain->origin.webview_label, "main");
  EXPECT_EQ(plain->origin.window_label, "main");
  EXPECT_TRUE(plain->origin.local_page);

  auto full = parse_input_line(
      R"({"cmd":"c","bytes":"aGk=","label":"browser-1","window":"main","remote":true})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->payload.kind, host::Payload::Kind::bytes);
  // The payload holds the decoded bytes: "aGk=" becomes the two bytes "hi".
  EXPECT_EQ(full->payload.data, "hi");
  EXPECT_EQ(full->origin.webview_label, "browser-1");
  EXPECT_EQ(full->origin.window_label, "main");
  EXPECT_FALSE(full->origin.local_page);

  auto no_args = parse_input_line(R"({"cmd":"c","label":"pip-1"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->payload.data, "{}");
  // Without "window", the window label follows the given "label" instead of falling back to
  // "main".
  EXPECT_EQ(no_args->origin.window_label, "pip-1");

  EXPECT_FALSE(parse_input_line("not json"));
  EXPECT_FALSE(parse_input_line("[1]"));
  EXPECT_FALSE(parse_input_line(R"({"args":{}})"));
  // Bytes outside the Base64 alphabet are refused rather than dropped from the payload.
  auto bad_bytes = parse_input_line(R"({"cmd":"c","bytes":"aG-k="})");
  ASSERT_FALSE(bad_bytes);
  EXPECT_EQ(bad_bytes.error(), "\"bytes\" must be base64 text.");
}

}  // namespace
}  // namespace pelko::ipc
