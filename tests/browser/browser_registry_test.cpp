/*
 * Checks how the registry makes, shares and ends one browser per thread, on a fake engine that
 * records each message and counts launches and closes. An open either finds the thread's browser,
 * makes it when asked to, or gives back null. From there the tests follow its ends: removal,
 * forgetting, the reaper for idle browsers, and the loss of the registry itself. Time comes from
 * the fixture's `now`, so idleness is set by hand and not waited for. Two last tables cover which
 * addresses may be browsed and how tabs are titled.
 */
#include "browser/browser_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "browser/devtools.h"
#include "browser/fake_engine.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelko::browser {
namespace {

using testing::FakeBrowser;
using TempDir = pelko::testing::TempFolder;
using Json = nlohmann::json;

// The result of stat is not looked at. The struct starts zeroed, so a missing path reads as mode 0
// and fails a comparison with 0700. The mask drops the file type bits, which would spoil that
// comparison for a folder.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

struct RegistryFixture : ::testing::Test {
  TempDir root;
  std::shared_ptr<FakeBrowser> fake = std::make_shared<FakeBrowser>();
  // Atomic because the reaper's thread reads the clock while the test moves it.
  std::atomic<std::int64_t> now{1'000'000};
  // Declared last so that it is destroyed first: its clock reads `now` through `this`, and its
  // browsers live in `root` and report to `fake`.
  std::unique_ptr<BrowserRegistry> registry = std::make_unique<BrowserRegistry>(
      root.path() / "cef", testing::fake_launcher(fake), [this] { return now.load(); });
};

TEST(BrowserProfile, FolderNamesAreTheThreadIdInHex) {
  BrowserRegistry registry("/data/cef");
  // Each byte of the id becomes two hex digits: "ab" is 61 62. An id such as "/.." becomes
  // "2f2e2e", a plain name that cannot lead out of the root folder.
  const std::pair<const char*, const char*> cases[] = {{"ab", "/data/cef/browser-6162"},
                                                       {"", "/data/cef/browser-"},
                                                       {"/..", "/data/cef/browser-2f2e2e"}};
  for (auto [thread, folder] : cases)
    EXPECT_EQ(browser_profile_dir(registry, thread), std::filesystem::path(folder)) << thread;
  // An empty root gives no folder at all. This is the state behind the kProfileUnavailable error
  // in a later test.
  EXPECT_FALSE(browser_profile_dir(BrowserRegistry(""), "ab").has_value());
}

TEST_F(RegistryFixture, CreationPreparesTheBrowserOnlyWhenAsked) {
  // "No browser" is a success that holds a null pointer, not an error, so callers have to check
  // both.
  auto none = open_thread_browser(*registry, "t1", false);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(fake->launches, 0);

  auto made = open_thread_browser(*registry, "t1", true);
  ASSERT_TRUE(made.has_value()) << made.error();
  auto session = *made;
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->main_tab(), "1");
  EXPECT_EQ(session->active_tab(), "1");
  // The time of last use is stamped from the fixture's clock, from which the reaper later measures
  // idleness.
  EXPECT_EQ(session->hold()->last_use, 1'000'000);
  // The name is a fixed prefix and 32 further characters.
  EXPECT_EQ(session->binding_name().size(), std::string("__pelko_native_focus_").size() + 32);
  // The order matters to the tests that look at messages by index: sent[1] is the binding and
  // sent[4] the input block. The browser tool tests also skip exactly these five messages.
  EXPECT_EQ(fake->methods(),
            (std::vector<std::string>{"Runtime.enable", "Runtime.addBinding",
                                      "Page.addScriptToEvaluateOnNewDocument", "Runtime.evaluate",
                                      "Input.setIgnoreInputEvents"}));
  EXPECT_EQ(fake->sent[1].params, (Json{{"name", session->binding_name()}}));
  EXPECT_EQ(fake->sent[4].params, (Json{{"ignore", true}}));
  // Later tabs get the same set-up and the ignored input.
  ASSERT_EQ(fake->defaults.size(), 4u);
  EXPECT_EQ(fake->defaults[3].first, "Input.setIgnoreInputEvents");
  EXPECT_EQ(mode_of(*browser_profile_dir(*registry, "t1")), 0700u);
  EXPECT_EQ(mode_of(session->screenshots()), 0700u);

  // A second open finds the same browser.
  auto again = open_thread_browser(*registry, "t1", true);
  ASSERT_TRUE(again.has_value());
  // The pointers are compared, so this is the same session and not a second one for the same
  // profile.
  EXPECT_EQ(*again, session);
  EXPECT_EQ(fake->launches, 1);
}

