// The person's browser commands through the dispatcher, on a fake engine and fake child views:
// the pop-out window, its close and pop-in, the listing, the watch channel and the person's
// address record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/app_fixture.h"
#include "app/commands_browser.h"
#include "approvals/endpoint_support.h"
#include "browser/fake_child_views.h"
#include "browser/fake_engine.h"
#include "browser/live_view.h"
#include "db/store.h"
#include "support/wait.h"

namespace pelko::browser {
namespace {

using Json = nlohmann::json;
using testing::FakeBrowser;
using testing::FakeChildViews;

// The mount and unmount calls below pass this same instance id, so they speak for one and the same
// view.
constexpr const char* kView = "6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6b";

class BrowserCommands : public pelko::testing::AppFixture {
 protected:
  // Setup takes a raw pointer to this object, and it is a member of the derived fixture while
  // shell_ belongs to the base. Left to the destructors, the views would go first, which is why
  // TearDown resets the shell by hand.
  FakeChildViews views;
  std::shared_ptr<FakeBrowser> fake = std::make_shared<FakeBrowser>();
  std::shared_ptr<app::App> app;

  void SetUp() override {
    AppFixture::SetUp();
    app::SetupInputs inputs;
    inputs.cef_profile_root = data_dir() / "cef";
    inputs.version = "1.2.3";
    inputs.child_views = &views;
    auto ok = app::setup_app(*shell_, inputs);
    ASSERT_TRUE(ok) << ok.error();
    app = shell_->state().get<app::App>();
    // The commands find their browsers here; they run on the fake engine.
    app->browsers =
        std::make_shared<BrowserRegistry>(data_dir() / "cef", testing::fake_launcher(fake));
    // The registry made just above replaces the one from setup_app, so the views given through the
    // inputs have to be handed over again. Without this the pop-out and mount tests would not see
    // their calls arrive in `views`.
    app->browsers->set_child_views(&views);
    // The two rows are chosen for their edges. The id "t/1 x" holds a slash and a space, which a
    // window label has to lose, and "t2" has an empty title, which forces the fallback window
    // title.
    pelko::testing::exec_sql(
        *app->db,
        "INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'alpha', '/tmp', 1);"
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
        "updated_at) VALUES ('t/1 x', 'p1', 'Login flow', 'claude', 'edit', '/tmp', 1, 1),"
        "('t2', 'p1', '', 'claude', 'edit', '/tmp', 1, 1);");
  }
  void TearDown() override {
    // Teardown runs from the user to the used: the registry, then this fixture's share of the app,
    // then the shell, and the base fixture last.
    app->browsers.reset();
    app.reset();
    shell_.reset();  // before the child views it was given
    AppFixture::TearDown();
  }

