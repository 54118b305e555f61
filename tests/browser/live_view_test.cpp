/*
 * Checks how a thread's browser is shown inside the app's windows: the bounds, labels and instance
 * ids first, then mounting, focus, the screencast and the person's input. The fixture puts a real
 * BrowserRegistry on top of two fakes, the engine and the child views. A test opens a browser,
 * mounts it or takes it over through the registry functions, and then reads the effects from both
 * fakes. Opening has to come before mounting for a view to appear, and a frame has to arrive
 * before input can be scaled to the page.
 */
#include "browser/live_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "browser/devtools.h"
#include "browser/fake_child_views.h"
#include "browser/fake_engine.h"
#include "browser/person.h"
#include "host/bounds.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelko::browser {
namespace {

using testing::FakeBrowser;
using testing::FakeChildViews;
using TempDir = pelko::testing::TempFolder;
using Json = nlohmann::json;

constexpr const char* kViewA = "6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6b";
constexpr const char* kViewB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// The four numbers differ, so a swapped field shows up in the placement. The size is half of the
// 800 x 600 frames pushed below, which makes the scaling of input easy to follow.
const Bounds kArea{10, 20, 400, 300};

template <typename F>
bool eventually(F done) {
  return pelko::testing::wait_for(std::chrono::seconds(10), done);
}

TEST(Bounds, ReadsAnObjectOrAnArrayOfFourNumbers) {
  // Covers an unknown key, which is ignored, a mix of whole and fractional numbers, and a negative
  // zero, which compares equal to 0.
  const std::pair<const char*, Bounds> good[] = {
      {R"({"x":1,"y":2.5,"width":3,"height":4,"extra":"ignored"})", {1, 2.5, 3, 4}},
      {"[1, 2.5, 3, 4]", {1, 2.5, 3, 4}},
      {R"({"x":-0.0,"y":0,"width":32000,"height":1})", {0, 0, 32000, 1}},
  };
  for (const auto& [text, want] : good) {
    auto read = parse_bounds(*parse_json(text));
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, want) << text;
  }
  // The texts are compared in full, so their wording is part of what parse_bounds promises,
  // including the quoted value and the name of the missing field.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
      {R"({"x":"1","y":2,"width":3,"height":4})", "invalid type: string \"1\", expected f64"},
      {"[1, 2, 3]", "invalid length 3, expected struct Bounds with 4 elements"},
      {"[1, 2, 3, null]", "invalid type: null, expected f64"},
      {"5", "invalid type: integer `5`, expected struct Bounds"},
      {"null", "invalid type: null, expected struct Bounds"},
  };
  for (const auto& [text, error] : bad) {
    auto read = parse_bounds(*parse_json(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

TEST(Bounds, PlacementRoundsHalvesAwayFromZero) {
  // The values 0.5 and 2.5 tell the rule apart from rounding to even, which would give 0 and 2
  // where 1 and 3 are wanted. 3.5 gives 4 under both rules.
  EXPECT_EQ(host::place({0.5, 1.49, 2.5, 3.5}), (host::ChildPlacement{1, 1, 3, 4}));
  // Negative positions survive and round outwards, so -2.5 becomes -3. A width of 0.4 becomes 0,
  // and a height too large for 32 bits stops at the maximum where a plain cast would have no
  // defined result.
  EXPECT_EQ(host::place({-0.5, -2.5, 0.4, 1e12}),
            (host::ChildPlacement{-1, -3, 0, std::numeric_limits<std::uint32_t>::max()}));
}

TEST(Bounds, AVisibleAreaFitsTheWindow) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Both ends are inclusive: a size of 1 and a position or size of 32000 pass, while 0.5 and
  // 32000.5 fail. Positions below zero fail, but -0.0 equals zero and passes. NaN and infinity
  // have to be refused too, although NaN makes every ordering comparison false.
  const std::pair<Bounds, bool> cases[] = {
      {{0, 0, 1, 1}, true},     {{-0.0, 0, 10, 10}, true}, {{32000, 32000, 32000, 32000}, true},
      {{0, 0, 0.5, 10}, false}, {{0, 0, 10, 0}, false},    {{32000.5, 0, 10, 10}, false},
      {{-1, 0, 10, 10}, false}, {{nan, 0, 10, 10}, false}, {{0, 0, inf, 10}, false},
  };
  for (const auto& [bounds, visible] : cases)
    EXPECT_EQ(is_visible_area(bounds), visible)
        << bounds.x << " " << bounds.y << " " << bounds.width << " " << bounds.height;
}

TEST(LiveViewNames, LabelsKeepLettersDigitsAndDashes) {
  EXPECT_EQ(pip_window_label("a/b c-9_Z"), "pip-abc-9Z");
  // The accented letter is dropped as well, so "letters" means ASCII letters here.
  EXPECT_EQ(browser_view_label("t 1/é"), "browser-t1");
  EXPECT_EQ(pip_window_label(""), "pip-");
}

TEST(LiveViewNames, InstancesAreUuids) {
  // The accepted spellings are the dashed form, 32 bare digits in upper case, the braced form and
  // the urn prefix.
  for (const char* good :
       {kViewA, "6F1D2C3B4A594E8F9B0A1C2D3E4F5A6B", "{6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6b}",
        "urn:uuid:6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6b"})
    EXPECT_TRUE(check_uuid(good)) << good;
  // Text with dashes is judged by its groups and text without them by its total length. Groups are
  // numbered from zero in the message, so group 4 is the last one, here with 11 digits where 12
  // are needed.
  const std::pair<const char*, const char*> bad[] = {
      {"a-b-c", "invalid group count: expected 5, found 3"},
      {"6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6",
       "invalid group length in group 4: expected 12, "
       "found 11"},
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
  };
  for (const auto& [text, error] : bad) {
    auto checked = check_uuid(text);
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error(), error);
  }
  // The length and the groups are right, so the letter x is the sole reason to refuse. Just the
  // start of the message is compared.
  auto letter = check_uuid("6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6x");
  ASSERT_FALSE(letter);
  EXPECT_TRUE(letter.error().starts_with("invalid character")) << letter.error();
}

struct LiveViewFixture : ::testing::Test {
  TempDir root;
  std::shared_ptr<FakeBrowser> fake = std::make_shared<FakeBrowser>();
  FakeChildViews views;
  // Holds a plain pointer to `views`, so it has to be destroyed first. Being declared last ensures
  // that, and the destructor's reset makes it explicit.
  std::unique_ptr<BrowserRegistry> registry;

  LiveViewFixture() {
    registry = std::make_unique<BrowserRegistry>(root.path() / "cef", testing::fake_launcher(fake),
                                                 [] { return std::int64_t{5'000}; });
    registry->set_child_views(&views);
  }
  ~LiveViewFixture() override { registry.reset(); }

  SessionPtr open(std::string_view thread = "t1") {
    auto made = open_thread_browser(*registry, thread, true);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. A failed open is reported here and gives the test a null session.
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }
  std::expected<void, std::string> mount(std::string_view instance, bool visible = true,
                                         std::string_view window = "main", Bounds area = kArea) {
    // The thread is fixed to t1, so these helpers act on the browser that open() makes by default.
    // Passing false for `visible` pauses the view, which is not the same as unmounting it.
    return mount_browser(*registry, "t1", window, instance, area, visible);
  }
  void take(bool on) {
    // The outer result carries an error and the inner bool says whether the thread had a browser;
    // both must be good. A failed ASSERT leaves this helper, not the calling test.
    auto taken = take_over_browser(*registry, "t1", on);
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE(*taken);
  }
  std::vector<std::string> sent_since(std::size_t from) {
    auto all = fake->methods();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
};

TEST_F(LiveViewFixture, ABrowserGetsAHiddenViewInTheMainWindowThatGoesWithIt) {
  auto session = open();
  auto child = views.child("browser-t1");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->window, "main");
  EXPECT_FALSE(child->visible);
  EXPECT_EQ(session->x11_window(), 7u);
  // Dropped before the removal because a session still held keeps the old browser alive, as
  // ALingeringOldBrowserDoesNotTakeTheNewOnesView relies on.
  session.reset();
  EXPECT_TRUE(remove_thread_browser(*registry, "t1"));
  EXPECT_FALSE(views.child_exists("browser-t1"));
}

TEST_F(LiveViewFixture, AViewThatCannotBeMadeLeavesTheBrowserWorking) {
  // Has to be set before open(), since the view is added while the browser is being opened.
  views.refuse["add"] = "no frames here";
  auto session = open();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->views(), nullptr);
  auto mounted = mount(kViewA);
  ASSERT_FALSE(mounted);
  // The session exists but has no view to place, so the mount reports a closed window where a
  // thread without any browser would get success.
  EXPECT_EQ(mounted.error(), kBrowserWindowClosed);
}

TEST_F(LiveViewFixture, ALingeringOldBrowserDoesNotTakeTheNewOnesView) {
  auto old = open();
  ASSERT_TRUE(remove_thread_browser(*registry, "t1"));  // `old` still holds it
  // Both browsers use the label browser-t1, so the old one's late close must not remove a view by
  // label alone.
  auto fresh = open();
  ASSERT_NE(fresh, old);
  old.reset();  // the old one closes now
  EXPECT_TRUE(views.child_exists("browser-t1"));
  fresh.reset();
  remove_thread_browser(*registry, "t1");
  EXPECT_FALSE(views.child_exists("browser-t1"));
}

TEST_F(LiveViewFixture, MountingNeverCreatesABrowser) {
  // With no browser for the thread, mount and unmount succeed and do nothing: no launch and no
  // call to the views.
  EXPECT_TRUE(mount(kViewA));
  EXPECT_TRUE(unmount_browser(*registry, "t1", kViewA));
  EXPECT_EQ(fake->launches, 0);
  EXPECT_TRUE(views.call_log().empty());
}

TEST_F(LiveViewFixture, OnlyTheInstanceThatMountedLastHidesTheBrowser) {
  auto session = open();
  ASSERT_TRUE(mount(kViewA));
  auto shown = views.child("browser-t1");
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->placement, (host::ChildPlacement{10, 20, 400, 300}));
  EXPECT_TRUE(session->mounted());

  // A step of the table: who acts, what, and the state after it.
  struct Step {
    const char* instance;
    const char* action;  // "pause", "unmount" or "mount"
    bool visible;
    bool mounted;
    // The instance the session remembers. A pause keeps it and an unmount by that same instance
    // clears it.
    std::optional<std::string> stored;
  };
  // A mounted last, so B's pause and unmount change nothing. A's own pause hides the view yet
  // leaves A stored. B's mount then takes over, which makes A's late unmount harmless, and B's
  // unmount clears the state. The repeated last row shows that unmounting twice is not an error.
  const Step steps[] = {
      {kViewB, "pause", true, true, kViewA},
      {kViewB, "unmount", true, true, kViewA},
      {kViewA, "pause", false, false, kViewA},
      {kViewB, "mount", true, true, kViewB},
      {kViewA, "unmount", true, true, kViewB},
      {kViewB, "unmount", false, false, std::nullopt},
      {kViewB, "unmount", false, false, std::nullopt},
  };
  for (const auto& step : steps) {
    std::string action = step.action;
    // A pause has no function of its own: it is a mount with `visible` false.
    auto done = action == "unmount" ? unmount_browser(*registry, "t1", step.instance)
                                    : mount(step.instance, action == "mount");
    ASSERT_TRUE(done) << action << ": " << done.error();
    EXPECT_EQ(views.child("browser-t1")->visible, step.visible) << action << " " << step.instance;
    EXPECT_EQ(session->mounted(), step.mounted) << action << " " << step.instance;
    EXPECT_EQ(session->mount_instance(), step.stored) << action << " " << step.instance;
  }
}

TEST_F(LiveViewFixture, MountChecksTheInstanceAndTheAreaEvenToHide) {
  open();
  auto bad_instance = mount("ab-cd", false);
  ASSERT_FALSE(bad_instance);
  EXPECT_EQ(bad_instance.error(), "invalid group count: expected 5, found 2");
  // Tried with `visible` both true and false, because a request to hide is checked as strictly as
  // one to show.
  for (Bounds area : {Bounds{0, 0, 0.5, 10}, Bounds{0, 0, 10, 0}, Bounds{32000.5, 0, 1, 1}}) {
    for (bool visible : {true, false}) {
      auto refused = mount(kViewA, visible, "main", area);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), kNoVisibleArea);
    }
  }
  EXPECT_FALSE(views.child("browser-t1")->visible);
}

