/*
 * Checks how a request path becomes a stored file, and what policy goes out with it. A path is
 * turned into a key, the key is matched to a file or falls back to the index page, and an HTML
 * answer gets fresh nonces both in its body and in its Content-Security-Policy header. Most tests
 * use a store built from a small fixture folder, whose files on disk serve as the expected bodies.
 * The two at the end put the same rules to the assets built into the program.
 */
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/assets.h"

namespace pelko::config::generated {
const AssetTable& fixture_assets();
}

namespace pelko::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Has no script-src of its own, so whatever script sources a served page shows were added by the
// store.
constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data: asset: http://asset.localhost; style-src 'self' "
    "'unsafe-inline'; font-src 'self' data:; connect-src ipc: http://ipc.localhost; frame-src "
    "http://localhost:* http://127.0.0.1:* https://localhost:* https://127.0.0.1:* http://[::1]:* "
    "https://[::1]:*";

// SHA-256 of the fixture page's one inline script, "window.__boot = 1;".
constexpr std::string_view kFixtureHash = "'sha256-LVQX0/CCjy48nWgLNji9mg1tmiGdYyEEm8mqInKaYOU='";

// Reads in binary, so the comparison is byte for byte. A file that cannot be opened gives an empty
// text, which then differs from a body that has content.
std::string fixture_file(const std::string& relative) {
  std::ifstream in(std::string(CONFIG_FIXTURE_DIST) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Built on first use and shared by the tests that follow. The index page is given an empty list of
// hashes here, so the script hash they expect does not come from this argument.
const AssetStore& fixture_store() {
  static const AssetStore store(generated::fixture_assets(), std::string(kPolicy),
                                {{"/index.html", {}}});
  return store;
}

// Directive name -> sources, from a policy header.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  // Splits at semicolons, then at white space: "style-src 'self' data:" becomes the key style-src
  // with two sources.
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream parts(policy);
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::stringstream words(part);
    std::string name, word;
    words >> name;
    // Empty parts, as after a trailing semicolon, have no name and are passed over.
    if (name.empty()) continue;
    // Browsers heed just the first of two directives with the same name, so sources in a repeated
    // one would be lost without notice.
    EXPECT_FALSE(out.contains(name)) << "directive given twice: " << name;
    auto& sources = out[name];
    while (words >> word) sources.push_back(word);
  }
  return out;
}

// Keeps the quotes and the prefix, so the results compare directly with sources built from the
// nonces in a page body.
std::vector<std::string> nonces_of(const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) {
    if (s.starts_with("'nonce-")) out.push_back(s);
  }
  return out;
}

// The query is cut first, so "/x/?y=1/" loses its slash and becomes "/x". One slash goes at the
// end and one at the front, no more: "/assets//" keeps one and "///x" keeps two. An encoded slash
// does not count as a trailing one: "/%2F" gives "/", not the index page. Bytes that are not valid
// UTF-8 turn into the replacement character, while incomplete escapes such as "%zz" stay as
// written.
TEST(AssetRequestKey, FollowsThePathRules) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/assets/", "/assets"},
      {"/assets//", "/assets/"},
      {"index.html", "/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"/caf%c3%a9.txt", "/caf\xC3\xA9.txt"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/x%C3", "/x\xEF\xBF\xBD"},
      {"/100%", "/100%"},
      {"/%zz/%4", "/%zz/%4"},
      {"/%2F", "/"},
      {"/x?y=1", "/x"},
      {"/x/?y=1/", "/x"},
      {"/?next=/settings", "/index.html"},
      {"//x", "/x"},
      {"///x", "//x"},
      {"/a+b", "/a+b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_request_key(c.path), c.key) << "path " << c.path;
  }
}

