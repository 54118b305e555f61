// The embedded design editor in the real window, under an X server and a session bus of the
// test's own (see run_gui.sh), against the fake cloud's editor pages: the main page opens the
// editor through the command bridge, the editor page shows at the bounds it gave and the main page
// hears "ux-embed-loaded"; a link to another design is refused and announced once, a link to
// another origin and a new window are refused, and the editor page reaches neither the command
// bridge nor the program's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "gui_support.h"
#include "page_support.h"
#include "platform/json.h"
#include "shell/gtk_shell.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

const std::string kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kDesign = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kOtherDesign = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
const std::string kInstance = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Records every message the shell pushes into the main page, whoever handles it after.
const char* kRecordEvents = R"js(
  const g = window.__PELKO__;
  window.__seen = [];
  let inner = g.receive;
  Object.defineProperty(g, 'receive', {
    configurable: true,
    get() {
      return (m) => {
        window.__seen.push(m);
        if (typeof inner === 'function') return inner.call(g, m);
      };
    },
    set(v) { inner = v; },
  });
  return true;
)js";

// Calls a command through the page's bridge, as the interface does; gives the answer envelope.
Json invoke(shell::GtkShell& shell, const std::string& cmd, const Json& args) {
  Json answer = script(
      shell,
      "const r = await window.webkit.messageHandlers.pelko.postMessage({cmd: " + dump(Json(cmd)) +
          ", key: window.__PELKO__.key, args: " + dump(args) + "}); return JSON.parse(r);");
  return answer;
}

// The events of this name the main page received, as their payloads.
Json seen(shell::GtkShell& shell, const std::string& event) {
  return script(shell, "return (window.__seen || []).filter((m) => m.event === " +
                           dump(Json(event)) + ").map((m) => m.payload);");
}

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Where the editor page's green fills the window, if anywhere.
std::optional<Box> green_box(const X11Probe::Image& image) {
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
      if (std::abs(p[0] - 0x1f) > 2 || std::abs(p[1] - 0x8f) > 2 || std::abs(p[2] - 0x3a) > 2)
        continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Box{left, top, right - left + 1, bottom - top + 1};
}

// The window once the green area has this size (the capture lags the view).
std::optional<Box> wait_for_green(shell::GtkShell& shell, const std::string& name, int width,
                                  int height) {
  std::optional<Box> box;
  wait_until(
      [&] {
        auto shot = screenshot(shell, name);
        box = shot ? green_box(*shot) : std::nullopt;
        return box && box->width == width && box->height == height;
      },
      20s);
  return box;
}

bool has_report(const FakeCloud& cloud, const std::string& part) {
  auto reports = ux_editor_reports(cloud);
  return std::ranges::any_of(
      reports, [&](const std::string& r) { return r.find(part) != std::string::npos; });
}