TEST_F(LiveViewFixture, MountFollowsTheCallingWindow) {
  auto session = open();
  // The window must exist before the mount, or the mount fails as it does for pip-gone below.
  ASSERT_TRUE(views.open_window({.label = "pip-t1"}));
  ASSERT_TRUE(mount(kViewA, true, "pip-t1"));
  EXPECT_EQ(views.child("browser-t1")->window, "pip-t1");
  // The session has to report the window the view now sits in, so this id changes with each move
  // between windows.
  EXPECT_EQ(session->x11_window(), views.x11_window("pip-t1"));
  ASSERT_TRUE(mount(kViewB, true, "main"));
  EXPECT_EQ(views.child("browser-t1")->window, "main");
  EXPECT_EQ(session->x11_window(), 7u);

  auto gone = mount(kViewA, true, "pip-gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kBrowserWindowClosed);
  // A mount that fails must leave the earlier instance in charge, otherwise B could no longer hide
  // its own view. The refused "show" below checks the same for a failure that comes from the
  // views.
  EXPECT_EQ(session->mount_instance(), kViewB);

  views.refuse["show"] = "cannot show";
  auto refused = mount(kViewA);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot show");
  EXPECT_EQ(session->mount_instance(), kViewB);
}

TEST_F(LiveViewFixture, AClosedBrowserIsNotMounted) {
  auto session = open();
  // Closed directly, without removing it from the registry, so the mount below has to notice the
  // closed session itself.
  session->close();
  // Clears the calls made by opening and closing, so that an empty log speaks for the mount alone.
  views.clear_calls();
  EXPECT_TRUE(mount(kViewA));
  EXPECT_TRUE(views.call_log().empty());
  EXPECT_FALSE(session->mounted());
}

TEST_F(LiveViewFixture, FocusMovesOnlyToATakenBrowserMountedByANewInstance) {
  open();
  auto focuses = [&] {
    auto calls = views.call_log();
    return std::count(calls.begin(), calls.end(), "focus browser-t1");
  };
  take(true);  // not shown: no focus
  take(false);
  EXPECT_EQ(focuses(), 0);
  ASSERT_TRUE(mount(kViewA));
  EXPECT_EQ(focuses(), 0);
  take(true);  // mounted: focus
  EXPECT_EQ(focuses(), 1);
  ASSERT_TRUE(mount(kViewA));  // same instance: none
  EXPECT_EQ(focuses(), 1);
  // The unmount clears the stored instance, which is why the same id counts as new in the next
  // mount.
  ASSERT_TRUE(unmount_browser(*registry, "t1", kViewA));
  ASSERT_TRUE(mount(kViewA));  // after an unmount it counts as new
  EXPECT_EQ(focuses(), 2);
  take(false);
  // A new instance is not enough by itself: the agent has the browser again, so the count stays at
  // 2.
  ASSERT_TRUE(mount(kViewB));
  EXPECT_EQ(focuses(), 2);
}

TEST_F(LiveViewFixture, ThePersonsPageOpenFocusesAShownBrowserAndGivingBackReleasesTheKeyboard) {
  open();
  auto count = [&](const std::string& call) {
    auto calls = views.call_log();
    return std::count(calls.begin(), calls.end(), call);
  };
  // Opened while not shown: nothing to focus; shown, the open gives the view the keyboard.
  ASSERT_TRUE(open_page_as_person(*registry, "t1", "https://example.com/"));
  EXPECT_EQ(count("focus browser-t1"), 0);
  ASSERT_TRUE(mount(kViewA, true, "main"));  // taken and new: focus
  EXPECT_EQ(count("focus browser-t1"), 1);
  ASSERT_TRUE(open_page_as_person(*registry, "t1", "https://example.com/next"));
  EXPECT_EQ(count("focus browser-t1"), 2);

  // Giving back hands a keyboard the view holds to the interface; the person's press into the
  // page given back gives the view nothing, nor does a new mount.
  EXPECT_EQ(count("unfocus browser-t1"), 0);
  take(false);
  EXPECT_EQ(count("unfocus browser-t1"), 1);
  using Kind = host::ChildInput::Kind;
  host::ChildInput press{
      .kind = Kind::mouse_pressed, .x = 5, .y = 5, .button = 1, .click_count = 1};
  // The browser has been given back, so this press must not move the keyboard to the view.
  views.input("browser-t1", press);
  ASSERT_TRUE(mount(kViewB));
  EXPECT_EQ(count("focus browser-t1"), 2);
  ASSERT_TRUE(open_page_as_person(*registry, "t1", "https://example.com/again"));
  EXPECT_EQ(count("focus browser-t1"), 3);  // the open took it over again
  EXPECT_EQ(count("unfocus browser-t1"), 1);
}

TEST_F(LiveViewFixture, TheScreencastRunsWhileShownAndFollowsTheTabInFront) {
  auto session = open();
  EXPECT_EQ(fake->cast_starts, 0);
  ASSERT_TRUE(mount(kViewA));
  EXPECT_EQ(fake->cast_tab, "1");
  // The largest frame size is the size of the view, so no frame is bigger than the area that shows
  // it.
  EXPECT_EQ(fake->cast_width, 400u);
  EXPECT_EQ(fake->cast_height, 300u);
  // The page is laid out at the view's size, in this tab and in those that open later.
  Json viewport{{"width", 400}, {"height", 300}, {"deviceScaleFactor", 1}, {"mobile", false}};
  // Starting the screencast is not in this list, because the fake records it in its own fields.
  // The last command seen is therefore the one that sets the page size.
  EXPECT_EQ(fake->methods().back(), "Emulation.setDeviceMetricsOverride");
  {
    // The block ends the lock before push_frame, which takes the same mutex.
    std::lock_guard lock(fake->mutex);
    EXPECT_EQ(fake->sent.back().params, viewport);
    EXPECT_EQ(fake->defaults.back(),
              std::make_pair(std::string("Emulation.setDeviceMetricsOverride"), viewport));
  }

  ASSERT_TRUE(fake->push_frame({{0xff, 0xd8, 0xff}, 800, 600}));
  // Waits for the frame, so the test does not require push_frame to deliver it before returning.
  ASSERT_TRUE(eventually([&] { return views.child("browser-t1")->frames.size() == 1; }));
  EXPECT_EQ(views.child("browser-t1")->frames[0], (std::vector<std::uint8_t>{0xff, 0xd8, 0xff}));

  ASSERT_TRUE(mount(kViewA));  // same place, same tab: no restart
  EXPECT_EQ(fake->cast_starts, 1);
  // The width goes from 400 to 500, so the running cast no longer fits and has to start again at
  // the new size.
  ASSERT_TRUE(mount(kViewA, true, "main", {0, 0, 500, 300}));
  EXPECT_EQ(fake->cast_starts, 2);
  EXPECT_EQ(fake->cast_width, 500u);

  {
    std::lock_guard lock(fake->mutex);
    fake->tabs.push_back({"2", "https://example.com/", true});
  }
  {
    // The tab is switched while the session is held, and the block ends the hold before the next
    // mount.
    auto held = session->hold();
    ASSERT_TRUE(switch_browser_tab(*session, "2"));
  }
  // The switch alone moves the cast to the new tab, with no mount in between.
  EXPECT_EQ(fake->cast_tab, "2");

  ASSERT_TRUE(mount(kViewA, false));
  EXPECT_EQ(fake->cast_tab, "");
  // Stopping also drops the sink, so a late frame finds no receiver.
  EXPECT_FALSE(fake->push_frame({{1}, 1, 1}));
  ASSERT_TRUE(mount(kViewA));
  ASSERT_TRUE(unmount_browser(*registry, "t1", kViewA));
  EXPECT_EQ(fake->cast_tab, "");
}

TEST_F(LiveViewFixture, ARefusedScreencastIsTriedAgainAtTheNextMount) {
  open();
  fake->cast_answer = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no screencast"));
  };
  ASSERT_TRUE(mount(kViewA));
  // The mount succeeds although the cast was refused, and the fake does not count a refused start.
  EXPECT_EQ(fake->cast_starts, 0);
  fake->cast_answer = nullptr;
  // Same instance and same area as before, which would normally mean no restart. A refused start
  // must therefore not be remembered as running.
  ASSERT_TRUE(mount(kViewA));
  EXPECT_EQ(fake->cast_starts, 1);
}

