// Fast typing in the real window, under an X server and a session bus of the test's own (see
// run_gui.sh): keys and clicks go through the X server (XTEST) as a keyboard and mouse send them,
// so the whole road X -> GTK -> web engine -> page is taken. What is typed before Send is what is
// sent, and no key lands in a field other than the one it was typed into; a control's tooltip goes
// when the pointer leaves it.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/store.h"
#include "fake_models/fake_model_api.h"
#include "gui_support.h"
#include "page_support.h"
#include "platform/json.h"
#include "shell/gtk_shell.h"
#include "shell/xtest_input.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kClaude = fs::path(PELKO_TEST_AGENTS_BIN) / "claude";

class PersonInput {
 public:
  bool ready() { return input_.ready() && window(); }

  // The centre of the page element `find` (a script expression), in root-window pixels.
  std::optional<std::pair<int, int>> centre(shell::GtkShell& shell, const std::string& find) {
    Json at = script(shell, "const e = " + find +
                                "; if (!e) return null; const r = e.getBoundingClientRect();"
                                "const d = window.devicePixelRatio;"
                                "return [(r.x + r.width / 2) * d, (r.y + r.height / 2) * d]"
                                ".map(Math.round);");
    if (!at.is_array() || !window()) return std::nullopt;
    int rx = 0;
    int ry = 0;
    Window child = 0;
    XTranslateCoordinates(input_.display(), *window_, DefaultRootWindow(input_.display()),
                          at[0].get<int>(), at[1].get<int>(), &rx, &ry, &child);
    return std::pair{rx, ry};
  }

  bool hover(shell::GtkShell& shell, const std::string& find) {
    auto at = centre(shell, find);
    if (!at) return false;
    input_.point_at(at->first, at->second);
    return true;
  }
  void point_at(int x, int y) { input_.point_at(x, y); }

  bool click(shell::GtkShell& shell, const std::string& find) {
    auto at = centre(shell, find);
    if (!at) return false;
    input_.point_at(at->first, at->second);
    input_.press(1, true);
    input_.press(1, false);
    return true;
  }

  // One key each `every`, as a fast typist's fingers, without waiting for the page.
  void type(const std::string& text, std::chrono::milliseconds every) {
    for (char c : text) {
      KeySym key = c == ' ' ? XK_space : c >= 'a' && c <= 'z' ? XK_a + (c - 'a') : XK_period;
      input_.tap(key);
      std::this_thread::sleep_for(every);
    }
  }
  void tap(KeySym key) { input_.tap(key); }

 private:
  std::optional<Window> window() {
    if (!window_) window_ = probe_.find(kWindowTitle);
    return window_;
  }
  XTestInput input_;
  X11Probe probe_;
  std::optional<Window> window_;
};

// The value of the page field `find`.
std::string value_of(shell::GtkShell& shell, const std::string& find) {
  Json v = script(shell, "const e = " + find + "; return e ? e.value : null;");
  return v.is_string() ? v.get<std::string>() : "<none>";
}

