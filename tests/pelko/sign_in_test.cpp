/*
 * Covers signing in with a device code and what can be told about the account afterwards.
 * pelko_login_start asks the cloud for a code and opens the page where the person agrees;
 * pelko_login_poll asks once for the outcome and, when a key comes back, writes it to the env
 * file. account_status then reads that key and requests /v1/me, and read_account and key_since
 * take the name and the key's date out of that record. Both the cloud's address and the page must
 * be https, or plain http to this machine, before they are used.
 */
#include "pelko/sign_in.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "pelko/secure_address.h"

namespace pelko::cloud {
namespace {

using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::Reply;
using pelko::testing::ScopedEnv;

// Records the addresses handed to the browser.
class RecordingOpener : public host::Opener {
 public:
  host::ShellResult open_url(std::string_view url) override {
    // Recorded before `fail` is looked at, so an attempt that fails is counted too. The text is
    // copied, as a string_view does not keep it alive.
    urls.emplace_back(url);
    if (fail) return std::unexpected(std::string("no browser"));
    return {};
  }
  host::ShellResult open_path(const std::filesystem::path&) override { return {}; }
  std::vector<std::string> urls;
  bool fail = false;
};

// The host name is pinned because the request for a code sends it, and the test compares that body
// exactly.
class SignInTest : public ::testing::Test {
 protected:
  FakeCloud cloud_;
  ScopedEnv host_{"HOSTNAME", "devbox"};
  RecordingOpener opener_;
};

TEST(SecureAddress, HttpsAnywhereAndPlainHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool secure;
  };
  const Case cases[] = {
      {"https://cloud.example", true},
      {"HTTPS://cloud.example/device?code=1", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:3000/x", true},
      {"http://[::1]:9/", true},
      {"http://cloud.example", false},
      {"http://127.0.0.1.example.org", false},
      {"http://10.0.0.1", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secure_address(c.url), c.secure) << c.url;
}

TEST(SecureAddress, APlainHttpCloudElsewhereIsRefusedBeforeAnyRequest) {
  // 0.0.0.0 reaches the fake on this machine, but is not a loopback address: a request would be
  // recorded.
  FakeCloud cloud;
  const std::string base = "http://0.0.0.0:" + std::to_string(cloud.port());
  CloudEnv env(base + "/", {"PELKO_LICENSE_KEY=secret"});
  const std::string refusal =
      "Pelko talks to its cloud only over https; " + base + " is not an https address.";
  // The status carries the refusal in its `error` field, while poll and start below return the
  // same text as their own error.
  AccountStatus status = account_status();
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.error, refusal);
  EXPECT_EQ(pelko_login_poll("dev").error(), refusal);
  RecordingOpener opener;
  EXPECT_EQ(pelko_login_start(opener).error(), refusal);
  // Checked after all three calls: had one of them connected, the license key could have gone over
  // the network unencrypted.
  EXPECT_TRUE(cloud.requests().empty());
  // The slash at the end is still there, so a refused sign-in does not even tidy the address.
  EXPECT_EQ(env.content(), "PELKO_CLOUD_URL=" + base + "/\nPELKO_LICENSE_KEY=secret\n");
}

TEST_F(SignInTest, StartSendsTheMachineAndOpensTheVerificationPage) {
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=old"});
  const std::string page = cloud_.base_url() + "/device?code=ABCD";
  cloud_.on("POST", "/v1/device/code",
            Reply::json(Json{{"device_code", "dev-1"},
                             {"user_code", "ABCD-EFGH"},
                             {"verification_uri_complete", page},
                             {"interval", 3},
                             {"expires_in", 900}}));
  auto got = pelko_login_start(opener_);
  ASSERT_TRUE(got) << got.error();
  // The cloud's `verification_uri_complete` is called `url` here, and the fields keep a fixed
  // order instead of the sorted one of request bodies.
  EXPECT_EQ(dump(serialize_device_code_start(*got)),
            R"({"device_code":"dev-1","user_code":"ABCD-EFGH","url":")" + page +
                R"(","interval":3,"expires_in":900})");
  EXPECT_EQ(opener_.urls, std::vector<std::string>{page});