  // Unwraps an answer that should have worked. The failure is not fatal: the test goes on with the
  // error text as the value, so a comparison after it can fail as well.
  static std::string ok(const host::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }
  // Counts recorded lines and not occurrences, so a line that holds the text twice still counts
  // once.
  std::size_t lines_with(std::string_view text) {
    auto lines = rec_.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // For effects that arrive after the command has answered. It gives up after ten seconds, and
  // callers wrap it in ASSERT_TRUE so that later lines don't read a state that never came.
  template <typename F>
  bool eventually(F done) {
    return pelko::testing::wait_for(std::chrono::seconds(10), done);
  }
};

TEST_F(BrowserCommands, PoppingOutOpensOneSmallWindowOnTopPerThread) {
  auto missing = call("browser_pop_out", R"({"id":"nope"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "This thread no longer exists.");

  auto first = ok(call("browser_pop_out", R"({"id":"t/1 x"})"));
  auto label = json_text(*parse_json(first), "label");
  // The label is "pip-" and the thread id without its slash and space, so "t/1 x" becomes
  // "pip-t1x". The page address checked below keeps the id unchanged.
  EXPECT_EQ(label, "pip-t1x");
  auto spec = views.window("pip-t1x");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->url, "index.html#pip=t/1 x");
  EXPECT_EQ(spec->title, "Login flow \u2014 Pelko Desktop");
  EXPECT_EQ(std::tie(spec->width, spec->height, spec->min_width, spec->min_height),
            std::make_tuple(480, 340, 280, 200));
  EXPECT_TRUE(spec->always_on_top);

  // A second pop-out gives the same answer as the first and raises the existing window. The log
  // therefore holds one "open" and one "present" for this label.
  EXPECT_EQ(ok(call("browser_pop_out", R"({"id":"t/1 x"})")), first);
  auto calls = views.call_log();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open pip-t1x"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "present pip-t1x"), 1);

  ok(call("browser_pop_out", R"({"id":"t2"})"));
  // Thread t2 has no title, so the window gets the general one and not a bare suffix.
  EXPECT_EQ(views.window("pip-t2")->title, "The agent's browser");
  auto listed = *parse_json(ok(call("pip_windows")));
  EXPECT_EQ(listed.size(), 2u);
  for (const auto& w : listed) {
    EXPECT_TRUE(json_text(w, "label").starts_with("pip-")) << w.dump();
    EXPECT_EQ(w["always_on_top"], true);
  }
}

TEST_F(BrowserCommands, WaylandIsToldFromTheBackendThenTheDisplay) {
  // The environment belongs to the whole process, so both values are kept here and put back at the
  // end; other tests in the same binary would otherwise inherit the last case.
  auto saved_backend = env("GDK_BACKEND");
  auto saved_display = env("WAYLAND_DISPLAY");
  struct Case {
    const char* backend;  // null: unset
    const char* display;
    bool wayland;
  };
  // A backend that names x11 or wayland alone decides without help: "x11" wins over a display of
  // "wayland-0". With no backend, or with "broadway", the display variable decides, and being set
  // is enough, even to an empty string.
  const Case cases[] = {{"x11", "wayland-0", false},     {"wayland", nullptr, true},
                        {"x11,wayland", nullptr, false}, {nullptr, "", true},
                        {nullptr, nullptr, false},       {"broadway", nullptr, false},
                        {"broadway", "w", true}};
  for (const auto& c : cases) {
    // Null removes the variable and "" sets it empty. The two must stay apart, because the fourth
    // and fifth cases differ in nothing else.
    c.backend ? ::setenv("GDK_BACKEND", c.backend, 1) : ::unsetenv("GDK_BACKEND");
    c.display ? ::setenv("WAYLAND_DISPLAY", c.display, 1) : ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(app::pop_out_on_wayland(), c.wayland)
        << (c.backend ? c.backend : "-") << " " << (c.display ? c.display : "-");
  }
  // The loop uses EXPECT and not ASSERT, so a failing case still reaches this restore.
  saved_backend ? ::setenv("GDK_BACKEND", saved_backend->c_str(), 1) : ::unsetenv("GDK_BACKEND");
  saved_display ? ::setenv("WAYLAND_DISPLAY", saved_display->c_str(), 1)
                : ::unsetenv("WAYLAND_DISPLAY");
}

TEST_F(BrowserCommands, ClosingThePopOutBringsTheBrowserBackAndSaysSoOnce) {
  ASSERT_TRUE(open_thread_browser(*app->browsers, "t2", true));
  ok(call("browser_pop_out", R"({"id":"t2"})"));
  // The mount is sent as if from the pop-out's own page. The calling window decides where the
  // browser's view goes, so this context is what puts it into "pip-t2".
  host::CallContext pip{"pip-t2", "pip-t2", true};
  ok(call("browser_mount",
          R"({"id":"t2","instance":")" + std::string(kView) +
              R"(","bounds":{"x":0,"y":0,"width":480,"height":300},"visible":true})",
          pip));
  EXPECT_EQ(views.child("browser-t2")->window, "pip-t2");

  // The request stands for the person closing the window. The window's end and the event are each
  // waited for, since neither has to be there when this call returns.
  views.request_close("pip-t2");
  ASSERT_TRUE(eventually([&] { return !views.window_exists("pip-t2"); }));
  ASSERT_TRUE(eventually([&] { return lines_with("\"pip-closed\"") == 1; }));
  auto child = views.child("browser-t2");
  ASSERT_TRUE(child);
  // The view outlives the window that showed it: it moves back to "main" and stays hidden.
  EXPECT_EQ(child->window, "main");
  EXPECT_FALSE(child->visible);
  // The event names its thread, so a page can tell whose browser came back. It is also the last
  // line recorded so far.
  EXPECT_NE(rec_.lines().back().find(R"({"thread_id":"t2"})"), std::string::npos);
  // And no second one comes.
  EXPECT_TRUE(pelko::testing::holds_for(std::chrono::milliseconds(100),
                                        [&] { return lines_with("\"pip-closed\"") == 1; }));
}

