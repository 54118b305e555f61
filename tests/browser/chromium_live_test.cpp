// The live view on a real headless Chromium: the screencast reaches the view, and the person's
// input reaches the page only while the person has taken the browser over.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser/browser_tools.h"
#include "browser/chromium_engine.h"
#include "browser/devtools.h"
#include "browser/fake_child_views.h"
#include "browser/fixture_site.h"
#include "browser/live_view.h"
#include "browser/person.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelko::browser {
namespace {

using namespace std::chrono_literals;
using testing::FakeChildViews;
using testing::FixtureSite;
using TempDir = pelko::testing::TempFolder;
using Json = nlohmann::json;

constexpr const char* kView = "6f1d2c3b-4a59-4e8f-9b0a-1c2d3e4f5a6b";

template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  return pelko::testing::wait_for(limit, done, 20ms);
}

// The registry keeps a pointer to views, so it has to end first. TearDown resets it, and declaring
// it after views gives the same order on destruction.
struct ChromiumLive : ::testing::Test {
  TempDir root;
  FixtureSite site;
  FakeChildViews views;
  std::unique_ptr<BrowserRegistry> registry;

  void SetUp() override {
    auto program = find_chromium();
    // A skip in SetUp keeps the test body from running, so the body may rely on a registry.
    // TearDown still runs, and resetting a null pointer does nothing.
    if (!program) GTEST_SKIP() << "no chromium here";
    registry = std::make_unique<BrowserRegistry>(root.path(), chromium_launcher(program));
    registry->set_child_views(&views);
  }
  void TearDown() override { registry.reset(); }

  // child returns a copy taken under the lock, so counting cannot race with a frame being added. A
  // view that is not there counts as zero frames.
  std::size_t frames() {
    auto child = views.child("browser-t1");
    return child ? child->frames.size() : 0;
  }
  // A missing session gives an empty string and a failed command gives its error text. Neither
  // equals an expected title, so the failing check prints what went wrong.
  std::string title() {
    auto session = open_thread_browser(*registry, "t1", false);
    if (!session || !*session) return "";
    auto held = (*session)->hold();
    auto answer = send_devtools_command(
        **session, "Runtime.evaluate", {{"expression", "document.title"}, {"returnByValue", true}});
    if (!answer) return answer.error();
    return json_text(json_member_or(*answer, "result", Json::object()), "value");
  }
  // A click is a press and a release at the same point, handed to the input handler that was
  // registered with the child view.
  void click(double x, double y) {
    using Kind = host::ChildInput::Kind;
    views.input("browser-t1",
                {.kind = Kind::mouse_pressed, .x = x, .y = y, .button = 1, .click_count = 1});
    views.input("browser-t1",
                {.kind = Kind::mouse_released, .x = x, .y = y, .button = 1, .click_count = 1});
  }
};

TEST_F(ChromiumLive, TheMountedViewShowsJpegFramesAndTheClicksOfThePersonOnly) {
  auto opened =
      browser_tool_call(*registry, "t1", "browser_open", {{"url", site.url("live.html")}});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(mount_browser(*registry, "t1", "main", kView, {0, 0, 400, 300}, true));
  ASSERT_TRUE(within(15s, [&] { return frames() > 0; })) << "no frame reached the view";
  auto frame = views.child("browser-t1")->frames.front();
  ASSERT_GE(frame.size(), 3u);
  // A JPEG begins with the start marker FF D8, and the next marker opens with another FF.
  EXPECT_EQ(frame[0], 0xff);
  EXPECT_EQ(frame[1], 0xd8);
  EXPECT_EQ(frame[2], 0xff);

  // The agent has the browser: the person's click is dropped.
  click(50, 50);
  // A dropped click leaves no event to wait for, so the title must stay unchanged for a while
  // instead.
  EXPECT_TRUE(pelko::testing::holds_for(500ms, [&] { return title() == "Live"; })) << title();

  auto taken = take_over_browser(*registry, "t1", true);
  ASSERT_TRUE(taken && *taken);
  // The same click at the same point as before, so the takeover is the only thing that can explain
  // the new title.
  click(50, 50);
  EXPECT_TRUE(within(10s, [&] { return title() == "pressed"; })) << title();

  // Hidden, the view gets no more frames.
  ASSERT_TRUE(mount_browser(*registry, "t1", "main", kView, {0, 0, 400, 300}, false));
  // Frames already on their way may land first; then none come.
  std::size_t hidden_at = frames();
  // hidden_at is captured by reference, so each round below measures against a fresh count. If it
  // starts at 5 and a sixth frame lands, that round fails and the next one must hold at 6 for 300
  // ms.
  auto quiet = [&] { return frames() == hidden_at; };
  EXPECT_TRUE(within(10s, [&] {
    hidden_at = frames();
    return pelko::testing::holds_for(300ms, quiet);
  }));
  EXPECT_TRUE(pelko::testing::holds_for(500ms, quiet)) << frames() << " after " << hidden_at;
}

}  // namespace
}  // namespace pelko::browser
