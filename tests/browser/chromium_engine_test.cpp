/*
 * Drives a real Chromium through the BrowserEngine interface and checks tab ids, command replies,
 * popups, shutdown and blocked downloads. The browser tests launch on a temporary profile through
 * start_chromium and skip themselves when it returns null. Page state is read back with evaluate,
 * which runs an expression in the tab with the given id. Closing is final for an engine: commands
 * sent afterwards fail, so close comes last or just before checks of that state. The last two
 * tests start no browser.
 */
#include "browser/chromium_engine.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/cloud_env.h"

#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelko::browser {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

using TempDir = pelko::testing::TempFolder;

// Null means either that no Chromium was found or that the launch failed. The second case records
// a test failure first, and the caller's GTEST_SKIP does not erase it, so a broken launch still
// shows as a failed test.
std::unique_ptr<BrowserEngine> start_chromium(const std::filesystem::path& profile) {
  auto program = find_chromium();
  if (!program) return nullptr;
  auto engine = launch_chromium(ChromiumOptions{*program}, profile);
  EXPECT_TRUE(engine.has_value()) << engine.error();
  return engine ? std::move(*engine) : nullptr;
}

// With returnByValue the reply nests the plain value, so "6 * 7" comes back as {"result":
// {"value": 42, ...}} and gives 42. A failed command records a failure and gives null, as does a
// reply without a value. userGesture makes the expression count as a user action, which
// window.open needs to get past popup blocking.
Json evaluate(BrowserEngine& engine, std::string_view tab, std::string expression) {
  auto answer = engine.command(
      tab, "Runtime.evaluate",
      {{"expression", expression}, {"returnByValue", true}, {"userGesture", true}}, 10s);
  EXPECT_TRUE(answer.has_value()) << answer.error();
  return answer ? json_member_or(json_member_or(*answer, "result", Json::object()), "value", Json())
                : Json();
}

TEST(ChromiumEngine, StartsWithOneTabAndRunsCommandsOnIt) {
  TempDir profile;
  auto engine = start_chromium(profile.path());
  if (!engine) GTEST_SKIP() << "no chromium here";
  auto tabs = engine->tabs();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].id, "1");
  EXPECT_FALSE(tabs[0].popup);
  EXPECT_EQ(evaluate(*engine, "1", "6 * 7"), 42);

  // A protocol error comes back as its own message; an unknown tab is refused.
  auto bad = engine->command("1", "No.suchMethod", Json::object(), 10s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "'No.suchMethod' wasn't found");
  auto gone = engine->command("9", "Runtime.evaluate", {{"expression", "1"}}, 10s);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), kTabUnavailable);
  // The profile is the one given.
  EXPECT_TRUE(std::filesystem::exists(profile.path() / "Default"));
}

TEST(ChromiumEngine, APopupBecomesASecondTabThatGetsTheTabDefaults) {
  TempDir profile;
  auto engine = start_chromium(profile.path());
  if (!engine) GTEST_SKIP() << "no chromium here";
  // Set while tab 1 is already attached and before the popup exists, so only the popup can show
  // its effect.
  engine->set_tab_default("Runtime.addBinding", {{"name", "pelkoMark"}});
  // The trailing "; 1" makes the result a plain number. Otherwise the expression's value would be
  // the Window object, which returnByValue would have to serialise.
  evaluate(*engine, "1", "window.open('about:blank#popup', '_blank', 'popup'); 1");
  pelko::testing::wait_for(20s, [&] { return engine->tabs().size() >= 2; });
  auto tabs = engine->tabs();
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[1].id, "2");
  EXPECT_TRUE(tabs[1].popup);
  // The default was sent on attaching; commands to the new tab run in the popup.
  Json marked;
  // The tab can be listed before its binding is in place, so the type is polled. The last answer
  // stays in marked for the check below.
  pelko::testing::wait_for(20s, [&] {
    marked = evaluate(*engine, "2", "typeof window.pelkoMark");
    return marked == "function";
  });
  EXPECT_EQ(marked, "function");
  EXPECT_EQ(evaluate(*engine, "1", "typeof window.pelkoMark"), "undefined");
}

