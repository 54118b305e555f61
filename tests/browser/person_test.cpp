/*
 * Checks what the person can do with a thread's browser: take it over and give it back, choose a
 * tab, open a page, walk the history, and watch its state. The fixture runs a real registry on the
 * fake engine with a clock the test moves by hand. Most tests script the engine's answers, note
 * how many commands were sent, act, and look at what came after. Watch loops run in the
 * background, so their effects are waited for, while the other calls are checked as soon as they
 * return.
 */
#include "browser/person.h"

#include <gtest/gtest.h>

#include <thread>

#include "browser/browser_tools.h"
#include "browser/devtools.h"
#include "browser/fake_engine.h"
#include "browser/watch.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelko::browser {
namespace {

using testing::FakeBrowser;
using testing::SentCommand;
using TempDir = pelko::testing::TempFolder;
using Json = nlohmann::json;
using Answer = std::expected<Json, std::string>;

struct PersonFixture : ::testing::Test {
  TempDir root;
  std::shared_ptr<FakeBrowser> fake = std::make_shared<FakeBrowser>();
  // Atomic, because the registry's clock function can be called from a watch loop while the test
  // moves the time.
  std::atomic<std::int64_t> now{1'000};
  // A shared pointer, as start_browser_watch takes one. It is declared after `now`, which its
  // clock function reads through `this`, and so is destroyed before it.
  BrowserRegistryPtr registry = std::make_shared<BrowserRegistry>(
      root.path() / "cef", testing::fake_launcher(fake), [this] { return now.load(); });

  SessionPtr open() {
    auto made = open_thread_browser(*registry, "t1", true);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }
  void answer(std::function<Answer(const SentCommand&)> fn) {
    // The engine copies the answer under the same mutex, so it can be replaced while a watch loop
    // is running.
    std::lock_guard lock(fake->mutex);
    fake->answer = std::move(fn);
  }
  std::vector<SentCommand> sent_after(std::size_t from) {
    std::lock_guard lock(fake->mutex);
    // `from` must not exceed the number of commands sent. Counts from sent_count() are fine, since
    // the list does not shrink.
    return {fake->sent.begin() + static_cast<std::ptrdiff_t>(from), fake->sent.end()};
  }
  std::size_t sent_count() {
    std::lock_guard lock(fake->mutex);
    return fake->sent.size();
  }
  Json ignore_default() {
    std::lock_guard lock(fake->mutex);
    // Defaults are appended, so the last match is the newest. It stays null when none was set.
    Json last;
    for (const auto& [method, params] : fake->defaults)
      if (method == "Input.setIgnoreInputEvents") last = params;
    return last;
  }
};

TEST_F(PersonFixture, TakingOverSwitchesInputInEveryTabAndStampsTheUse) {
  auto missing = take_over_browser(*registry, "t1", true);
  ASSERT_TRUE(missing);
  // No browser is reported as success with false, and asking does not launch one.
  EXPECT_FALSE(*missing);
  EXPECT_EQ(fake->launches, 0);

  auto session = open();
  // Each state is asked for twice, because a repeated request sends its command again and stamps
  // the use again.
  for (bool on : {true, true, false, false}) {
    now += 10;
    std::size_t before = sent_count();
    auto taken = take_over_browser(*registry, "t1", on);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_TRUE(*taken);
    auto sent = sent_after(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "Input.setIgnoreInputEvents");
    // The flag is the reverse of `on`: taken over means that the page stops ignoring input.
    EXPECT_EQ(sent[0].params, (Json{{"ignore", !on}}));
    // Tabs that open later get the same.
    EXPECT_EQ(ignore_default(), (Json{{"ignore", !on}}));
    EXPECT_EQ(session->taken(), on);
    EXPECT_EQ(session->hold()->last_use, now.load());
  }

  answer([](const SentCommand&) -> Answer { return std::unexpected(std::string("refused")); });
  auto failed = take_over_browser(*registry, "t1", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused");
  // A refused command changes nothing else: the browser stays with the agent, and the default for
  // later tabs is still the one from the last successful call, which ignores input.
  EXPECT_FALSE(session->taken());
  EXPECT_EQ(ignore_default(), (Json{{"ignore", true}}));
}

TEST_F(PersonFixture, ChoosingATabNeedsTheBrowserTakenOverAndAnOpenTab) {
  auto closed = choose_browser_tab(*registry, "t1", "1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), kBrowserGone);

  auto session = open();
  std::size_t before = sent_count();
  auto agent_has_it = choose_browser_tab(*registry, "t1", "1");
  ASSERT_FALSE(agent_has_it);
  EXPECT_EQ(agent_has_it.error(), kTakeOverFirst);
  // The refusal comes before anything is sent to the engine.
  EXPECT_EQ(sent_count(), before);

  ASSERT_TRUE(take_over_browser(*registry, "t1", true));
  {
    std::lock_guard lock(fake->mutex);
    fake->tabs.push_back({"2", "https://login.example/", true});
  }
  ASSERT_TRUE(choose_browser_tab(*registry, "t1", "2"));
  EXPECT_EQ(session->active_tab(), "2");
  // The last two commands, in this order: the tab is brought to the front and then gets its input
  // switched on.
  auto sent = sent_after(sent_count() - 2);
  EXPECT_EQ(sent[0].method, "Page.bringToFront");
  EXPECT_EQ(sent[1].params, (Json{{"ignore", false}}));  // the person has the new tab too

  auto gone = choose_browser_tab(*registry, "t1", "7");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kTabNotOpen);
  // An unknown tab leaves the earlier choice in place.
  EXPECT_EQ(session->active_tab(), "2");
}

TEST_F(PersonFixture, OpeningAPageTakesTheBrowserOverBeforeNavigating) {
  // Three are refused for their scheme. The last one is https and is refused for its host, even
  // when written with a trailing dot.
  for (const char* refused :
       {"ftp://example.com/", "file:///etc/passwd", "javascript:1", "https://ipc.localhost./x"}) {
    auto opened = open_page_as_person(*registry, "t1", refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error(), kOnlyWebAddresses) << refused;
  }
  // Addresses are checked before the browser is opened, so a bad one costs no launch.
  EXPECT_EQ(fake->launches, 0);

  // The answer below captures this by reference, so a later assignment changes the reply without a
  // new script.
  std::string error_text;
  answer([&](const SentCommand& c) -> Answer {
    if (c.method == "Page.navigate") return Json{{"frameId", "f"}, {"errorText", error_text}};
    return Json::object();
  });
  ASSERT_TRUE(open_page_as_person(*registry, "t1", "https://example.com/"));  // "" is success
  auto session = open();
  EXPECT_TRUE(session->taken());
  auto methods = fake->methods();
  ASSERT_GE(methods.size(), 2u);
  // Input is switched on before the navigation starts, so the person can already act on the page
  // while it loads.
  EXPECT_EQ(methods[methods.size() - 2], "Input.setIgnoreInputEvents");
  EXPECT_EQ(methods.back(), "Page.navigate");

  ASSERT_TRUE(take_over_browser(*registry, "t1", false));
  error_text = "net::ERR_NAME_NOT_RESOLVED";
  auto failed = open_page_as_person(*registry, "t1", "http://nowhere.invalid/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "net::ERR_NAME_NOT_RESOLVED");
  EXPECT_TRUE(session->taken());  // a failed navigation leaves it with the person
  // The open() above and the second page both used the browser launched by the first.
  EXPECT_EQ(fake->launches, 1);
}

TEST_F(PersonFixture, NavigationWalksTheHistoryOnlyWhileTakenOver) {
  auto closed = navigate_as_person(*registry, "t1", "reload");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), kBrowserGone);

  open();
  // "Reload" is not a known direction, yet it gets the same error as "reload" here, so the
  // take-over is checked before the name.
  for (const char* to : {"reload", "Reload"}) {
    auto not_taken = navigate_as_person(*registry, "t1", to);
    ASSERT_FALSE(not_taken);
    EXPECT_EQ(not_taken.error(), kTakeOverFirst) << to;
  }
  ASSERT_TRUE(take_over_browser(*registry, "t1", true));

  Json history;
  answer([&](const SentCommand& c) -> Answer {
    if (c.method == "Page.getNavigationHistory") return history;
    return Json::object();
  });
  // The current entry is the middle one, id 12, so back leads to 11 and forward to 13.
  const Json three = {{"currentIndex", 1}, {"entries", {{{"id", 11}}, {{"id", 12}}, {{"id", 13}}}}};
  struct Case {
    Json history;
    const char* to;
    std::optional<Json> entry;  // the entry gone to, or none when refused
    const char* error;
  };
  // Index 0 has nothing before it and index 2 of three has nothing after it; an empty history
  // counts as having no page before. The index given as the text "1" is read as 0, so forward goes
  // to the second entry, and that entry has no id, so null is sent.
  const Case cases[] = {
      {three, "back", Json(11), nullptr},
      {three, "forward", Json(13), nullptr},
      {{{"currentIndex", 0}, {"entries", {{{"id", 11}}}}}, "back", std::nullopt, kNoPageBefore},
      {{{"currentIndex", 2}, {"entries", three["entries"]}}, "forward", std::nullopt, kNoPageAfter},
      {Json::object(), "back", std::nullopt, kNoPageBefore},
      {{{"currentIndex", "1"}, {"entries", {{{"x", 1}}, {{"x", 2}}}}},
       "forward",
       Json(nullptr),
       nullptr},
      {three, "Reload", std::nullopt, kUnknownNavigation},
  };
  for (const auto& c : cases) {
    // The scripted answer reads this variable by reference, so it must be set before the call.
    history = c.history;
    now += 5;
    std::size_t before = sent_count();
    auto went = navigate_as_person(*registry, "t1", c.to);
    auto sent = sent_after(before);
    if (c.error) {
      ASSERT_FALSE(went) << c.to << " " << c.history.dump();
      EXPECT_EQ(went.error(), c.error);
      continue;
    }
    ASSERT_TRUE(went) << went.error();
    // One command reads the history and the second goes to the entry found in it.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "Page.navigateToHistoryEntry");
    EXPECT_EQ(sent[1].params, (Json{{"entryId", *c.entry}})) << c.to << " " << c.history.dump();
  }
  std::size_t before = sent_count();
  ASSERT_TRUE(navigate_as_person(*registry, "t1", "reload"));
  // A reload needs no history, so it is the first command sent.
  EXPECT_EQ(sent_after(before)[0].method, "Page.reload");
}

// Collects a watch loop's messages.
struct Inbox {
  std::mutex mutex;
  std::vector<Json> messages;
  bool refuse = false;
  WatchSend sender() {
    // The returned function keeps a plain pointer to this inbox, so the inbox must outlive the
    // loop. Tests wait for the id to leave the registry before they end.
    return [this](const Json& m) {
      std::lock_guard lock(mutex);
      // Returning false tells the loop that its receiver has gone, and the message is not kept.
      if (refuse) return false;
      messages.push_back(m);
      return true;
    };
  }
  std::vector<Json> all() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::size_t size() { return all().size(); }
};

template <typename F>
bool eventually(F done) {
  return pelko::testing::wait_for(std::chrono::seconds(10), done);
}

// Whether `still` holds for a while: checks that nothing more comes.
template <typename F>
bool stays(F still) {
  // This is 15 steps of kStep, enough for a loop that still runs to send something.
  return pelko::testing::holds_for(std::chrono::milliseconds(150), still);
}

bool has_subscription(BrowserRegistry& registry, const std::string& id) {
  return registry.watches().lock()->contains(id);
}

// Short, so that a loop goes round many times within a test.
constexpr std::chrono::milliseconds kStep{10};

TEST_F(PersonFixture, WatchingAThreadWithoutABrowserSaysClosedOnceAndFreesTheId) {
  Inbox inbox;
  start_browser_watch(registry, "t1", "s", inbox.sender(), kStep);
  // The freed id and the message are waited for separately, so the test does not depend on which
  // comes first.
  ASSERT_TRUE(eventually([&] { return !has_subscription(*registry, "s"); }));
  ASSERT_TRUE(eventually([&] { return inbox.size() >= 1; }));
  EXPECT_TRUE(stays([&] { return inbox.size() == 1; }));
  EXPECT_EQ(inbox.all(), (std::vector<Json>{{{"kind", "closed"}}}));
  EXPECT_EQ(fake->launches, 0);
}

TEST_F(PersonFixture, AWatchSendsTheStateUntilTheBrowserCloses) {
  auto session = open();
  Inbox inbox;
  start_browser_watch(registry, "t1", "s", inbox.sender(), kStep);
  ASSERT_TRUE(eventually([&] { return inbox.size() >= 1; }));
  // The whole message is compared, so a field added or renamed has to be changed here too. A blank
  // page is given the title "New tab".
  EXPECT_EQ(inbox.all()[0], (Json{{"kind", "state"},
                                  {"native", true},
                                  {"tabs",
                                   {{{"id", "1"},
                                     {"targetId", "1"},
                                     {"type", "page"},
                                     {"url", "about:blank"},
                                     {"title", "New tab"},
                                     {"popup", false}}}},
                                  {"taken", false},
                                  {"target", "1"}}));
  EXPECT_EQ(inbox.all()[0].dump().find("{\"kind\""), 0u);  // keys in ascending order

  ASSERT_TRUE(take_over_browser(*registry, "t1", true));
  std::size_t seen = inbox.size();
  // Waits for two more messages, because the first could have been put together before the browser
  // was taken over. The second cannot.
  ASSERT_TRUE(eventually([&] { return inbox.size() > seen + 1; }));
  EXPECT_EQ(inbox.all().back()["taken"], true);

  // The test's own reference has to go first, or it would keep the browser open after the removal
  // and no close would be counted.
  session.reset();
  ASSERT_TRUE(remove_thread_browser(*registry, "t1"));
  ASSERT_TRUE(eventually([&] { return !has_subscription(*registry, "s"); }));
  EXPECT_EQ(inbox.all().back(), (Json{{"kind", "closed"}}));
  EXPECT_EQ(fake->closes, 1);  // the watch did not keep the browser open
}

TEST_F(PersonFixture, AGoneFrontTabGivesTheFrontBackToTheMainTab) {
  auto session = open();
  {
    std::lock_guard lock(fake->mutex);
    fake->tabs.push_back({"2", "https://login.example/", true});
  }
  // Set directly on the session, so the test needs neither a take-over nor a command to the
  // engine.
  session->set_active_tab("2");
  Inbox inbox;
  start_browser_watch(registry, "t1", "s", inbox.sender(), kStep);
  ASSERT_TRUE(eventually([&] { return inbox.size() >= 1; }));
  EXPECT_EQ(inbox.all()[0]["target"], "2");
  {
    std::lock_guard lock(fake->mutex);
    fake->tabs.pop_back();  // the popup closed
  }
  ASSERT_TRUE(eventually([&] { return inbox.all().back()["target"] == "1"; }));
  // The loop changes the session itself, not just the target in its message.
  EXPECT_EQ(session->active_tab(), "1");

  // The reset only replaces the tab the loop saw.
  EXPECT_FALSE(session->reset_active_tab("2", "1"));
  session->set_active_tab("3");
  EXPECT_TRUE(session->reset_active_tab("3", "1"));
  stop_browser_watch(*registry, "s");
  // The inbox is local, so the loop has to be finished before the test returns.
  ASSERT_TRUE(eventually([&] { return !has_subscription(*registry, "s"); }));
}

TEST_F(PersonFixture, AWatchUnderAReusedIdReplacesTheOldLoop) {
  open();
  Inbox first, second, other;
  start_browser_watch(registry, "t1", "s", first.sender(), kStep);
  start_browser_watch(registry, "t1", "o", other.sender(), kStep);
  ASSERT_TRUE(eventually([&] { return first.size() >= 1 && other.size() >= 1; }));
  start_browser_watch(registry, "t1", "s", second.sender(), kStep);
  // Waits for the new loop to be running before the old one's messages are counted.
  ASSERT_TRUE(eventually([&] { return second.size() >= 2; }));
  std::size_t old_count = first.size();
  EXPECT_TRUE(stays([&] { return first.size() == old_count; }));  // the old loop stopped
  EXPECT_TRUE(has_subscription(*registry, "s"));                  // and left the new entry alone

  stop_browser_watch(*registry, "s");
  ASSERT_TRUE(eventually([&] { return !has_subscription(*registry, "s"); }));
  std::size_t stopped_at = second.size();
  std::size_t other_at = other.size();
  EXPECT_TRUE(stays([&] { return second.size() == stopped_at; }));
  EXPECT_TRUE(eventually([&] { return other.size() > other_at; }));  // the other watcher runs on

  other.refuse = true;  // the page went away
  // A single refused send ends the loop and frees its id, with no call to stop_browser_watch.
  ASSERT_TRUE(eventually([&] { return !has_subscription(*registry, "o"); }));
  // Stopping an id that nobody uses does nothing.
  stop_browser_watch(*registry, "unknown");
}

}  // namespace
}  // namespace pelko::browser
