// Where the keyboard goes in the real window, with keys and clicks sent through the X server as a
// person's (XTest) under an X server of the test's own (see run_gui.sh): Tab cycles inside the
// page and never leaves it, the window's shortcuts work wherever the keyboard is, and a thread's
// browser has the keyboard while the person has the page, until a click into the interface or the
// page given back.
// gtest comes before the X11 headers, whose macros it would trip on.
#include <gtest/gtest.h>

#include "page_support.h"

#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/chromium_engine.h"
#include "db/database.h"
#include "db/store.h"
#include "shell/gtk_shell.h"
#include "shell/xtest_input.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPaletteOpen = "!!document.querySelector('.dialog.palette')";
const std::string kMessageBox = "textarea[aria-label=\"Message to the agent\"]";

// Clicks and keys as a person's, at points of the main window.
class Person {
 public:
  bool ready() const { return input_.ready(); }

  void click_at(Window window, int x, int y) {
    int rx = 0;
    int ry = 0;
    Window child = 0;
    Display* display = input_.display();
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
    input_.point_at(rx, ry);
    input_.press(1, true);
    input_.press(1, false);
  }
  void key(KeySym symbol, KeySym held = NoSymbol) {
    input_.tap(symbol, held);
    // The window takes each key in turn, as it does a person's.
    std::this_thread::sleep_for(120ms);
  }
  void type(const std::string& text) {
    for (char c : text) key(static_cast<KeySym>(c));
  }

 private:
  XTestInput input_;
};

// The centre of the first element under `selector`, in the window's pixels; none while hidden.
std::optional<std::pair<int, int>> centre_of(shell::GtkShell& shell, const std::string& selector) {
  Json at = script(shell, "const e = document.querySelector(" + dump(Json(selector)) +
                              "); if (!e) return null; const r = e.getBoundingClientRect();"
                              "if (r.width < 2 || r.height < 2) return null;"
                              "const d = window.devicePixelRatio;"
                              "return [Math.round((r.x + r.width / 2) * d),"
                              " Math.round((r.y + r.height / 2) * d)];");
  if (!at.is_array()) return std::nullopt;
  return std::pair{at[0].get<int>(), at[1].get<int>()};
}

// What has the page's focus, and whether a person would see it there: null while nothing in the
// page has it; else its label and whether it, or an element around it, is invisible.
const char* const kActive =
    "const e = document.activeElement;"
    "if (!e || e === document.body || e === document.documentElement) return null;"
    "let hidden = false;"
    "for (let at = e; at; at = at.parentElement) {"
    "  const s = getComputedStyle(at);"
    "  if (s.opacity === '0' || s.visibility === 'hidden' || s.display === 'none') hidden = true;"
    "}"
    "const r = e.getBoundingClientRect();"
    "if (r.width < 1 || r.height < 1) hidden = true;"
    "return {label: e.getAttribute('aria-label') || e.textContent.trim().slice(0, 40) || e.tagName,"
    "  hidden, box: e.matches("
    R"("textarea[aria-label=\"Message to the agent\"]")"
    ")};";

// A project, and a thread in it, as the window finds them at start.
void store_project_with_thread(const TestHome& home, const std::string& thread_title) {
  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  fs::create_directories(home.root() / "site-work");
  auto project = db::add_project(**db, "site-work", (home.root() / "site-work").string());
  ASSERT_TRUE(project) << project.error();
  if (thread_title.empty()) return;
  auto conn = (*db)->lock();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->exec(
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
      "updated_at) VALUES ('t-live', '" +
      project->id + "', '" + thread_title + "', 'claude', 'edit', '" +
      (home.root() / "site-work").string() + "', 1, 1);"));
}

// Ctrl+K opens the palette; Escape closes it again.
void palette_opens_and_closes(shell::GtkShell& shell, Person& person, const std::string& where) {
  person.key(XK_k, XK_Control_L);
  EXPECT_TRUE(page_until(shell, kPaletteOpen, 10s)) << "Ctrl+K opened no palette " << where;
  person.key(XK_Escape);
  EXPECT_TRUE(page_until(shell, "!" + kPaletteOpen, 10s)) << "Escape left the palette open";
}