TEST_F(LiveViewFixture, InputReachesThePageOnlyWhileTheBrowserIsTakenOver) {
  open();
  ASSERT_TRUE(mount(kViewA));  // 400 x 300 over a page of 800 x 600
  // The frame tells the view how large the page is. With a view of 400 x 300, each coordinate is
  // doubled on its way to the page.
  ASSERT_TRUE(fake->push_frame({{0xff, 0xd8}, 800, 600}));
  using Kind = host::ChildInput::Kind;
  host::ChildInput press{
      .kind = Kind::mouse_pressed, .x = 10, .y = 20, .button = 1, .click_count = 1};
  views.input("browser-t1", press);
  // The agent still has the browser, so the press is dropped and is not kept for later.
  EXPECT_TRUE(fake->posts().empty());

  take(true);
  // Leaves the log empty, so the check at the end sees just the calls caused by the input.
  views.clear_calls();
  // The order matters: posts[i] below is the command made from inputs[i].
  const host::ChildInput inputs[] = {
      press,
      {.kind = Kind::mouse_released, .x = 10, .y = 20, .button = 3, .click_count = 1},
      {.kind = Kind::mouse_moved, .x = 1.5, .y = 2, .modifiers = 8},
      {.kind = Kind::wheel, .x = 5, .y = 5, .delta_x = 0, .delta_y = 120},
      {.kind = Kind::key_down, .key = "a", .code = "KeyA", .text = "a", .key_code = 65},
      {.kind = Kind::key_down, .key = "Enter", .code = "Enter", .key_code = 13},
      {.kind = Kind::key_up, .key = "a", .code = "KeyA", .key_code = 65},
  };
  for (const auto& in : inputs) views.input("browser-t1", in);
  auto posts = fake->posts();
  ASSERT_EQ(posts.size(), 7u);
  for (const auto& p : posts) EXPECT_EQ(p.tab, "1");
  EXPECT_EQ(posts[0].method, "Input.dispatchMouseEvent");
  // The press at 10, 20 arrives at 10 * 800 / 400 = 20 and 20 * 600 / 300 = 40. Button 1 becomes
  // "left", and button 3 in the release becomes "right".
  EXPECT_EQ(posts[0].params, (Json{{"type", "mousePressed"},
                                   {"x", 20.0},
                                   {"y", 40.0},
                                   {"button", "left"},
                                   {"clickCount", 1},
                                   {"modifiers", 0}}));
  EXPECT_EQ(posts[1].params["type"], "mouseReleased");
  EXPECT_EQ(posts[1].params["button"], "right");
  EXPECT_EQ(posts[2].params, (Json{{"type", "mouseMoved"},
                                   {"x", 3.0},
                                   {"y", 4.0},
                                   {"button", "none"},
                                   {"clickCount", 0},
                                   {"modifiers", 8}}));
  // The position is scaled like the others, 5 to 10, but the wheel distance is passed on unchanged
  // at 120.
  EXPECT_EQ(posts[3].params, (Json{{"type", "mouseWheel"},
                                   {"x", 10.0},
                                   {"y", 10.0},
                                   {"deltaX", 0.0},
                                   {"deltaY", 120.0},
                                   {"modifiers", 0}}));
  EXPECT_EQ(posts[4].method, "Input.dispatchKeyEvent");
  // A key with text is sent as keyDown, with the text given twice. Enter has no text here, so it
  // goes as rawKeyDown and the "text" field is left out altogether.
  EXPECT_EQ(posts[4].params, (Json{{"type", "keyDown"},
                                   {"key", "a"},
                                   {"code", "KeyA"},
                                   {"text", "a"},
                                   {"unmodifiedText", "a"},
                                   {"windowsVirtualKeyCode", 65},
                                   {"modifiers", 0}}));
  EXPECT_EQ(posts[5].params["type"], "rawKeyDown");
  EXPECT_FALSE(posts[5].params.contains("text"));
  EXPECT_EQ(posts[6].params["type"], "keyUp");
  // The press gave the view the keyboard.
  EXPECT_EQ(views.call_log(), (std::vector<std::string>{"focus browser-t1"}));

  take(false);
  views.input("browser-t1", press);
  // Still the seven from before: giving back shuts the input off again at once.
  EXPECT_EQ(fake->posts().size(), 7u);
}

TEST_F(LiveViewFixture, RemountBringsTheBrowserBackHiddenIntoTheMainWindow) {
  auto session = open();
  ASSERT_TRUE(views.open_window({.label = "pip-t1"}));
  ASSERT_TRUE(mount(kViewA, true, "pip-t1"));
  ASSERT_TRUE(remount_in_main_window(*registry, "t1"));
  auto child = views.child("browser-t1");
  EXPECT_EQ(child->window, "main");
  EXPECT_FALSE(child->visible);
  EXPECT_FALSE(session->mounted());
  // Unlike a pause, a remount forgets the instance, so the next mount by A counts as new.
  EXPECT_EQ(session->mount_instance(), std::nullopt);
  EXPECT_EQ(fake->cast_tab, "");
  // A thread without a browser is not an error here.
  EXPECT_TRUE(remount_in_main_window(*registry, "no-browser"));
}

}  // namespace
}  // namespace pelko::browser