TEST(TypingWindow, WhatIsTypedBeforeSendIsWhatIsSentAndNoKeyChangesField) {
  if (!real_ui_packed()) {
    GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
  }
  ASSERT_TRUE(fs::exists(kClaude)) << "The pinned agent programs are missing; run scripts/deps";

  TestHome home;
  fakes::FakeModelApi api;
  ClaudeEnvironment environment(kClaude, api.base_url(), home.root());
  api.script_anthropic(fakes::ModelAnswer::text("Noted.", 2));
  fs::path repository = make_repository(home.root() / "code" / "quay-notes");
  {
    auto db = db::prepare_database(home.data() / "com.pelko.desktop");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db::add_project(**db, "quay-notes", repository.string()));
  }
  const std::string message = "please make the checkout test wait for the payment step to end";
  const std::string name = "rita the release scribe";
  const std::string role = "keeps the notes of each release";
  const std::string does = "writes what shipped in one line";

  int status = run_app([&](shell::GtkShell& shell) {
    PersonInput keys;
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.home .hero-title')", 30s))
        << page_text(shell);
    ASSERT_TRUE(keys.ready()) << "no XTEST or no window";
    // A signed-out start asks to connect once the cloud's status is read; it is closed first.
    ASSERT_TRUE(click_when_shown(shell, "button", "Continue without an account", 30s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!document.querySelector('[role=dialog]')", 10s));

    // The agent form: a key each 40 ms, the next field chosen by a click or by Tab at once.
    ASSERT_TRUE(click_when_shown(shell, "button.side-row", "Agents")) << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, ".agents-screen button", "New agent")) << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.agent-editor')", 10s));
    auto field = [](int n) {
      return "document.querySelectorAll('.agent-editor > label > input')[" + std::to_string(n) +
             "]";
    };
    ASSERT_TRUE(keys.click(shell, field(0)));
    ASSERT_TRUE(page_until(shell, "document.activeElement === " + field(0), 5s))
        << dump(script(shell,
                       "const e = " + field(0) +
                           "; const r = e.getBoundingClientRect();"
                           "const at = document.elementFromPoint(r.x + r.width / 2, r.y + "
                           "r.height / 2);"
                           "return [r.x, r.y, window.devicePixelRatio, at && at.outerHTML.slice(0, "
                           "200), document.activeElement && document.activeElement.outerHTML"
                           ".slice(0, 200)];"))
        << (screenshot(shell, "ui-typing-focus.png"), "");
    // Busy near the end of the name: its last keys wait in the engine while the click goes ahead.
    script(shell,
           "setTimeout(() => { const end = performance.now() + 400;"
           " while (performance.now() < end); }, 700); return true;");
    keys.type(name, 40ms);
    ASSERT_TRUE(keys.click(shell, field(1)));
    keys.type(role, 40ms);
    keys.tap(XK_Tab);
    keys.type(does, 40ms);
    const std::string typed =
        "[0, 1, 2].map((n) => document.querySelectorAll("
        "'.agent-editor > label > input')[n].value).join('|')";
    page_until(shell, typed + " === " + dump(Json(name + "|" + role + "|" + does)), 10s);
    screenshot(shell, "ui-typing-agent-form.png");
    EXPECT_EQ(value_of(shell, field(0)), name);
    EXPECT_EQ(value_of(shell, field(1)), role);
    EXPECT_EQ(value_of(shell, field(2)), does);

    // The message box of the home screen: a key each 10 ms, then Send clicked at once.
    ASSERT_TRUE(click_when_shown(shell, ".agent-editor button", "Cancel")) << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, "button.side-row", "Home")) << page_text(shell);
    const std::string box =
        "document.querySelector('.home textarea[aria-label=\"Message to the agent\"]')";
    ASSERT_TRUE(page_until(shell, "!!" + box, 20s)) << page_text(shell);
    ASSERT_TRUE(keys.click(shell, box));
    ASSERT_TRUE(page_until(shell, "document.activeElement === " + box, 5s));
    // The page is busy for a moment near the end of the typing, as a page is while it draws a
    // long thread: the last keys wait in the engine while the click on Send goes ahead of them.
    script(shell,
           "setTimeout(() => { const end = performance.now() + 500;"
           " while (performance.now() < end); }, 450); return true;");
    keys.type(message, 10ms);
    ASSERT_TRUE(keys.click(shell, "document.querySelector('.home button[aria-label=\"Send\"]')"));
    EXPECT_TRUE(page_until(shell, "!!document.querySelector('.user-bubble')", 30s))
        << page_text(shell);
    screenshot(shell, "ui-typing-sent.png");
    Json bubble = script(shell, "return document.querySelector('.user-bubble')?.textContent;");
    EXPECT_EQ(bubble, Json(message));
    page_until(shell, "!!document.querySelector('.quiet-line.result')", 60s);
  });
  EXPECT_EQ(status, 0);

  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  auto threads = db::list_threads(**db);
  ASSERT_TRUE(threads && threads->size() == 1u);
  auto items = db::list_thread_items(**db, threads->front().id);
  ASSERT_TRUE(items && !items->empty());
  EXPECT_EQ(json_text(items->front().data, "text"), message);
}

// The mapped windows that no window manager may place (menus, tooltips): top-level and
// override-redirect.
int popups_shown(Display* display) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int shown = 0;
  XSync(display, False);
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && attributes.override_redirect) {
      ++shown;
    }
  }
  if (children) XFree(children);
  return shown;
}

TEST(HoverWindow, ATooltipGoesWhenThePointerLeavesItsControl) {
  if (!real_ui_packed()) {
    GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
  }
  TestHome home;
  {
    auto db = db::prepare_database(home.data() / "com.pelko.desktop");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db::add_project(**db, "quay-notes", make_repository(home.root() / "q").string()));
  }
  int status = run_app([&](shell::GtkShell& shell) {
    PersonInput keys;
    X11Probe probe;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.home .hero-title')", 30s));
    ASSERT_TRUE(keys.ready());
    ASSERT_TRUE(click_when_shown(shell, "button", "Continue without an account", 30s));
    ASSERT_TRUE(page_until(shell, "!document.querySelector('[role=dialog]')", 10s));
    const std::string send = "document.querySelector('.home button[aria-label=\"Add a file\"]')";
    ASSERT_TRUE(page_until(shell, "!!" + send, 20s))
        << page_text(shell) << (screenshot(shell, "ui-tooltip-home.png"), "");
    const std::string plan =
        "[...document.querySelectorAll('.home button.chip')].find((b) => b.textContent === 'Plan')";
    // Left for another part of the page, for outside the window, and after a click on it.
    for (const char* away : {"inside", "outside", "clicked"}) {
      const bool clicked = std::string(away) == "clicked";
      ASSERT_TRUE(keys.hover(shell, clicked ? plan : send)) << page_text(shell);
      EXPECT_TRUE(wait_until([&] { return popups_shown(display) > 0; }, 10s))
          << "no tooltip came (" << away << ")";
      if (clicked) {
        ASSERT_TRUE(keys.click(shell, plan));
      }
      if (std::string(away) != "outside") {
        ASSERT_TRUE(keys.hover(shell, "document.querySelector('.home .hero-title')"));
      } else {
        keys.point_at(1590, 990);
      }
      EXPECT_TRUE(wait_until([&] { return popups_shown(display) == 0; }, 5s))
          << "the tooltip stayed after the pointer left its control, " << away << " the window";
    }
    XCloseDisplay(display);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pelko::testing