TEST_F(BrowserCommands, PoppingInWorksWithOrWithoutTheWindowOrTheBrowser) {
  ASSERT_TRUE(open_thread_browser(*app->browsers, "t2", true));
  // With no pop-out window there is nothing to undo: the command still succeeds, and no
  // "pip-closed" event is sent.
  EXPECT_EQ(ok(call("browser_pop_in", R"({"id":"t2"})")), "null");  // no window
  EXPECT_EQ(lines_with("\"pip-closed\""), 0u);

  ok(call("browser_pop_out", R"({"id":"t/1 x"})"));  // no browser
  EXPECT_EQ(ok(call("browser_pop_in", R"({"id":"t/1 x"})")), "null");
  EXPECT_FALSE(views.window_exists("pip-t1x"));
  EXPECT_EQ(lines_with("\"pip-closed\""), 1u);

  // Here the thread has both a browser and a window, and the fake refuses to destroy the window.
  // The command passes that reason on word for word.
  ok(call("browser_pop_out", R"({"id":"t2"})"));
  views.refuse["destroy"] = "cannot destroy";
  auto refused = call("browser_pop_in", R"({"id":"t2"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "cannot destroy");
}

TEST_F(BrowserCommands, MountTakesTheCallersWindowAndTheBoundsRecord) {
  ASSERT_TRUE(open_thread_browser(*app->browsers, "t2", true));
  // Splices the bounds in as raw text. A JSON object built in code could not carry the same field
  // twice, which the second case needs.
  auto mount = [&](const std::string& bounds) {
    return call("browser_mount", R"({"id":"t2","instance":")" + std::string(kView) +
                                     R"(","bounds":)" + bounds + R"(,"visible":true})");
  };
  auto missing = mount(R"({"x":1,"y":2,"width":3})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `bounds` for command `browser_mount`: missing field `height`");
  auto twice = mount(R"({"x":1,"x":1,"y":2,"width":3,"height":4})");
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.value, "invalid args `bounds` for command `browser_mount`: duplicate field `x`");
  // A width of 0.5 is well formed but leaves no area to show, so it gets its own sentence and not
  // the "invalid args" one.
  auto tiny = mount(R"({"x":1,"y":2,"width":0.5,"height":4})");
  EXPECT_FALSE(tiny.ok);
  EXPECT_EQ(tiny.value, kNoVisibleArea);
  // The unknown field "more" is ignored. The x of 1.5 becomes 2 in the placement checked next, so
  // positions are rounded to whole numbers and not cut down to 1.
  EXPECT_EQ(ok(mount(R"({"x":1.5,"y":2,"width":300,"height":200,"more":1})")), "null");
  EXPECT_EQ(views.child("browser-t2")->placement, (host::ChildPlacement{2, 2, 300, 200}));
  EXPECT_EQ(ok(call("browser_unmount", R"({"id":"t2","instance":")" + std::string(kView) + "\"}")),
            "null");
  // Unmounting hides the child view but does not destroy it: the fake still finds it under its
  // label.
  EXPECT_FALSE(views.child("browser-t2")->visible);
}

TEST_F(BrowserCommands, ThePersonsAddressIsKeptInOneBrowserItem) {
  auto refused = call("browser_person_open", R"({"id":"t2","url":"ftp://example.com/"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Only http and https addresses can be opened in the thread's browser.");
  auto unknown = call("browser_person_open", R"({"id":"nope","url":"https://example.com/"})");
  EXPECT_EQ(unknown.value, "This thread no longer exists.");
  // Both refusals, for the scheme and for the unknown thread, come before a browser is started.
  EXPECT_EQ(fake->launches, 0);

  EXPECT_EQ(ok(call("browser_person_open", R"({"id":"t2","url":"https://a.example/"})")), "null");
  EXPECT_EQ(ok(call("browser_person_open", R"({"id":"t2","url":"https://b.example/"})")), "null");
  // The newest record holds the second address alone. Each of the two opens sent its own
  // "thread-item" event, which gives the two lines counted below.
  auto item = db::latest_browser_item(*app->db, "t2");
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->data, (Json{{"url", "https://b.example/"}}));
  EXPECT_EQ(lines_with("\"thread-item\""), 2u);
  // The answer tells whether the thread has a browser, not the new state: t2 has one and gets
  // "true" for `on` false, while the other thread has none and gets "false" for `on` true.
  EXPECT_EQ(ok(call("browser_take_over", R"({"id":"t2","on":false})")), "true");
  EXPECT_EQ(ok(call("browser_take_over", R"({"id":"t/1 x","on":true})")), "false");
  // The take-over was just switched off, so the person's navigation is refused although the
  // browser exists.
  auto nav = call("browser_person_nav", R"({"id":"t2","to":"reload"})");
  EXPECT_EQ(nav.value, "Take over the browser first.");
}

TEST_F(BrowserCommands, AWatchAnswersOnItsChannel) {
  auto unknown =
      call("browser_watch", R"({"id":"nope","subscription":"s","onState":"__CHANNEL__:4"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "This thread no longer exists.");
  EXPECT_EQ(
      ok(call("browser_watch", R"({"id":"t2","subscription":"s","onState":"__CHANNEL__:4"})")),
      "null");
  // The number after "__CHANNEL__:" is the channel on which the states arrive, here 4. The first
  // state is waited for, as it may come after the command's own answer.
  ASSERT_TRUE(eventually([&] { return lines_with(R"("channel":4)") == 1; }));
  // Thread t2 has no browser yet. The watch is accepted all the same and reports "closed".
  EXPECT_EQ(lines_with(R"("message":{"kind":"closed"})"), 1u);
  EXPECT_EQ(ok(call("browser_unwatch", R"({"subscription":"s"})")), "null");
}

}  // namespace
}  // namespace pelko::browser
