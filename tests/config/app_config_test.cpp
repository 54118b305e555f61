/*
 * Holds the built-in configuration to exact values and tries the parsers it depends on. The tests
 * read the one shared app_config and check identity, window, page policy and updater settings;
 * where a value is itself encoded, a small base64 decoder opens it to check its inner shape.
 * Further tests look at the window icon and at the context that hands out the shared objects. The
 * last ones feed version texts and faulty JSON to the parsers and compare the error messages word
 * for word.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/context.h"
#include "platform/text.h"

namespace pelko::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects six bits per character and gives out a byte whenever eight are there. "TQ==" gives 19,
// then 19 * 64 + 16 = 1232 with 12 bits; shifting off the lower 4 leaves 77, "M", and the 4 spare
// bits are dropped at the "=".
std::string base64_decode(std::string_view in) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    auto v = kAlphabet.find(c);
    // The marker is 12 characters long, so the length checks on decoded values fail on it. A line
    // break counts as a foreign character too.
    if (v == std::string_view::npos) return "<not base64>";
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

TEST(AppConfig, CarriesTheIdentityAndPackage) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.identifier, "com.pelko.desktop");
  EXPECT_EQ(c.product_name, "Pelko Desktop");
  EXPECT_EQ(c.version, "0.2.2");
  EXPECT_EQ(c.semver, (SemVer{0, 2, 2, "", ""}));
  EXPECT_EQ(c.package.name, "pelko-desktop");
  EXPECT_EQ(c.package.description,
            "Pelko Desktop \xE2\x80\x94 run and follow coding agents on your machine");
  // Counted in bytes: the dash takes three in UTF-8, so 60 characters make 62 bytes.
  EXPECT_EQ(c.package.description.size(), 62u);
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.version, "0.2.2");
  EXPECT_EQ(c.build.dev_url, "http://localhost:1430/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_THAT(c.icons, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                   "icons/icon.icns", "icons/icon.ico"));
}

// An empty optional means the setting is not given, which differs from false or zero; the window
// has a least size, for example, but no greatest one and no fixed position.
TEST(AppConfig, DefinesTheOneMainWindow) {
  const AppConfig& c = app_config();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, c.product_name);
  EXPECT_EQ(w.width, 1320);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 880);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_EQ(w.max_width, std::nullopt);
  EXPECT_EQ(w.max_height, std::nullopt);
  EXPECT_EQ(w.x, std::nullopt);
  EXPECT_EQ(w.y, std::nullopt);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  for (bool on : {w.create, w.visible, w.focus, w.focusable, w.resizable, w.maximizable,
                  w.minimizable, w.closable, w.shadow, w.drag_drop}) {
    EXPECT_TRUE(on);
  }
  for (bool off : {w.fullscreen, w.maximized, w.always_on_top, w.always_on_bottom,
                   w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.zoom_hotkeys,
                   w.incognito, w.browser_extensions, w.use_https_scheme}) {
    EXPECT_FALSE(off);
  }
  EXPECT_EQ(w.theme, std::nullopt);
  EXPECT_EQ(w.title_bar_style, "visible");
  EXPECT_EQ(w.devtools, std::nullopt);
  EXPECT_EQ(w.background_color, std::nullopt);
  EXPECT_EQ(w.background_throttling, std::nullopt);
  for (const auto& none : {w.user_agent, w.window_class_name, w.parent, w.proxy_url,
                           w.data_directory, w.additional_browser_args}) {
    EXPECT_EQ(none, std::nullopt);
  }
}

TEST(AppConfig, CarriesThePolicyAndOneScriptHash) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.csp,
            "default-src 'self'; img-src 'self' data: asset: http://asset.localhost; style-src "
            "'self' 'unsafe-inline'; font-src 'self' data:; connect-src ipc: "
            "http://ipc.localhost; frame-src http://localhost:* http://127.0.0.1:* "
            "https://localhost:* https://127.0.0.1:* http://[::1]:* https://[::1]:*");
  // Counted in characters, unlike the byte sizes around it.
  EXPECT_EQ(text::char_count(c.csp), 286u);
  // 53 is the two quotes, the 7 characters of "sha256-" and 44 of base64. Those 44 start at
  // position 8 and decode to the 32 bytes of a SHA-256 value.
  EXPECT_EQ(c.script_hash.size(), 53u);
  EXPECT_TRUE(c.script_hash.starts_with("'sha256-")) << c.script_hash;
  EXPECT_TRUE(c.script_hash.ends_with("='")) << c.script_hash;
  EXPECT_EQ(base64_decode(c.script_hash.substr(8, 44)).size(), 32u);
  ASSERT_EQ(c.page_hashes.size(), 1u);
  // The index page is listed but brings no hashes of its own; the one script hash is kept apart in
  // script_hash.
  EXPECT_TRUE(c.page_hashes.at("/index.html").empty());
}

// The updater settings exist twice, as raw plugin JSON and as parsed fields, and the two must
// agree.
TEST(AppConfig, CarriesTheUpdaterSettings) {
  const AppConfig& c = app_config();
  ASSERT_TRUE(c.plugins.is_object());
  EXPECT_EQ(c.plugins.size(), 1u);
  const Json& updater = c.plugins.at("updater");
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("windows"), Json::parse(R"({"installMode":"passive"})"));
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  EXPECT_EQ(updater.at("pubkey"), c.updater.pubkey);

  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  // The key is base64 twice over: the outer layer is a two-line key file, a comment and then the
  // key, and that second line is base64 again.
  std::string key_file = base64_decode(c.updater.pubkey);
  auto newline = key_file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(key_file.starts_with("untrusted comment: minisign public key "));
  std::string key_line = key_file.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  // The line break has to go first, because the decoder would take it for a foreign character.
  key_line.pop_back();
  std::string key = base64_decode(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  EXPECT_EQ(key.size(), 42u);  // algorithm, key id, Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");

  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // Just the scheme and the end of the path are checked, so the host may change without touching
  // this test.
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/desktop/updates/latest.json"));
}

TEST(DefaultWindowIcon, IsThirtyTwoSquareRgba) {
  Icon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Four bytes per pixel, row by row, with alpha last: (16, 16) lies at (16 * 32 + 16) * 4 + 3 =
  // 2115 of 4096.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(0, 0), 0);  // rounded corner
}

// Compares addresses, not contents: the context must point at the shared objects and not hold
// copies. Even the icon's pixels are the same memory on separate calls.
TEST(AppContext, HandsOutTheSharedValues) {
  AppContext context = build_app_context();
  EXPECT_EQ(context.config, &app_config());
  EXPECT_EQ(context.assets, &asset_store());
  EXPECT_EQ(context.package->name, "pelko-desktop");
  EXPECT_EQ(context.window_icon.rgba.data(), default_window_icon().rgba.data());
  EXPECT_EQ(&context.permissions(), &permission_tables());
}

TEST(SemVer, ParsesAndOrdersBySemanticPrecedence) {
  const char* ascending[] = {"0.2.2",         "0.2.10",           "0.10.0",     "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",      "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata after the plus sign does not count when versions are compared.
  EXPECT_EQ(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3"));
  EXPECT_EQ(parse_semver("1.2.3-rc.1+b")->pre, "rc.1");
  // The largest 64-bit number still parses; one more is in the list of bad versions below and must
  // be refused, not wrapped round.
  EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615ull);
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1..3",
                          "1.2.3+", "1.2.3-a..b", "1.2.x", "18446744073709551616.0.0"}) {
    auto v = parse_semver(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error(), std::string("Not a semantic version: ") + bad);
  }
}

TEST(ParseAppConfig, NamesTheFieldAtFault) {
  EXPECT_EQ(parse_app_config(R"({"product_name": "x"})").error(),
            "The configuration field `identifier` is missing or not a text.");
  EXPECT_EQ(parse_app_config("[]").error(), "The configuration is not a JSON object.");
  EXPECT_FALSE(parse_app_config("{").has_value());
  // The identifier is valid and the 100,000 brackets are balanced, so the depth alone is at fault;
  // it must give an error instead of using up the stack.
  EXPECT_EQ(parse_app_config(R"({"identifier": "a", "deep": )" + std::string(100'000, '[') +
                             std::string(100'000, ']') + "}")
                .error(),
            kJsonTooDeep);
  // "1" is a text, so the field itself is accepted and the failure comes from the version parser,
  // whose message is passed on unchanged.
  auto bad_version =
      parse_app_config(R"({"identifier": "a", "product_name": "b", "version": "1"})");
  EXPECT_EQ(bad_version.error(), "Not a semantic version: 1");
}

}  // namespace
}  // namespace pelko::config