  auto sent = cloud_.requests("POST", "/v1/device/code");
  ASSERT_EQ(sent.size(), 1u);
  // The platform differs between systems, so the expected text is put together from
  // platform_name().
  EXPECT_EQ(sent[0].body, R"({"client":"cli","hostname":"devbox","platform":")" + platform_name() +
                              R"(","tool":"pelko-desktop","version":"0.2.2"})");
  // The file holds an old key, but a request for a new code must not send it.
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(SignInTest, StartReadsOddAnswersLenientlyAndOpensOnlySafePages) {
  struct Case {
    const char* name;
    Reply answer;
    const char* expected;  // DeviceCodeStart
    bool opened;
  };
  // Each field is read by itself, and one that is missing or of the wrong type gets its default:
  // empty text, 5 for the interval, 600 for the expiry. A fraction such as 2.5 and a negative
  // number count as wrong, but zero is kept, so `expires_in` 0 stays 0. The address is passed on
  // unchanged even when it is not opened. "htt" is shorter than any accepted scheme, which checks
  // that comparing the start of the text copes with short input.
  const Case cases[] = {
      {"not an object", Reply::json(Json::array({1})),
       R"({"device_code":"","user_code":"","url":"","interval":5,"expires_in":600})", false},
      {"not JSON", Reply::text("<html>", 200),
       R"({"device_code":"","user_code":"","url":"","interval":5,"expires_in":600})", false},
      {"fraction and text",
       Reply::json(Json{{"interval", 2.5}, {"expires_in", "600"}, {"device_code", 7}}),
       R"({"device_code":"","user_code":"","url":"","interval":5,"expires_in":600})", false},
      {"negative", Reply::json(Json{{"interval", -1}, {"expires_in", 0}}),
       R"({"device_code":"","user_code":"","url":"","interval":5,"expires_in":0})", false},
      {"other scheme", Reply::json(Json{{"verification_uri_complete", "ftp://x.example/d"}}),
       R"({"device_code":"","user_code":"","url":"ftp://x.example/d","interval":5,"expires_in":600})",
       false},
      {"three bytes", Reply::json(Json{{"verification_uri_complete", "htt"}}),
       R"({"device_code":"","user_code":"","url":"htt","interval":5,"expires_in":600})", false},
      {"plain http elsewhere",
       Reply::json(Json{{"verification_uri_complete", "http://evil.example/d"}}),
       R"({"device_code":"","user_code":"","url":"http://evil.example/d","interval":5,"expires_in":600})",
       false},
      {"https", Reply::json(Json{{"verification_uri_complete", "https://c.example/d"}}),
       R"({"device_code":"","user_code":"","url":"https://c.example/d","interval":5,"expires_in":600})",
       true},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    CloudEnv env(cloud);
    cloud.on("POST", "/v1/device/code", c.answer);
    RecordingOpener opener;
    opener.fail = true;  // a failure to open is not the command's
    auto got = pelko_login_start(opener);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(dump(serialize_device_code_start(*got)), c.expected) << c.name;
    // Counts attempts, since the opener here always fails. An empty address is not tried.
    EXPECT_EQ(opener.urls.size(), c.opened ? 1u : 0u) << c.name;
  }
}

TEST_F(SignInTest, StartRefusedShowsTheMessage) {
  CloudEnv env(cloud_);
  cloud_.on("POST", "/v1/device/code", Reply::error(503, "busy", "Try again in a minute."));
  auto got = pelko_login_start(opener_);
  ASSERT_FALSE(got);
  // The code "busy" is cut off; only the message is shown.
  EXPECT_EQ(got.error(), "Try again in a minute.");
  EXPECT_TRUE(opener_.urls.empty());
}