TEST_F(RegistryFixture, TwoOpensAtOnceMakeOneBrowser) {
  // The test's own thread holds this mutex, which keeps the first creation stuck inside its first
  // message for as long as the test likes.
  std::mutex gate;
  gate.lock();
  fake->answer = [&](const testing::SentCommand& c) -> std::expected<Json, std::string> {
    if (c.method == "Runtime.enable") {
      std::lock_guard wait(gate);
    }
    return Json::object();
  };
  SessionPtr first, second;
  // Once a message has been recorded, this thread is known to be in the middle of the creation.
  // The second open then starts while the first is unfinished.
  std::thread a([&] { first = *open_thread_browser(*registry, "t1", true); });
  while (fake->methods().empty()) std::this_thread::yield();
  std::thread b([&] { second = *open_thread_browser(*registry, "t1", true); });
  // The registry is not held while a browser starts: other threads' browsers go on.
  auto other = open_thread_browser(*registry, "t2", false);
  // This open runs while the gate is still closed. If the registry were locked during a creation,
  // the test would hang here and never reach the unlock.
  ASSERT_TRUE(other.has_value());
  gate.unlock();
  a.join();
  b.join();
  // Both threads must have come away with the one browser, whichever of them found it finished.
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(fake->launches, 1);
}

TEST_F(RegistryFixture, ACreationThatFailsClosesTheBrowserItStarted) {
  // The second set-up message fails, at a point where the browser is already running and has to be
  // closed again. The failed browser must not stay listed either.
  fake->answer = [](const testing::SentCommand& c) -> std::expected<Json, std::string> {
    if (c.method == "Runtime.addBinding") return std::unexpected(std::string("no binding"));
    return Json::object();
  };
  auto made = open_thread_browser(*registry, "t1", true);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "no binding");
  EXPECT_EQ(fake->closes, 1);
  EXPECT_TRUE(browser_threads(*registry).empty());
  // Without a launcher (no Chromium), the sentence.
  BrowserRegistry bare(root.path() / "other");
  auto refused = open_thread_browser(bare, "t1", true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kBrowserNotInitialized);
  // This registry has a launcher, so the empty root alone can be the cause of the error.
  BrowserRegistry rootless("", testing::fake_launcher(fake));
  EXPECT_EQ(open_thread_browser(rootless, "t1", true).error(), kProfileUnavailable);
}

TEST_F(RegistryFixture, ABrowserInUseClosesWhenItsLastHolderLetsGo) {
  // The test keeps this pointer, which is what makes the browser busy below.
  auto session = *open_thread_browser(*registry, "t1", true);
  // Deleting the thread now is refused and changes nothing.
  auto busy = forget_thread_browser(*registry, "t1");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), kBrowserBusy);
  EXPECT_EQ(*open_thread_browser(*registry, "t1", false), session);

  // Removal takes the browser out of the registry at once, so a second removal finds nothing. The
  // browser itself runs on and still takes commands while `session` is held.
  EXPECT_TRUE(remove_thread_browser(*registry, "t1"));
  EXPECT_FALSE(remove_thread_browser(*registry, "t1"));
  EXPECT_EQ(fake->closes, 0);
  EXPECT_TRUE(send_devtools_command(*session, "Page.reload", Json::object()).has_value());
  // The path is copied out first, as the session is gone after the next line.
  auto shots = session->screenshots();
  // The last reference closes the browser and deletes its screenshots folder.
  session.reset();
  EXPECT_EQ(fake->closes, 1);
  EXPECT_FALSE(std::filesystem::exists(shots));
}

TEST_F(RegistryFixture, ForgettingMarksTheProfileForRemoval) {
  ASSERT_TRUE(open_thread_browser(*registry, "t1", true).has_value());
  ASSERT_TRUE(forget_thread_browser(*registry, "t1").has_value());
  EXPECT_EQ(fake->closes, 1);
  // Forgetting leaves the profile folder in place and puts a ".forget" file in it.
  EXPECT_TRUE(std::filesystem::exists(*browser_profile_dir(*registry, "t1") / ".forget"));
  // A profile left by an earlier run is marked too; a thread without one has nothing to do.
  std::filesystem::create_directories(*browser_profile_dir(*registry, "old"));
  ASSERT_TRUE(forget_thread_browser(*registry, "old").has_value());
  EXPECT_TRUE(std::filesystem::exists(*browser_profile_dir(*registry, "old") / ".forget"));
  ASSERT_TRUE(forget_thread_browser(*registry, "never").has_value());
  // A thread that never had a profile must not get a folder just to hold the marker.
  EXPECT_FALSE(std::filesystem::exists(*browser_profile_dir(*registry, "never")));
}