TEST(ChromiumEngine, ClosingEndsTheProcessAndLaterCommandsFail) {
  TempDir profile;
  auto engine = start_chromium(profile.path());
  if (!engine) GTEST_SKIP() << "no chromium here";
  EXPECT_TRUE(engine->running());
  // A command waiting when the browser closes fails with the closing text.
  std::thread waiting([&] {
    // The promise never settles and awaitPromise waits for it, so this command can end only
    // through the close or its timeout. The flag is set first, as the signal that the page has
    // begun running it.
    auto answer =
        engine->command("1", "Runtime.evaluate",
                        {{"expression", "window.pelkoWaiting = true; new Promise(() => {})"},
                         {"awaitPromise", true}},
                        20s);
    // A fatal assertion in a lambda returns from the lambda only, so the thread still ends
    // normally and can be joined.
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kBrowserClosedWhileWaiting);
  });
  // Closed once the page runs that command, so it is surely waiting.
  EXPECT_TRUE(pelko::testing::wait_for(
      20s, [&] { return evaluate(*engine, "1", "window.pelkoWaiting === true") == true; }));
  // Closing has to come before the join: the other order would sit out the whole 20 s timeout and
  // get no closing text.
  engine->close();
  waiting.join();
  EXPECT_FALSE(engine->running());
  auto later = engine->command("1", "Runtime.evaluate", {{"expression", "1"}}, 1s);
  ASSERT_FALSE(later.has_value());
  // A command sent after the close gets a different error from one that was already waiting.
  EXPECT_EQ(later.error(), kBrowserClosed);
  EXPECT_TRUE(engine->tabs().empty());
}

TEST(ChromiumEngine, APageThatStartsADownloadSavesNothing) {
  TempDir root;
  const std::filesystem::path home = root.path() / "home";
  std::filesystem::create_directories(home / "Downloads");
  // The home variables are set before the launch because a process receives its environment when
  // it starts.
  pelko::testing::ScopedEnv own_home("HOME", home.string());
  pelko::testing::ScopedEnv own_config("XDG_CONFIG_HOME", (home / ".config").string());
  // Atomic because the handler counts on a server thread while the test reads.
  std::atomic<int> fetched = 0;
  httplib::Server site;
  site.Get("/report.csv", [&](const httplib::Request&, httplib::Response& res) {
    ++fetched;
    res.set_header("Content-Disposition", "attachment; filename=\"report.csv\"");
    res.set_content(std::string(200000, 'r'), "text/csv");
  });
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { site.listen_after_bind(); });
  // Declared after the server and the thread, so it is destroyed before them on each way out, the
  // skip below included. It stops the server first, since listen_after_bind returns only then, and
  // joins because destroying a joinable std::thread ends the program.
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      t.join();
    }
  } stop{site, serving};

  auto engine = start_chromium(root.path() / "profile");
  if (!engine) GTEST_SKIP() << "no chromium here";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/report.csv";
  (void)engine->command("1", "Page.navigate", {{"url", url}}, 10s);
  // The navigation's answer is ignored, since a navigation that turns into a download may be
  // reported as an error. The request counter shows instead that the page asked for the file.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fetched == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GT(fetched, 0) << "the page never asked for the file";
  // Nothing arrives anywhere under the home folder, nor in the profile, while the browser would
  // have saved the file (a saved download shows within a moment).
  auto saved = [&] {
    // Errors go to ec instead of being thrown, because the browser may remove files during the
    // walk. A folder that cannot be opened gives the end iterator and so adds no names.
    std::vector<std::string> files;
    for (const auto& folder : {home, root.path() / "profile"}) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The prefix also catches a renamed copy such as "report (1).csv", and .crdownload is the
        // suffix Chromium gives to unfinished downloads.
        if (name.starts_with("report") || name.ends_with(".crdownload")) files.push_back(name);
      }
    }
    return files;
  };
  // A saved file ends this loop at once, while the passing case has to watch for the full 3 s.
  deadline = std::chrono::steady_clock::now() + 3s;
  while (saved().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(saved(), std::vector<std::string>{});
  engine->close();
}

TEST(ChromiumEngine, WithoutChromiumTheLaunchGivesTheSentence) {
  EXPECT_FALSE(find_chromium("/nonexistent/chromium").has_value());
  auto launch = chromium_launcher(std::nullopt);
  TempDir profile;
  auto engine = launch(profile.path());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), kBrowserNotInitialized);
}

TEST(MessageIds, RiseAndAreNeverShared) {
  auto a = take_message_id();
  auto b = take_message_id();
  ASSERT_TRUE(a && b);
  EXPECT_GT(*b, *a);
}

}  // namespace
}  // namespace pelko::browser
