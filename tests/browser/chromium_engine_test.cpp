#include "browser/chromium_engine.h"

#include "browser/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/wait.h"

namespace pelko::browser {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

using testing::TempDir;

std::unique_ptr<BrowserEngine> start_chromium(const std::filesystem::path& profile) {
  auto program = find_chromium();
  if (!program) return nullptr;
  auto engine = launch_chromium(ChromiumOptions{*program}, profile);
  EXPECT_TRUE(engine.has_value()) << engine.error();
  return engine ? std::move(*engine) : nullptr;
}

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
  engine->set_tab_default("Runtime.addBinding", {{"name", "pelkoMark"}});
  evaluate(*engine, "1", "window.open('about:blank#popup', '_blank', 'popup'); 1");
  pelko::testing::wait_for(20s, [&] { return engine->tabs().size() >= 2; });
  auto tabs = engine->tabs();
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[1].id, "2");
  EXPECT_TRUE(tabs[1].popup);
  // The default was sent on attaching; commands to the new tab run in the popup.
  Json marked;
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
    auto answer =
        engine->command("1", "Runtime.evaluate",
                        {{"expression", "window.pelkoWaiting = true; new Promise(() => {})"},
                         {"awaitPromise", true}},
                        20s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kBrowserClosedWhileWaiting);
  });
  // Closed once the page runs that command, so it is surely waiting.
  EXPECT_TRUE(pelko::testing::wait_for(
      20s, [&] { return evaluate(*engine, "1", "window.pelkoWaiting === true") == true; }));
  engine->close();
  waiting.join();
  EXPECT_FALSE(engine->running());
  auto later = engine->command("1", "Runtime.evaluate", {{"expression", "1"}}, 1s);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), kBrowserClosed);
  EXPECT_TRUE(engine->tabs().empty());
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
