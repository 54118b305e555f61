#include "platform/text.h"

#include <gtest/gtest.h>

namespace pelko::text {
namespace {

TEST(Text, CountsAndCutsInCharacters) {
  std::string s = "h\xC3\xA9llo \xF0\x9F\x98\x80!";  // héllo 😀!
  EXPECT_EQ(char_count(s), 8u);
  EXPECT_EQ(take_chars(s, 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars(s, 100), s);
  EXPECT_EQ(char_slice(s, 6, 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(char_slice(s, 6), "\xF0\x9F\x98\x80!");
  EXPECT_EQ(byte_offset(s, 7), 11u);
  EXPECT_EQ(char_count(""), 0u);
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\n\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\r"), "x y");
  // U+200B ZERO WIDTH SPACE is not White_Space.
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Text, LowerCasesFully) {
  EXPECT_EQ(to_lower("ABC \xC3\x84\xC3\x96"), "abc \xC3\xA4\xC3\xB6");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");               // lone sigma
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 X"),  // final sigma at a word end
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 x");
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
}

// Protocol words compare by ASCII case alone: a Unicode or locale mapping would let the Kelvin
// sign pass for "k" or change the bytes of a non-ASCII letter.
TEST(Text, AsciiCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowered("HTTPS://\xC3\x84x.Example/@[Z]"), "https://\xC3\x84x.example/@[z]");
  EXPECT_EQ(ascii_lowered("\xC4\xB0\xE2\x84\xAA"), "\xC4\xB0\xE2\x84\xAA");
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"LOCALHOST", "localhost", true},
      {"", "", true},
      {"localhost", "localhost.", false},
      {"\xE2\x84\xAA", "k", false},     // KELVIN SIGN
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä differ beyond ASCII
      {"@[`{", "@[`{", true},           // the neighbours of A-Z and a-z
      {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
  EXPECT_TRUE(ascii_istarts_with("HTTPS://x", "https://"));
  EXPECT_TRUE(ascii_istarts_with("x", ""));
  EXPECT_FALSE(ascii_istarts_with("http", "https"));
  EXPECT_FALSE(ascii_istarts_with("\xE2\x84\xAAey", "key"));
}

TEST(Text, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.want);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
  EXPECT_FALSE(is_valid_utf8("\xFF"));
}

}  // namespace
}  // namespace pelko::text