TEST(FocusWindow, TabCyclesInsideThePageAndTheShortcutsWorkWhereverItStops) {
  if (!real_ui_packed()) GTEST_SKIP() << "the web UI is not built";
  TestHome home;
  store_project_with_thread(home, "");
  Person person;
  ASSERT_TRUE(person.ready()) << "no X display or no XTest";
  X11Probe probe;
  int status = run_app([&](shell::GtkShell& shell) {
    auto main = probe.find(kWindowTitle);
    ASSERT_TRUE(main);
    ASSERT_TRUE(click_when_shown(shell, "button", "Continue without an account", 30s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector(" + dump(Json(kMessageBox)) + ")", 30s))
        << page_text(shell);
    auto box = centre_of(shell, kMessageBox);
    ASSERT_TRUE(box);
    person.click_at(*main, box->first, box->second);
    ASSERT_TRUE(
        page_until(shell, "document.activeElement.matches(" + dump(Json(kMessageBox)) + ")", 10s))
        << "the click did not put the focus into the message box";
    Json stops = script(shell,
                        "return [...document.querySelectorAll('button, a[href], input, select,"
                        " textarea, [tabindex]')].filter((e) => e.tabIndex >= 0 && !e.disabled"
                        " && e.getClientRects().length > 0).length;");
    ASSERT_TRUE(stops.is_number()) << stops.dump();
    const int rounds = stops.get<int>() + 4;

    // Forward past the last control and on: the keyboard stays with the page, which comes round
    // to the message box again, and no stop is one a person cannot see.
    for (KeySym held : {KeySym(NoSymbol), KeySym(XK_Shift_L)}) {
      const std::string way = held == NoSymbol ? "Tab" : "Shift+Tab";
      bool came_round = false;
      std::vector<std::string> path;
      for (int i = 0; i < rounds && !came_round; ++i) {
        person.key(XK_Tab, held);
        EXPECT_EQ(shell.keyboard_holder("main"), "main")
            << way << " took the keyboard out of the"
            << " page after " << ::testing::PrintToString(path);
        Json active = script(shell, kActive);
        if (active.is_object()) {
          path.push_back(active["label"].get<std::string>());
          EXPECT_FALSE(active["hidden"].get<bool>())
              << way << " stopped on " << active["label"] << ", which a person cannot see";
          came_round = i > 0 && active["box"].get<bool>();
        } else {
          path.push_back("(the page)");
        }
      }
      EXPECT_TRUE(came_round) << way << " did not come round to the message box: "
                              << ::testing::PrintToString(path);
      if (way == "Tab") screenshot(shell, "focus-tab-came-round.png");
      palette_opens_and_closes(shell, person, "after " + way + " came round");
    }

    // A click on empty space, then Tab once: still in the page, and the shortcuts work.
    Json empty =
        script(shell,
               "const card = document.querySelector('.main-card').getBoundingClientRect();"
               "for (let y = card.bottom - 8; y > card.top; y -= 16) {"
               "  for (let x = card.left + 8; x < card.right; x += 16) {"
               "    const e = document.elementFromPoint(x, y);"
               "    if (e && !e.closest('button, a, input, select, textarea, label,"
               "      [tabindex], [role]'))"
               "      return [Math.round(x * devicePixelRatio), Math.round(y * devicePixelRatio)];"
               "  }"
               "}"
               "return null;");
    ASSERT_TRUE(empty.is_array()) << "no empty space on the home screen";
    person.click_at(*main, empty[0].get<int>(), empty[1].get<int>());
    person.key(XK_Tab);
    EXPECT_EQ(shell.keyboard_holder("main"), "main") << "Tab after a click on empty space";
    palette_opens_and_closes(shell, person, "after a click on empty space and Tab");
    person.key(XK_n, XK_Control_L);
    EXPECT_TRUE(
        page_until(shell, "!!document.querySelector(" + dump(Json(kMessageBox)) + ")", 10s));
    EXPECT_EQ(shell.keyboard_holder("main"), "main");
    screenshot(shell, "focus-after-empty-click.png");
  });
  EXPECT_EQ(status, 0);
}

// A page that shows which key it got last: one colour at first, another for "k" (with or without
// Ctrl), a third for any other key (modifier keys alone change nothing). Its field has the focus,
// so a key that reaches the page would also type into it.
const char* const kKeyPage =
    "<!doctype html><title>keys</title>"
    "<body style=\"margin:0;height:100vh;background:rgb(200,20,140)\">"
    "<input autofocus style=\"position:absolute;left:4px;top:4px;width:40px\">"
    "<script>document.addEventListener('keydown', (e) => {"
    "  if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;"
    "  document.body.style.background = e.key.toLowerCase() === 'k' ? 'rgb(30,40,220)'"
    "    : 'rgb(20,180,70)'; }, true);</script></body>";

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};
constexpr Rgb kUntouched{200, 20, 140};
constexpr Rgb kGotK{30, 40, 220};
constexpr Rgb kGotOther{20, 180, 70};

std::optional<Rgb> colour_at(X11Probe& probe, Window window, int x, int y) {
  auto shot = probe.capture(window);
  if (!shot || x >= shot->width || y >= shot->height) return std::nullopt;
  std::size_t at = (std::size_t(y) * shot->width + x) * 3;
  return Rgb{shot->rgb[at], shot->rgb[at + 1], shot->rgb[at + 2]};
}

bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

bool shows(X11Probe& probe, Window window, int x, int y, Rgb colour, std::chrono::seconds limit) {
  return wait_until(
      [&] {
        auto seen = colour_at(probe, window, x, y);
        return seen && near(*seen, colour);
      },
      limit);
}

// The colour stays at (x, y) for a while: the server's copy shows what the page drew.
bool stays(X11Probe& probe, Window window, int x, int y, Rgb colour) {
  bool changed = wait_until(
      [&] {
        auto seen = colour_at(probe, window, x, y);
        return seen && !near(*seen, colour);
      },
      1500ms);
  return !changed;
}

// The live page's surface in the thread's side panel, in the window's pixels.
std::optional<std::pair<int, int>> surface_centre(shell::GtkShell& shell) {
  return centre_of(shell,
                   ".browser-side .browser-surface[aria-label=\"Interactive Chromium browser\"]");
}

TEST(FocusWindow, TakingOverGivesThePageTheKeyboardYetTheShortcutsAndClicksStayTheInterfaces) {
  if (!real_ui_packed()) GTEST_SKIP() << "the web UI is not built";
  if (!browser::find_chromium()) GTEST_SKIP() << "no chromium here";
  TestHome home;
  store_project_with_thread(home, "Live page");
  LoopbackPage site(kKeyPage);
  Person person;
  ASSERT_TRUE(person.ready()) << "no X display or no XTest";
  X11Probe probe;
  int status = run_app([&](shell::GtkShell& shell) {
    auto main = probe.find(kWindowTitle);
    ASSERT_TRUE(main);
    const std::string browser_view = "browser-t-live";
    auto page_has_keyboard = [&](const std::string& after) {
      EXPECT_TRUE(wait_until([&] { return shell.keyboard_holder("main") == browser_view; }, 10s))
          << after << " did not give the page the keyboard, " << shell.keyboard_holder("main")
          << " has it";
    };
    auto interface_has_keyboard = [&](const std::string& after) {
      EXPECT_TRUE(wait_until([&] { return shell.keyboard_holder("main") == "main"; }, 10s))
          << after << " left the keyboard with " << shell.keyboard_holder("main");
    };
    ASSERT_TRUE(click_when_shown(shell, "button", "Continue without an account", 30s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "document.querySelectorAll('.thread-row').length === 1", 30s))
        << page_text(shell);
    script(shell, "document.querySelector('.thread-row').click(); return true;");
    const std::string browser_button = "button[aria-label=\"The agent\\'s browser\"]";
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('" + browser_button + "')", 30s))
        << page_text(shell);
    script(shell, "document.querySelector('" + browser_button + "').click(); return true;");

    // The person opens the site: it is theirs, and so is the keyboard. Given back, the keyboard
    // returns to the interface; taken over again, it goes to the page again.
    ASSERT_TRUE(
        page_until(shell, "!!document.querySelector('input[aria-label=\"Website address\"]')", 20s))
        << page_text(shell);
    ASSERT_EQ(
        script(shell, set_field("input[aria-label=\"Website address\"]", dump(Json(site.url()))) +
                          " return true;"),
        Json(true));
    ASSERT_TRUE(click_when_shown(shell, ".browser-panel button, form button", "Open"))
        << page_text(shell);
    std::optional<std::pair<int, int>> page;
    ASSERT_TRUE(wait_until([&] { return (page = surface_centre(shell)).has_value(); }, 60s))
        << page_text(shell);
    ASSERT_TRUE(shows(probe, *main, page->first, page->second, kUntouched, 60s))
        << "the window does not show the site";
    page_has_keyboard("opening the site");
    ASSERT_TRUE(click_when_shown(shell, "button", "Give back to the agent")) << page_text(shell);
    interface_has_keyboard("giving the page back");
    ASSERT_TRUE(click_when_shown(shell, ".browser-actions button", "Take over"))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.browser-taken')", 20s));
    page_has_keyboard("taking over");

    // Float, then back into the thread: each new place of the page taken over gets the keyboard.
    ASSERT_TRUE(click_when_shown(shell, ".browser-actions button", "Float")) << page_text(shell);
    ASSERT_TRUE(
        page_until(shell, "!!document.querySelector('.floating-frame .browser-surface')", 20s))
        << page_text(shell);
    page_has_keyboard("floating the page");
    ASSERT_TRUE(wait_until(
        [&] {
          return script(shell,
                        "const b = document.querySelector('button[aria-label=\"Bring the page back"
                        " into its thread\"]'); if (!b) return false; b.click(); return true;") ==
                 Json(true);
        },
        20s));
    ASSERT_TRUE(wait_until([&] { return (page = surface_centre(shell)).has_value(); }, 30s))
        << page_text(shell);
    ASSERT_TRUE(shows(probe, *main, page->first, page->second, kUntouched, 30s));
    page_has_keyboard("bringing the page back");
    screenshot(shell, "focus-browser-brought-back.png");

    // Ctrl+K is still the palette's, which keeps the keyboard, and the site gets no key of it.
    palette_opens_and_closes(shell, person, "while the page had the keyboard");
    interface_has_keyboard("the palette");
    ASSERT_TRUE(wait_until([&] { return (page = surface_centre(shell)).has_value(); }, 30s));
    // The page's view may take a moment to show again once the palette has gone.
    EXPECT_TRUE(shows(probe, *main, page->first, page->second, kUntouched, 30s) &&
                stays(probe, *main, page->first, page->second, kUntouched))
        << "the site got a key of the palette's";

    // From the page, a click into the message box gives the interface the keyboard, and the
    // typing lands there.
    person.click_at(*main, page->first, page->second);
    page_has_keyboard("the click into the page");
    auto box = centre_of(shell, kMessageBox);
    ASSERT_TRUE(box);
    person.click_at(*main, box->first, box->second);
    interface_has_keyboard("the click into the message box");
    person.type("hello");
    EXPECT_TRUE(page_until(
        shell, "document.querySelector(" + dump(Json(kMessageBox)) + ").value.includes('hello')",
        10s))
        << "the typing did not reach the message box";
    ASSERT_TRUE(wait_until([&] { return (page = surface_centre(shell)).has_value(); }, 30s));
    EXPECT_TRUE(shows(probe, *main, page->first, page->second, kUntouched, 10s) &&
                stays(probe, *main, page->first, page->second, kUntouched))
        << "a key reached the site";

    // Clicked into, the page has the keyboard and its keys; the window's shortcuts stay the
    // interface's.
    person.click_at(*main, page->first, page->second);
    page_has_keyboard("the click into the page after the typing");
    person.key(XK_x);
    EXPECT_TRUE(shows(probe, *main, page->first, page->second, kGotOther, 20s))
        << "a key typed into the page after a click did not reach it";
    person.key(XK_k, XK_Control_L);
    EXPECT_TRUE(page_until(shell, kPaletteOpen, 10s)) << "Ctrl+K went to the page";
    interface_has_keyboard("Ctrl+K from the page");
    person.key(XK_Escape);
    EXPECT_TRUE(page_until(shell, "!" + kPaletteOpen, 10s));
    ASSERT_TRUE(wait_until([&] { return (page = surface_centre(shell)).has_value(); }, 30s));
    EXPECT_TRUE(shows(probe, *main, page->first, page->second, kGotOther, 20s))
        << "the site got the palette's key";
    screenshot(shell, "focus-browser-after-shortcut.png");

    // Given back, the keyboard is the interface's again.
    person.click_at(*main, page->first, page->second);
    page_has_keyboard("the second click into the page");
    ASSERT_TRUE(click_when_shown(shell, "button", "Give back to the agent")) << page_text(shell);
    interface_has_keyboard("giving the page back at the end");
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pelko::testing