TEST(EmbedWindow, TheEditorOpensAtItsBoundsAndStaysOnItsDesign) {
  TestHome home;
  FakeCloud cloud;
  // The other origin is the same fake under another host name: a request there would be seen.
  const std::string other_origin = "http://localhost:" + std::to_string(cloud.port());
  serve_ux_editor(cloud, kWorkspace, {kDesign, kOtherDesign}, kOtherDesign, other_origin);
  CloudEnv env(cloud, {"PELKO_LICENSE_KEY=pk_embed_1"});
  const std::string editor_path = ux_editor_path(kWorkspace, kDesign);
  const std::string other_path = ux_editor_path(kWorkspace, kOtherDesign);

  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_EQ(script(shell, kRecordEvents), Json(true));
    Json opened = invoke(shell, "ux_embed_open",
                         {{"instance", kInstance},
                          {"workspace", kWorkspace},
                          {"design", kDesign},
                          {"bounds", {{"x", 40}, {"y", 60}, {"width", 320}, {"height", 200}}}});
    ASSERT_EQ(dump(opened), R"({"ok":null})");
    ASSERT_TRUE(
        page_until(shell, "(window.__seen || []).some((m) => m.event === 'ux-embed-loaded')", 30s))
        << dump(script(shell, "return window.__seen;"));
    EXPECT_EQ(seen(shell, "ux-embed-loaded"), Json::array({kInstance}));
    ASSERT_EQ(cloud.requests("GET", editor_path).size(), 1u);

    // The page found no bridge and could not read the program's pages.
    ASSERT_TRUE(wait_until([&] { return has_report(cloud, "bridge="); }, 20s));
    EXPECT_EQ(ux_editor_reports(cloud).front(), "design=" + kDesign + "&bridge=none&fetch=refused");

    // The view lies at the bounds; moved, it keeps its size and moves by as much.
    auto first = wait_for_green(shell, "ui-embed-open.png", 320, 200);
    ASSERT_TRUE(first) << "the editor is not shown at 320x200";
    // The window's content starts at the capture's corner: the bounds are device pixels there.
    EXPECT_EQ(first->x, 40);
    EXPECT_EQ(first->y, 60);
    EXPECT_TRUE(dump(invoke(shell, "ux_embed_resize",
                            {{"instance", kInstance}, {"bounds", {100, 90, 240, 150}}})) ==
                R"({"ok":null})");
    auto moved = wait_for_green(shell, "ui-embed-moved.png", 240, 150);
    ASSERT_TRUE(moved) << "the editor did not take its new bounds";
    EXPECT_EQ(moved->x - first->x, 60);
    EXPECT_EQ(moved->y - first->y, 30);

    // Events for every page reach the main page, never the editor.
    ASSERT_TRUE(shell.emit("probe-event", "\"to all\""));
    ASSERT_TRUE(
        page_until(shell, "(window.__seen || []).some((m) => m.event === 'probe-event')", 10s));

    // A link to another design: refused, announced once, and the page stays.
    cloud.once("GET", "/desktop/ux-command", Reply::text("other-design"));
    ASSERT_TRUE(
        page_until(shell, "(window.__seen || []).some((m) => m.event === 'ux-embed-design')", 20s));
    EXPECT_TRUE(holds_for(
        1s, [&] { return seen(shell, "ux-embed-design").size() == 1; }, 100ms));
    EXPECT_EQ(seen(shell, "ux-embed-design"),
              Json::array({{{"instance", kInstance}, {"design", kOtherDesign}}}));

    // A link to another origin: refused without a word.
    // The page polls for orders every 150 ms; a few polls after it took the order, the click has
    // gone (and a page that had left would poll no more).
    auto orders = [&] { return cloud.requests("GET", "/desktop/ux-command").size(); };
    auto polled_again = [&](std::size_t at) {
      return wait_until([&] { return orders() >= at + 6; }, 20s);
    };
    std::size_t at = orders();
    cloud.once("GET", "/desktop/ux-command", Reply::text("other-origin"));
    ASSERT_TRUE(polled_again(at));
    // A new window: refused.
    at = orders();
    cloud.once("GET", "/desktop/ux-command", Reply::text("new-window"));
    ASSERT_TRUE(polled_again(at));
    cloud.once("GET", "/desktop/ux-command", Reply::text("where"));
    ASSERT_TRUE(wait_until([&] { return has_report(cloud, "&at="); }, 20s));

    EXPECT_EQ(dump(invoke(shell, "ux_embed_close", {{"instance", kInstance}})), R"({"ok":null})");
    EXPECT_TRUE(wait_until(
        [&] {
          auto shot = screenshot(shell, "ui-embed-closed.png");
          return shot && !green_box(*shot);
        },
        20s));
    EXPECT_EQ(seen(shell, "ux-embed-design").size(), 1u);
    EXPECT_EQ(seen(shell, "ux-embed-loaded").size(), 1u);
  });
  EXPECT_EQ(status, 0);

  auto reports = ux_editor_reports(cloud);
  const std::string at = "design=" + kDesign + "&at=";
  auto where =
      std::ranges::find_if(reports, [&](const std::string& r) { return r.starts_with(at); });
  ASSERT_NE(where, reports.end());
  EXPECT_NE(where->find("%2Fdesktop%2Fux%2F" + kWorkspace + "%2F" + kDesign), std::string::npos)
      << *where;
  // Neither refused page was ever asked for, and no event reached the editor page.
  EXPECT_TRUE(cloud.requests("GET", other_path).empty());
  EXPECT_TRUE(cloud.requests("GET", "/elsewhere").empty());
  EXPECT_TRUE(cloud.requests("GET", "/desktop/ux-new-window").empty());
  EXPECT_FALSE(std::ranges::any_of(
      reports, [](const std::string& r) { return r.find("&event=") != std::string::npos; }));
  EXPECT_EQ(cloud.requests("GET", editor_path).size(), 1u);
}

}  // namespace
}  // namespace pelko::testing