TEST_F(RegistryFixture, TheReaperClosesOnlyIdleSingleTabBrowsers) {
  auto session = *open_thread_browser(*registry, "t1", true);
  session.reset();
  struct Case {
    std::int64_t idle;
    int tabs;
    bool mounted;
    bool held;
    bool reaped;
  };
  // Each of the first four rows has one reason to be kept: not idle long enough, a second tab,
  // mounted, or held. The last row has none and sits exactly on the limit, so reaching the limit
  // is enough to be closed. It must stay last, because it ends the browser the others share.
  const Case cases[] = {
      {kIdleLimitMillis - 1000, 1, false, false, false}, {kIdleLimitMillis, 2, false, false, false},
      {kIdleLimitMillis, 1, true, false, false},         {kIdleLimitMillis, 1, false, true, false},
      {kIdleLimitMillis, 1, false, false, true},
  };
  for (const auto& c : cases) {
    auto s = *open_thread_browser(*registry, "t1", true);
    {
      std::lock_guard lock(fake->mutex);
      // Takes away the second tab a former row may have added, so each row starts from one tab.
      fake->tabs.resize(1);
      if (c.tabs == 2) fake->tabs.push_back({"2", "https://example.test/", true});
    }
    // The clock is set from the browser's own last use, so the idle time is exact whatever earlier
    // rows did to the clock.
    now = s->hold()->last_use + c.idle;
    s->set_mounted(c.mounted);
    std::optional<BrowserSession::Held> held;
    // The hold stays taken during the round. The reaper has to pass over such a browser and not
    // wait for it, or this thread would block itself.
    if (c.held) held.emplace(s->hold());
    // The test's own reference goes first, so that it is not what keeps the browser.
    s.reset();
    EXPECT_EQ(reap_idle_browsers(*registry), c.reaped ? 1u : 0u) << c.idle << " " << c.tabs;
    EXPECT_EQ(browser_threads(*registry).empty(), c.reaped);
    // Let go before hold() is called again below.
    held.reset();
    now = now + 1;
    // Undoes the row's traces, the mounted flag and the old last use, so that the next row is kept
    // or closed for its own reason.
    if (!c.reaped) {
      auto kept = *open_thread_browser(*registry, "t1", false);
      kept->set_mounted(false);
      kept->hold()->last_use = now;
    }
  }
}

TEST_F(RegistryFixture, TheReaperThreadRunsRoundsUntilTheRegistryGoes) {
  ASSERT_TRUE(open_thread_browser(*registry, "t1", true).has_value());
  registry->start_reaper(std::chrono::milliseconds(20));
  // Rounds go by and keep the browser that is not idle.
  EXPECT_TRUE(pelko::testing::holds_for(std::chrono::milliseconds(100),
                                        [&] { return browser_threads(*registry).size() == 1; }));
  // Moves the clock by the whole limit in one step; the next round then finds the browser idle.
  now = now + kIdleLimitMillis;
  // The result can be dropped, because the check after it fails if the wait ran out.
  pelko::testing::wait_for(std::chrono::seconds(10),
                           [&] { return browser_threads(*registry).empty(); });
  EXPECT_TRUE(browser_threads(*registry).empty());
  EXPECT_EQ(fake->closes, 1);
  // The reaper's thread is still running here, so this covers its stop as well, while the clock
  // and the fake still exist.
  registry.reset();
}

TEST_F(RegistryFixture, DroppingTheRegistryClosesEveryBrowser) {
  ASSERT_TRUE(open_thread_browser(*registry, "t1", true).has_value());
  ASSERT_TRUE(open_thread_browser(*registry, "t2", true).has_value());
  registry.reset();
  EXPECT_EQ(fake->closes, 2);
}

TEST(BrowsableUrls, OnlyWebPagesOutsideTheShellsHosts) {
  // The scheme is matched in either case, but "about:blank" must match whole, so a fragment spoils
  // it. A dot after the host does not get "ipc.localhost." past the shell's own hosts, while the
  // loopback address is an ordinary page.
  const std::pair<const char*, bool> cases[] = {
      {"about:blank", true},
      {"about:blank#x", false},
      {"http://127.0.0.1:8080/a", true},
      {"HTTPS://example.test/", true},
      {"ws://example.test/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://ipc.localhost./x", false},
      {"http://asset.localhost/", false},
  };
  for (auto [url, browsable] : cases) EXPECT_EQ(is_browsable_url(url), browsable) << url;
}

TEST(TabTitles, AreTheHostAlone) {
  // User name, port, path, query and fragment are dropped and the host is put in lower case. An
  // IPv6 host keeps its brackets. Addresses without a host get "New tab".
  const std::pair<const char*, const char*> cases[] = {
      {"about:blank", "New tab"},
      {"https://user@Example.test:8443/path?q#f", "example.test"},
      {"http://[::1]:80/", "[::1]"},
      {"", "New tab"},
  };
  for (auto [url, title] : cases) EXPECT_EQ(tab_title(url), title) << url;
}

}  // namespace
}  // namespace pelko::browser