TEST_F(SignInTest, EveryPollAnswerMapsToItsText) {
  struct Case {
    const char* name;
    Reply answer;
    std::optional<std::string> state;  // else the error
    std::string error;
  };
  // Three codes are normal steps of waiting and become states; any other refusal is an error with
  // its code removed. The whole code must match, so "authorization_pending_x" is an error although
  // it begins like a known one. A success without a non-empty text in `license_key` is an error
  // too, and "ok" with status 200 ends there because text that is not JSON reads as null.
  const Case cases[] = {
      {"pending", Reply::error(400, "authorization_pending", "Waiting for you."), "pending", ""},
      {"slow down", Reply::error(400, "slow_down", "slow_down"), "slow_down", ""},
      {"expired", Reply::error(400, "expired_token", "The code expired."), "expired", ""},
      {"denied", Reply::error(400, "access_denied", "You said no."), std::nullopt, "You said no."},
      {"code as a prefix", Reply::error(400, "authorization_pending_x", "Other."), std::nullopt,
       "Other."},
      {"broken body", Reply::text("<html>oops</html>", 502), std::nullopt,
       "Pelko answered 502 Bad Gateway"},
      {"no key", Reply::json(Json{{"license_key", ""}}), std::nullopt,
       "Pelko did not send a key. Try signing in again."},
      {"key not a text", Reply::json(Json{{"license_key", 5}}), std::nullopt,
       "Pelko did not send a key. Try signing in again."},
      {"success without JSON", Reply::text("ok", 200), std::nullopt,
       "Pelko did not send a key. Try signing in again."},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    CloudEnv env(cloud);
    cloud.on("POST", "/v1/device/token", c.answer);
    auto got = pelko_login_poll("dev-1");
    if (c.state) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.state) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
    // Only a key changes the file.
    EXPECT_EQ(env.content(), "PELKO_CLOUD_URL=" + cloud.base_url() + "\n") << c.name;
    auto sent = cloud.requests("POST", "/v1/device/token");
    // One poll sends one request and returns, also while the answer is pending. Waiting for the
    // interval is left to the caller.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"device_code":"dev-1"})");
    EXPECT_FALSE(sent[0].header("Authorization"));
  }
}

// Works on error texts of the form "code: message". The separator is required, so a bare code
// gives no state, but the message behind it may be empty. A known code further back in the text
// belongs to the message and does not count.
TEST(PollState, OnlyTheCodeBeforeTheFirstSeparatorCounts) {
  EXPECT_EQ(poll_state_of("authorization_pending: x: y"), "pending");
  EXPECT_EQ(poll_state_of("slow_down: "), "slow_down");
  EXPECT_EQ(poll_state_of("expired_token: gone"), "expired");
  EXPECT_FALSE(poll_state_of("authorization_pending"));
  EXPECT_FALSE(poll_state_of("denied: authorization_pending: x"));
}