// A key without a file of its own is tried with ".html" and as a folder's index page, as "/about"
// and "/docs" show. What is still not found gets the main page with status 200, so addresses the
// page handles itself, such as "/threads/42", survive a reload; a missing script gets that page
// too.
TEST(AssetStore, AnswersTheRequestMatrix) {
  struct Case {
    std::string_view path;
    std::string_view key;
    std::string_view type;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/index.html?x=1", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/threads/42", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
      {"/assets/missing-00000000.js", "/index.html", "text/html"},
      {"/assets/index-Ab3dE_9x.js", "/assets/index-Ab3dE_9x.js", "text/javascript"},
      {"/assets/index-Ab3dE_9x.js?v=3", "/assets/index-Ab3dE_9x.js", "text/javascript"},
      {"/assets/index-Ab3dE_9x.js/", "/assets/index-Ab3dE_9x.js", "text/javascript"},
      {"/assets/index-Zq81-_kP.css", "/assets/index-Zq81-_kP.css", "text/css"},
      {"/assets/geist-latin-400-normal-Qm3x8aPz.woff",
       "/assets/geist-latin-400-normal-Qm3x8aPz.woff", "application/font-woff"},
      {"/assets/geist-mono-latin-700-normal-Lp0w2Rt7.woff2",
       "/assets/geist-mono-latin-700-normal-Lp0w2Rt7.woff2", "application/font-woff"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain"},
      {"/assets/icon.bin", "/assets/icon.bin", "image/png"},
      {"/empty.txt", "/empty.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    AssetResponse r = fixture_store().respond(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.header("content-type"), std::string(c.type));
    bool page = std::string_view(r.key).ends_with(".html");
    EXPECT_EQ(r.header("Content-Security-Policy").has_value(), page);
    // Pages are left out because their nonces make the body differ from the file. substr(1) drops
    // the key's leading slash, which leaves a path relative to the fixture folder.
    if (!page) EXPECT_EQ(r.body, fixture_file(r.key.substr(1)));
  }
}

TEST(AssetStore, GetDecompressesStoredFilesAndMissesUnknownKeys) {
  EXPECT_EQ(fixture_store().get("/assets/index-Zq81-_kP.css"),
            fixture_file("assets/index-Zq81-_kP.css"));
  // A stored empty file gives an empty text, which must stay distinct from the missing value for
  // an unknown key.
  EXPECT_EQ(fixture_store().get("/empty.txt"), std::string());
  EXPECT_EQ(fixture_store().get("/nothing"), std::nullopt);
  // get takes exact keys and does not tidy them up as respond does with a path.
  EXPECT_EQ(fixture_store().get("index.html"), std::nullopt);  // keys begin with "/"
  EXPECT_EQ(fixture_store().keys().size(), 11u);
}

TEST(AssetStore, PagePolicyKeepsTheConfiguredDirectivesAndAddsScriptSrc) {
  AssetResponse r = fixture_store().respond("/");
  auto served = directives(*r.header("Content-Security-Policy"));
  auto configured = directives(std::string(kPolicy));
  for (const auto& [name, sources] : configured) {
    if (name == "style-src") continue;  // gains the style nonce; checked below
    EXPECT_EQ(served[name], sources) << name;
  }
  ASSERT_TRUE(served.contains("script-src"));
  const auto& script = served["script-src"];
  // Stops the test before positions 0 and 1 are read from a list that is too short.
  ASSERT_GE(script.size(), 2u);
  EXPECT_EQ(script[0], "'self'");
  EXPECT_EQ(script[1], kFixtureHash);
  // Two script elements in the page: two nonces; the script in a comment gets none.
  EXPECT_EQ(nonces_of(script).size(), 2u);
  // Four sources: 'self', the hash and two nonces, so nothing else may have slipped in.
  EXPECT_EQ(script.size(), 4u);

  const auto& style = served["style-src"];
  EXPECT_THAT(std::vector<std::string>(style.begin(), style.begin() + 2),
              ElementsAre("'self'", "'unsafe-inline'"));
  EXPECT_EQ(nonces_of(style).size(), 1u);
  // One more than configured, namely script-src; style-src was there before and just grew by a
  // nonce.
  EXPECT_EQ(served.size(), configured.size() + 1);
}

// A nonce works only if body and header agree, and protects only if it cannot be known beforehand.
// Hence the header's nonces are compared with those found in the body, and then with those of a
// second answer for the same page.
TEST(AssetStore, NoncesReplaceThePlaceholdersAndAreFreshPerRequest) {
  AssetResponse first = fixture_store().respond("/");
  AssetResponse second = fixture_store().respond("/index.html");
  EXPECT_THAT(first.body, Not(HasSubstr("__PELKO_")));
  EXPECT_THAT(first.body, HasSubstr("<!-- an old <script> tag kept in a comment -->"));
  EXPECT_THAT(first.body, HasSubstr("<div id=\"root\">L\xC3\xA4uft</div>"));

  // The first group tells the element, the second takes the digits; an element that received no
  // nonce would not be found and the count of three would fail.
  std::regex attribute("<(script|style) nonce=\"([0-9]+)\"");
  std::vector<std::string> in_body;
  for (std::sregex_iterator it(first.body.begin(), first.body.end(), attribute), end; it != end;
       ++it) {
    in_body.push_back("'nonce-" + (*it)[2].str() + "'");
  }
  ASSERT_EQ(in_body.size(), 3u);
  auto served = directives(*first.header("Content-Security-Policy"));
  // Matches come in document order: the two script elements first, the style element third.
  EXPECT_EQ(nonces_of(served["script-src"]), (std::vector<std::string>{in_body[0], in_body[1]}));
  EXPECT_EQ(nonces_of(served["style-src"]), (std::vector<std::string>{in_body[2]}));
  EXPECT_EQ(std::set<std::string>(in_body.begin(), in_body.end()).size(), 3u);

  auto again = directives(*second.header("Content-Security-Policy"));
  for (const auto& n : nonces_of(again["script-src"])) {
    EXPECT_EQ(std::find(in_body.begin(), in_body.end(), n), in_body.end()) << "nonce reused";
  }
  // Both paths lead to the same page, so the nonces are what makes the bodies differ.
  EXPECT_NE(first.body, second.body);
}

TEST(AssetStore, EveryHtmlAssetGetsThePolicy) {
  AssetResponse about = fixture_store().respond("/about");
  auto served = directives(*about.header("Content-Security-Policy"));
  // Element names in HTML ignore case, so a search for lower-case tags alone would leave this
  // script without a nonce and the browser would block it.
  EXPECT_EQ(nonces_of(served["script-src"]).size(), 1u);  // the upper-case SCRIPT element
  EXPECT_TRUE(nonces_of(served["style-src"]).empty());
  EXPECT_THAT(about.body, HasSubstr("<SCRIPT nonce=\""));

  AssetResponse docs = fixture_store().respond("/docs/");
  auto docs_policy = directives(*docs.header("Content-Security-Policy"));
  // This page shows no nonces, yet still lists the script hash, so the hash is not tied to the
  // index page.
  EXPECT_THAT(docs_policy["script-src"], ElementsAre("'self'", std::string(kFixtureHash)));
}

// A missing script-src is created starting with 'self', even from an empty policy; an existing one
// keeps its sources in order and gets the new ones at its end. style-src is added just when there
// is a style nonce. Stray blanks and semicolons vanish on the way.
TEST(PagePolicy, AddsSourcesWithoutRepeatingThem) {
  EXPECT_EQ(page_policy("default-src 'self'", {"'sha256-x'"}, {"'nonce-1'"}, {}),
            "default-src 'self'; script-src 'self' 'sha256-x' 'nonce-1'");
  EXPECT_EQ(page_policy("script-src 'self' https://cdn; img-src data:", {"'sha256-x'"}, {}, {}),
            "script-src 'self' https://cdn 'sha256-x'; img-src data:");
  EXPECT_EQ(page_policy(" ;default-src  'none' ;", {}, {}, {"'nonce-7'"}),
            "default-src 'none'; script-src 'self'; style-src 'self' 'nonce-7'");
  EXPECT_EQ(page_policy("", {}, {}, {}), "script-src 'self'");
}

// Known first bytes decide before the file name does: the PNG named "/x.txt" is an image. Without
// a known signature the extension decides, whatever its case, and it is taken from the last path
// segment, so "/dir.js/file" has none and gets the general binary type.
TEST(ContentType, PrefersTheSignatureOverTheExtension) {
  struct Case {
    std::string_view key;
    std::string body;
    std::string_view type;
  };
  // Bodies with zero bytes are given with their length, since a plain literal would end at the
  // first zero; the wasm body would then be empty.
  const Case cases[] = {
      {"/index.html", "<!doctype html><p>", "text/html"},
      {"/page", "  <HTML><body>", "text/html"},
      {"/x.htm", "plain", "text/html"},
      {"/x.js", "export {}", "text/javascript"},
      {"/x.mjs", "export {}", "text/javascript"},
      {"/X.CSS", "a{}", "text/css"},
      {"/x.json", "{}", "application/json"},
      {"/x.svg", "<svg/>", "image/svg+xml"},
      {"/x.txt", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {"/x.woff2", "wOF2....", "application/font-woff"},
      {"/x.woff", "wOFF....", "application/font-woff"},
      {"/x.woff2", "not really a font", "application/font-woff"},
      {"/x.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/x", "GIF89a..", "image/gif"},
      {"/x.bin", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/x.wasm", std::string("\0asm\x01\0\0\0", 8), "application/wasm"},
      {"/noext", "abc", "application/octet-stream"},
      {"/x.unknown", "abc", "application/octet-stream"},
      {"/dir.js/file", "abc", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.key, c.body), c.type) << c.key;
  }
}

// The same rules on the program's own assets. The hash in the header must equal the one in the
// configuration, or the page's inline script would not be allowed to run by it.
TEST(EmbeddedAssets, ServeThePageWithTheConfiguredPolicy) {
  const AssetStore& store = asset_store();
  EXPECT_TRUE(store.contains("/index.html"));
  for (std::string_view path : {"", "/", "/settings", "/threads/42", "/index.html/"}) {
    AssetResponse r = store.respond(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, "/index.html");
    EXPECT_EQ(r.content_type, "text/html");
    ASSERT_TRUE(r.header("Content-Security-Policy"));
    auto served = directives(*r.header("Content-Security-Policy"));
    EXPECT_EQ(served["default-src"], (std::vector<std::string>{"'self'"}));
    EXPECT_EQ(served["connect-src"], (std::vector<std::string>{"ipc:", "http://ipc.localhost"}));
    const auto& script = served["script-src"];
    ASSERT_GE(script.size(), 2u);
    EXPECT_EQ(script[0], "'self'");
    EXPECT_EQ(script[1], app_config().script_hash);
    EXPECT_THAT(r.body, Not(HasSubstr("__PELKO_")));
  }
  // Exactly one hash, so an inline script added to the page without a matching entry is noticed
  // here.
  EXPECT_EQ(store.csp_hashes("/index.html"), (std::vector<std::string>{app_config().script_hash}));
}

// Runs over the stored keys instead of fixed names, because the set of files may change from build
// to build; the type checks therefore go by file ending.
TEST(EmbeddedAssets, ServeEveryOtherFileUnchangedWithoutPolicy) {
  const AssetStore& store = asset_store();
  for (std::string_view key : store.keys()) {
    if (key.ends_with(".html")) continue;
    SCOPED_TRACE(std::string(key));
    // The added query must make no difference to the file chosen.
    AssetResponse r = store.respond(std::string(key) + "?cache=1");
    EXPECT_EQ(r.key, key);
    // get returns an optional, and an empty one equals no text, so this also proves that the key
    // is found.
    EXPECT_EQ(r.body, store.get(key));
    EXPECT_FALSE(r.header("Content-Security-Policy"));
    if (key.ends_with(".js")) EXPECT_EQ(r.content_type, "text/javascript");
    if (key.ends_with(".css")) EXPECT_EQ(r.content_type, "text/css");
    if (key.ends_with(".woff") || key.ends_with(".woff2")) {
      EXPECT_EQ(r.content_type, "application/font-woff");
    }
  }
}

}  // namespace
}  // namespace pelko::config
