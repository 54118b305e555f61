#include "platform/base64.h"

#include <sodium.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace pelko::base64 {
namespace {

TEST(Base64, EncodesEveryByteAndReadsItBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    const std::string bytes = all.substr(0, n);
    const std::string text = encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(decode(text), bytes) << n;
    EXPECT_EQ(decode_strict(text), bytes) << n;
  }
  EXPECT_EQ(encode("oauth2:t0k"), "b2F1dGgyOnQwaw==");
}

TEST(Base64, ForgivingDecodingSkipsSpaceAndPaddingAnywhere) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QUI", "AB"},  // unpadded
      {"QQ", "A"},
      {"Q", ""},           // one digit holds no whole byte
      {"Q=U=J=D", "ABC"},  // padding in the middle is skipped
      {" QU\tJD\r\n\fRA== ", "ABCD"},
      {"QR==", "A"},  // unused bits are let go
      {"QUJD!", std::nullopt},
      {"QUJD\v", std::nullopt},
      {"QU-_", std::nullopt},  // the URL alphabet is another one
      {std::string_view("QU\0J", 4), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
}

TEST(Base64, SkipsSpacingAndRefusesStrangers) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"aGk=", "hi"}, {"aG\nk =", "hi"}, {"", ""}, {"aGk", "hi"}, {"a-Gk", std::nullopt}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decode(text), bytes) << text;
}

// libsodium's exact decoder, as the minisign reader used it, is the oracle: every text of up to
// six bytes over a small set that holds digits of each kind, padding, space and a stranger.
TEST(Base64, StrictDecodingAgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  auto sodium = [](const std::string& text) -> std::optional<std::string> {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
      return std::nullopt;
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
  };
  const std::string symbols = "AQB/=\n!";
  std::size_t compared = 0;
  std::string text;
  auto visit = [&](auto&& self, std::size_t left) -> void {
    ++compared;
    ASSERT_EQ(decode_strict(text), sodium(text)) << '"' << text << '"';
    if (left == 0) return;
    for (char c : symbols) {
      text.push_back(c);
      self(self, left - 1);
      text.pop_back();
      if (::testing::Test::HasFatalFailure()) return;
    }
  };
  visit(visit, 6);
  EXPECT_GT(compared, 100'000u);
  for (std::string_view ok : {"QUI=", " QU I= \n", "QQ==", "QQ=\n="})
    EXPECT_TRUE(decode_strict(ok)) << ok;
  for (std::string_view bad : {"QUI", "QR==", "QUI==", "QUJD=", "Q===", "QUJD!"})
    EXPECT_FALSE(decode_strict(bad)) << bad;
}

}  // namespace
}  // namespace pelko::base64