TEST_F(SignInTest, SignInIntoAFreshEnvFileLeavesTheTwoLinesOwnerOnly) {
  // The file names only the (fake) cloud, with a trailing slash, and is not yet private; the key
  // in the environment is ignored.
  CloudEnv env(cloud_);
  env.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url() + "/"});
  ASSERT_EQ(::chmod(env.env_file().c_str(), 0644), 0);
  ScopedEnv _("PELKO_LICENSE_KEY", "from-the-environment");
  cloud_.on("POST", "/v1/device/token", Reply::json(Json{{"license_key", "pk_live_123"}}));
  auto got = pelko_login_poll("dev-1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "done");
  // Sign-in writes the address as well as the key, which is why the slash at the end of the first
  // line has gone.
  EXPECT_EQ(env.content(),
            "PELKO_CLOUD_URL=" + cloud_.base_url() + "\nPELKO_LICENSE_KEY=pk_live_123\n");
  struct stat st {};
  ASSERT_EQ(::stat(env.env_file().c_str(), &st), 0);
  // The mode was 0644 at the start, so storing the key must also have closed the file to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Unlike a page that does not open, a failed write must be reported: "done" would tell the person
// they are signed in while the key was stored nowhere.
TEST_F(SignInTest, AFailedWriteIsTheSignInsError) {
  CloudEnv env(cloud_);
  // The temporary file's place is taken by a folder that cannot be removed.
  std::filesystem::create_directories(env.folder() / "pelko.env.tmp" / "x");
  cloud_.on("POST", "/v1/device/token", Reply::json(Json{{"license_key", "k"}}));
  auto got = pelko_login_poll("d");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
  // The write fails before the env file itself is touched, so it still has its old content.
  EXPECT_EQ(env.content(), "PELKO_CLOUD_URL=" + cloud_.base_url() + "\n");
}

TEST_F(SignInTest, SignInKeepsOtherLinesAndReplacesTheOldKey) {
  // The first key line is replaced where it stands and the later one stays. "older" has no effect,
  // because lookups stop at the first entry.
  CloudEnv env(cloud_, {"# mine", "PELKO_LICENSE_KEY=old", "X=1", "PELKO_LICENSE_KEY=older"});
  cloud_.on("POST", "/v1/device/token", Reply::json(Json{{"license_key", "new"}}));
  // With value_or an error shows up as "failed" in the comparison, where dereferencing an empty
  // result would be undefined.
  ASSERT_EQ(pelko_login_poll("d").value_or("failed"), "done");
  EXPECT_EQ(env.content(), "PELKO_CLOUD_URL=" + cloud_.base_url() +
                               "\n# mine\nPELKO_LICENSE_KEY=new\nX=1\nPELKO_LICENSE_KEY=older\n");
}

TEST_F(SignInTest, StatusSignedOutSendsNothing) {
  // An empty key line means signed out, the same as no line. That is a normal state and not a
  // failure, so `error` is null as well as `me`.
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY="});
  ScopedEnv _("PELKO_LICENSE_KEY", "ignored");
  EXPECT_EQ(dump(serialize_account_status(account_status())),
            R"({"host":")" + cloud_.base_url() + R"(","connected":false,"me":null,"error":null})");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SignInTest, StatusConnectedPassesTheRecordOn) {
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=k1"});
  Json me{{"account", {{"display_name", "Ada"}}}, {"extra", Json::array({1})}};
  cloud_.on("GET", "/v1/me", Reply::json(me));
  AccountStatus s = account_status();
  EXPECT_TRUE(s.connected);
  // The record is handed on whole, including fields that nothing here reads, such as "extra".
  EXPECT_EQ(s.me, me);
  EXPECT_FALSE(s.error);
  // If no request was recorded, at() throws and the test fails cleanly, where an index would read
  // out of bounds.
  EXPECT_EQ(cloud_.requests("GET", "/v1/me").at(0).header("Authorization"), "Bearer k1");
}

// account_status has no error result of its own. A refusal, a bare status and a dead connection
// each come back as not connected, without a record, and with the reason in `error`.
TEST_F(SignInTest, StatusNeverFails) {
  struct Case {
    const char* name;
    std::optional<Reply> answer;  // none: nothing listens
    std::string error;
  };
  const Case cases[] = {
      {"refused key", Reply::error(401, "unauthorized", "This key was revoked."),
       "This key was revoked."},
      {"bare status", Reply::text("", 500), "Pelko answered 500 Internal Server Error"},
      {"unreachable", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    std::string base = cloud.base_url();
    if (c.answer) {
      cloud.on("GET", "/v1/me", *c.answer);
    } else {
      // Takes the place of the fake's address. The port is known only now, so the expected text is
      // built below and not in the table.
      base = "http://127.0.0.1:" + std::to_string(pelko::testing::closed_port());
    }
    CloudEnv env(base, {"PELKO_LICENSE_KEY=k"});
    AccountStatus s = account_status();
    EXPECT_FALSE(s.connected) << c.name;
    EXPECT_FALSE(s.me) << c.name;
    std::string error =
        c.answer ? c.error : base + " did not answer. Check the connection and try again.";
    EXPECT_EQ(s.error, error) << c.name;
    // The host is filled in on failure too, so a caller can say which cloud did not work.
    EXPECT_EQ(s.host, base) << c.name;
  }
}

TEST(ReadAccount, FirstNonEmptyName) {
  EXPECT_FALSE(read_account(std::nullopt));
  EXPECT_EQ(read_account(Json::object()), "");
  EXPECT_EQ(read_account(Json::array()), "");
  EXPECT_EQ(read_account(Json{{"account", {{"display_name", ""}, {"email", "a@x.org"}}}}),
            "a@x.org");
  EXPECT_EQ(read_account(Json{{"account", {{"display_name", ""}, {"email", "a@x.org"}}},
                              {"gitlab", {{"username", "ada"}}}}),
            "ada");
  EXPECT_EQ(read_account(Json{{"account", {{"display_name", "Ada L."}, {"email", "a@x.org"}}},
                              {"gitlab", {{"username", "ada"}}}}),
            "Ada L.");
  EXPECT_EQ(read_account(Json{{"account", {{"display_name", 5}}}, {"gitlab", "ada"}}), "");
}

TEST(KeySince, TheFirstUnrevokedMatchingEntryDecides) {
  // The parameters are Json and not strings, so a case can put a wrong type into any field.
  auto entry = [](Json prefix, Json revoked, Json created) {
    return Json{{"prefix", prefix}, {"revoked", revoked}, {"created_at", created}};
  };
  const std::string key = "pk_live_abcdef";
  struct Case {
    const char* name;
    Json keys;
    std::optional<std::string> since;
  };
  // An entry matches when the key starts with its prefix and the prefix has at least four bytes:
  // "pk_" is too short, "pk_l" is enough. Only a true `revoked` passes an entry over; the text
  // "yes" does not. The first entry left decides even if its date is null or empty, so a later
  // good date is not used. Text is returned as it is. The numbers 1700000000 and 1700000000000 are
  // taken as seconds and milliseconds and both give 2023-11-14T22:13:20Z, with any fraction
  // dropped.
  const Case cases[] = {
      {"not an array", Json::object(), std::nullopt},
      {"three-byte prefix never matches", Json::array({entry("pk_", false, "2024")}), std::nullopt},
      {"text", Json::array({entry("pk_l", false, "2024-01-02")}), "2024-01-02"},
      {"revoked passed over",
       Json::array({entry("pk_live", true, "old"), entry("pk_live_a", false, "new")}), "new"},
      {"other key skipped", Json::array({entry("pk_test", false, "x"), entry("pk_li", false, "y")}),
       "y"},
      {"seconds", Json::array({entry("pk_live", false, 1700000000)}), "2023-11-14T22:13:20Z"},
      {"milliseconds", Json::array({entry("pk_live", false, 1700000000000)}),
       "2023-11-14T22:13:20Z"},
      {"real seconds", Json::array({entry("pk_live", false, 1700000000.5)}),
       "2023-11-14T22:13:20Z"},
      {"null stops the walk",
       Json::array({entry("pk_live", false, nullptr), entry("pk_live_a", false, "later")}),
       std::nullopt},
      {"empty text", Json::array({entry("pk_live", false, "")}), std::nullopt},
      {"revoked as text is not revoked", Json::array({entry("pk_live", "yes", "t")}), "t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_since(Json{{"license_keys", c.keys}}, key), c.since) << c.name;
  }
  // An empty key starts with none of the prefixes, so a signed-out person gets no date.
  EXPECT_FALSE(key_since(Json{{"license_keys", Json::array({entry("pk_live", false, "t")})}}, ""));
}

TEST(KeySince, UsesTheEnvFilesKey) {
  CloudEnv env("https://c.example", {"PELKO_LICENSE_KEY=pk_live_1"});
  // The entry has no `revoked` field at all, which counts as not revoked.
  Json me{{"license_keys", Json::array({Json{{"prefix", "pk_live"}, {"created_at", "then"}}})}};
  EXPECT_EQ(account_key_since(me), "then");
  // The record still lists the key, but with no key in the file there is nothing to match it
  // against.
  env.write_lines({"PELKO_CLOUD_URL=https://c.example"});
  EXPECT_FALSE(account_key_since(me));
}

}  // namespace
}  // namespace pelko::cloud
