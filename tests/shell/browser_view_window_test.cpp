// The live view of a thread's browser in the real window, under an X server of the test's own
// (see run_gui.sh): frame children laid over the interface view show the pushed images at their
// area and report the person's input on them, and pop-out windows keep above the others, hold
// their close back and take the children with them until they go.
// gtest comes before the X11 headers, whose macros it would trip on.
#include <gtest/gtest.h>

#include "page_support.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/chromium_engine.h"
#include "db/database.h"
#include "db/store.h"
#include "host/child_views.h"
#include "shell/gtk_shell.h"
#include "shell/xtest_input.h"
#include "support/procfs.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = host::ChildInput::Kind;

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

constexpr Rgb kRed{230, 20, 20};
constexpr Rgb kGreen{20, 200, 40};
constexpr Rgb kBlue{30, 40, 220};

// A PNG of `width` x `height` whose left half is `left` and right half `right`.
std::vector<std::uint8_t> png(Rgb left, Rgb right, int width = 8, int height = 4) {
  std::vector<guchar> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = x < width / 2 ? left : right;
      pixels.insert(pixels.end(), {guchar(c.r), guchar(c.g), guchar(c.b)});
    }
  }
  shell::GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(pixels.data(), pixels.size()));
  auto texture = shell::GObjectPtr<GdkTexture>::adopt(
      gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8, bytes.get(), gsize(width) * 3));
  shell::GlibPtr<GBytes, g_bytes_unref> encoded(gdk_texture_save_to_png_bytes(texture.get()));
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(encoded.get(), &size));
  return {data, data + size};
}

Rgb pixel(const X11Probe::Image& image, int x, int y) {
  std::size_t at = (std::size_t(y) * image.width + x) * 3;
  return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

// The X server's side of the test: captures, properties and input as a person's, through XTest.
class XSide {
 public:
  bool ok() const { return input_.ready(); }
  X11Probe& probe() { return probe_; }

  // Waits until the window's pixel at (x, y) has the colour.
  bool shows(Window window, int x, int y, Rgb colour, std::chrono::seconds limit = 15s) {
    return wait_until(
        [&] {
          auto shot = probe_.capture(window);
          return shot && x < shot->width && y < shot->height && near(pixel(*shot, x, y), colour);
        },
        limit);
  }
  // The colour stays away from (x, y) for a while.
  bool stays_without(Window window, int x, int y, Rgb colour) {
    bool seen = wait_until(
        [&] {
          auto shot = probe_.capture(window);
          return shot && near(pixel(*shot, x, y), colour);
        },
        1500ms);
    return !seen;
  }
  // The colour leaves (x, y) (the server's copy lags what was asked) and stays away.
  bool clears(Window window, int x, int y, Rgb colour) {
    bool gone = wait_until(
        [&] {
          auto shot = probe_.capture(window);
          return shot && !near(pixel(*shot, x, y), colour);
        },
        15s);
    return gone && stays_without(window, x, y, colour);
  }

  // Requests sent to the window manager through the root window are seen from now on.
  void watch_root() {
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  // Whether the window asked the window manager to keep it above the others, as EWMH says.
  bool asked_above(Window window) {
    Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != ClientMessage) continue;
      const XClientMessageEvent& message = event.xclient;
      if (message.window == window && message.message_type == state && message.format == 32 &&
          message.data.l[0] == 1 && Atom(message.data.l[1]) == above) {
        asked_above_ = true;
      }
    }
    return asked_above_;
  }

  // Moves the pointer to (x, y) of the window.
  void move(Window window, int x, int y) {
    int rx = 0;
    int ry = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
    input_.point_at(rx, ry);
  }
  void click(unsigned button) {
    input_.press(button, true);
    input_.press(button, false);
  }
  // Types the key, with the modifier key held when one is given.
  void key(KeySym symbol, KeySym modifier = NoSymbol) { input_.tap(symbol, modifier); }

 private:
  XTestInput input_;
  Display* display_ = input_.display();
  bool asked_above_ = false;
  X11Probe probe_;
};

// What a frame child reported, from the main thread.
class InputLog {
 public:
  std::function<void(const host::ChildInput&)> sink() {
    return [this](const host::ChildInput& input) {
      std::lock_guard lock(mutex_);
      events_.push_back(input);
    };
  }
  std::vector<host::ChildInput> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Whether an event of the kind and key code has come.
  bool has(Kind kind, const std::string& code) {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(events_,
                               [&](const auto& e) { return e.kind == kind && e.code == code; });
  }
  // Whether no event comes for a while: the wait is the check.
  bool stays_empty(std::chrono::milliseconds span) {
    return holds_for(span, [&] {
      std::lock_guard lock(mutex_);
      return events_.empty();
    });
  }
  // Waits for an event of the kind and gives the first one; the others seen stay taken.
  std::optional<host::ChildInput> wait_for(Kind kind, std::chrono::seconds limit = 10s) {
    std::optional<host::ChildInput> found;
    wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          for (const auto& event : events_) {
            if (event.kind == kind) {
              found = event;
              break;
            }
          }
          return found.has_value();
        },
        limit);
    return found;
  }

 private:
  std::mutex mutex_;  // guards events_
  std::vector<host::ChildInput> events_;
};

TEST(BrowserViewWindow, AFrameChildShowsTheNewestFrameAtItsAreaAndReportsInputOnIt) {
  TestHome home;
  XSide x;
  ASSERT_TRUE(x.ok()) << "no X display or no XTest";
  InputLog log;
  int status = run_app([&](shell::GtkShell& shell) {
    auto main = x.probe().find(kWindowTitle);
    ASSERT_TRUE(main);
    host::ChildViews& views = shell;

    host::FrameChildSpec spec;
    spec.window = "main";
    spec.label = "browser-t1";
    spec.placement = {100, 120, 400, 300};
    spec.on_input = log.sink();
    ASSERT_TRUE(views.add_frame_child(spec));
    EXPECT_EQ(views.child_window("browser-t1"), "main");
    EXPECT_EQ(views.add_frame_child(spec).error(), "A window labelled browser-t1 already exists.");
    EXPECT_EQ(views.show_frame("browser-none", png(kRed, kRed)).error(),
              "There is no child view labelled browser-none.");

    // Hidden at first: a frame waits until the view is shown.
    ASSERT_TRUE(views.show_frame("browser-t1", png(kRed, kGreen)));
    EXPECT_TRUE(x.stays_without(*main, 150, 200, kRed));
    ASSERT_TRUE(views.show_child("browser-t1", true));
    // The image fills the area: its left half on the left, its right half on the right.
    EXPECT_TRUE(x.shows(*main, 110, 130, kRed));
    EXPECT_TRUE(x.shows(*main, 490, 410, kGreen));
    auto shot = x.probe().capture(*main);
    ASSERT_TRUE(shot);
    EXPECT_FALSE(near(pixel(*shot, 95, 200), kRed)) << "the view reaches beyond its area";
    EXPECT_FALSE(near(pixel(*shot, 300, 425), kGreen)) << "the view reaches beyond its area";
    EXPECT_TRUE(X11Probe::save_png(*shot, artefact("browser-frame.png")));

    // A burst of frames ends on the last one.
    for (int i = 0; i < 120; ++i) {
      Rgb colour = i % 2 ? kGreen : kRed;
      ASSERT_TRUE(views.show_frame("browser-t1", png(colour, colour)));
    }
    ASSERT_TRUE(views.show_frame("browser-t1", png(kBlue, kBlue)));
    EXPECT_TRUE(x.shows(*main, 300, 270, kBlue));

    // Placed anew: it moves and takes the new size.
    ASSERT_TRUE(views.place_child("browser-t1", {600, 200, 200, 150}));
    EXPECT_TRUE(x.shows(*main, 605, 205, kBlue));
    EXPECT_TRUE(x.shows(*main, 795, 345, kBlue));
    EXPECT_TRUE(x.clears(*main, 150, 200, kBlue));
    EXPECT_TRUE(x.stays_without(*main, 700, 360, kBlue));

    // The person's input, in the view's own pixels.
    log.take();
    x.move(*main, 650, 260);
    auto moved = log.wait_for(Kind::mouse_moved);
    ASSERT_TRUE(moved) << "no pointer motion reached the view";
    EXPECT_NEAR(moved->x, 50, 1);
    EXPECT_NEAR(moved->y, 60, 1);
    x.click(1);
    auto released = log.wait_for(Kind::mouse_released);
    ASSERT_TRUE(released);
    auto events = log.take();
    auto pressed = std::ranges::find(events, Kind::mouse_pressed, &host::ChildInput::kind);
    ASSERT_NE(pressed, events.end());
    EXPECT_EQ(pressed->button, 1);
    EXPECT_EQ(pressed->click_count, 1);
    EXPECT_NEAR(pressed->x, 50, 1);
    EXPECT_NEAR(pressed->y, 60, 1);
    EXPECT_EQ(released->button, 1);
    // A second click at once is a double click; another button starts its own count.
    x.click(1);
    ASSERT_TRUE(log.wait_for(Kind::mouse_released));
    events = log.take();
    pressed = std::ranges::find(events, Kind::mouse_pressed, &host::ChildInput::kind);
    ASSERT_NE(pressed, events.end());
    EXPECT_EQ(pressed->click_count, 2);
    x.click(3);
    ASSERT_TRUE(log.wait_for(Kind::mouse_released));
    events = log.take();
    pressed = std::ranges::find(events, Kind::mouse_pressed, &host::ChildInput::kind);
    ASSERT_NE(pressed, events.end());
    EXPECT_EQ(pressed->button, 3);
    EXPECT_EQ(pressed->click_count, 1);

    // A wheel step down and one up, in pixels, where the pointer is.
    x.click(5);
    auto wheel = log.wait_for(Kind::wheel);
    ASSERT_TRUE(wheel) << "no wheel event reached the view";
    EXPECT_EQ(wheel->delta_y, 100);
    EXPECT_NEAR(wheel->x, 50, 1);
    log.take();
    x.click(4);
    wheel = log.wait_for(Kind::wheel);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->delta_y, -100);

    // A click alone leaves the keyboard where it was; given the keyboard, the view reports the
    // keys with their names and codes.
    log.take();
    x.key(XK_b);
    EXPECT_TRUE(log.stays_empty(500ms)) << "a click took the keyboard into the view";
    ASSERT_TRUE(views.focus_child("browser-t1"));
    struct KeyCase {
      KeySym symbol;
      KeySym held;
      std::string key, code, text;
      int key_code;
      int modifiers;
    };
    const std::vector<KeyCase> keys = {
        {XK_a, NoSymbol, "a", "KeyA", "a", 65, 0},
        {XK_a, XK_Shift_L, "A", "KeyA", "A", 65, 8},
        // A shortcut types nothing.
        {XK_a, XK_Control_L, "a", "KeyA", "", 65, 2},
        {XK_7, NoSymbol, "7", "Digit7", "7", 55, 0},
        {XK_Return, NoSymbol, "Enter", "Enter", "\r", 13, 0},
        {XK_BackSpace, NoSymbol, "Backspace", "Backspace", "", 8, 0},
        {XK_Tab, NoSymbol, "Tab", "Tab", "", 9, 0},
        {XK_Left, NoSymbol, "ArrowLeft", "ArrowLeft", "", 37, 0},
        {XK_Page_Down, NoSymbol, "PageDown", "PageDown", "", 34, 0},
        {XK_space, NoSymbol, " ", "Space", " ", 32, 0},
    };
    for (const KeyCase& c : keys) {
      const std::string name = c.code + (c.modifiers ? " with modifiers" : "");
      log.take();
      x.key(c.symbol, c.held);
      // The release of a key held with the last one may come late: it is passed over.
      ASSERT_TRUE(wait_until([&] { return log.has(Kind::key_up, c.code); }, 10s))
          << "no key reached the view for " << name;
      auto got = log.take();
      auto down = std::ranges::find(got, c.code, &host::ChildInput::code);
      ASSERT_NE(down, got.end()) << name;
      EXPECT_EQ(down->kind, Kind::key_down) << name;
      EXPECT_EQ(down->key, c.key) << name;
      EXPECT_EQ(down->text, c.text) << name;
      EXPECT_EQ(down->key_code, c.key_code) << name;
      EXPECT_EQ(down->modifiers, c.modifiers) << name;
      auto up = std::find_if(down + 1, got.end(), [&](const host::ChildInput& e) {
        return e.kind == Kind::key_up && e.code == c.code;
      });
      ASSERT_NE(up, got.end()) << name;
      EXPECT_EQ(up->text, "") << name;
    }

    // Hidden, it shows nothing more and takes no input; closed, its label is free.
    ASSERT_TRUE(views.show_child("browser-t1", false));
    EXPECT_TRUE(x.clears(*main, 700, 270, kBlue));
    log.take();
    x.click(1);
    EXPECT_TRUE(log.stays_empty(500ms)) << "a hidden view took a click";
    ASSERT_TRUE(views.close_child("browser-t1"));
    EXPECT_FALSE(views.child_exists("browser-t1"));
    EXPECT_EQ(views.show_frame("browser-t1", png(kRed, kRed)).error(),
              "There is no child view labelled browser-t1.");
    spec.on_input = nullptr;
    EXPECT_TRUE(views.add_frame_child(spec));
  });
  EXPECT_EQ(status, 0);
}

TEST(BrowserViewWindow, EveryViewAndWindowOperationRefusesALabelItDoesNotKnow) {
  TestHome home;
  int status = run_app([&](shell::GtkShell& shell) {
    host::ChildViews& views = shell;
    host::FrameChildSpec frame{
        .window = "main", .label = "browser-t1", .placement = {0, 0, 40, 30}};
    ASSERT_TRUE(views.add_frame_child(frame));
    host::WebChildSpec web{.window = "pip-none", .label = "design-1", .url = "about:blank"};
    const std::string no_child = "There is no child view labelled browser-none.";
    const std::string no_window = "There is no window labelled pip-none.";
    struct Case {
      const char* what;
      host::ShellResult result;
      std::string expected;
    };
    const std::vector<Case> cases = {
        {"place", views.place_child("browser-none", {0, 0, 10, 10}), no_child},
        {"show", views.show_child("browser-none", true), no_child},
        {"move", views.move_child("browser-none", "main"), no_child},
        {"move into no window", views.move_child("browser-t1", "pip-none"), no_window},
        {"focus", views.focus_child("browser-none"), no_child},
        {"unfocus", views.unfocus_child("browser-none"), no_child},
        {"navigate", views.navigate_child("browser-none", "about:blank"), no_child},
        {"navigate a frame", views.navigate_child("browser-t1", "about:blank"),
         "The view browser-t1 shows no pages."},
        {"close", views.close_child("browser-none"), no_child},
        {"present", views.present_window("pip-none"), no_window},
        {"destroy", views.destroy_window("pip-none"), no_window},
        {"a web child of no window", views.add_web_child(web), no_window},
        {"a frame child whose label is taken", views.add_frame_child(frame),
         "A window labelled browser-t1 already exists."},
    };
    for (const Case& c : cases) {
      ASSERT_FALSE(c.result) << c.what;
      EXPECT_EQ(c.result.error(), c.expected) << c.what;
    }
    // Nothing refused changed the view that is there.
    EXPECT_EQ(views.child_window("browser-t1"), "main");
    EXPECT_FALSE(views.child_exists("design-1"));
    ASSERT_TRUE(views.close_child("browser-t1"));
    EXPECT_FALSE(views.child_exists("browser-t1"));
  });
  EXPECT_EQ(status, 0);
}

TEST(BrowserViewWindow, APopOutWindowKeepsAboveHoldsItsCloseAndGivesItsChildrenBack) {
  TestHome home;
  XSide x;
  ASSERT_TRUE(x.ok()) << "no X display or no XTest";
  int status = run_app([&](shell::GtkShell& shell) {
    auto main = x.probe().find(kWindowTitle);
    ASSERT_TRUE(main);
    host::ChildViews& views = shell;
    EXPECT_EQ(views.x11_window("main"), *main);
    EXPECT_EQ(views.x11_window("pip-none"), 0u);

    host::FrameChildSpec frame;
    frame.window = "main";
    frame.label = "browser-t1";
    frame.placement = {10, 10, 200, 120};
    frame.visible = true;
    ASSERT_TRUE(views.add_frame_child(frame));
    ASSERT_TRUE(views.show_frame("browser-t1", png(kGreen, kGreen)));
    EXPECT_TRUE(x.shows(*main, 100, 60, kGreen));

    std::atomic<int> close_requests{0};
    std::atomic<int> ends{0};
    host::ChildWindowSpec spec;
    spec.label = "pip-t1";
    spec.url = "index.html#pip=t1";
    spec.title = "A page — Pelko Desktop";
    spec.width = 480;
    spec.height = 340;
    spec.min_width = 280;
    spec.min_height = 200;
    spec.always_on_top = true;
    spec.on_close_requested = [&] { ++close_requests; };
    spec.on_destroyed = [&] { ++ends; };
    x.watch_root();
    ASSERT_TRUE(views.open_window(spec));
    EXPECT_EQ(views.open_window(spec).error(), "A window labelled pip-t1 already exists.");
    EXPECT_TRUE(views.window_exists("pip-t1"));

    std::optional<Window> pip;
    ASSERT_TRUE(wait_until(
        [&] {
          pip = x.probe().find(spec.title);
          auto facts = pip ? x.probe().facts(*pip) : std::nullopt;
          return facts && facts->mapped;
        },
        20s));
    auto facts = x.probe().facts(*pip);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 480);
    EXPECT_EQ(facts->height, 340);
    EXPECT_EQ(facts->min_width, 280);
    EXPECT_EQ(facts->min_height, 200);
    EXPECT_EQ(views.x11_window("pip-t1"), *pip);
    EXPECT_TRUE(wait_until([&] { return x.asked_above(*pip); }, 5s))
        << "the window does not ask to stay above";
    auto listed = views.windows_with_prefix("pip-");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, "pip-t1");
    EXPECT_TRUE(listed[0].second.visible);
    EXPECT_TRUE(listed[0].second.always_on_top);

    // The view moves into the window and shows its frames there.
    ASSERT_TRUE(views.move_child("browser-t1", "pip-t1"));
    EXPECT_EQ(views.child_window("browser-t1"), "pip-t1");
    ASSERT_TRUE(views.place_child("browser-t1", {40, 50, 300, 200}));
    ASSERT_TRUE(views.show_frame("browser-t1", png(kRed, kRed)));
    EXPECT_TRUE(x.shows(*pip, 190, 150, kRed));
    EXPECT_TRUE(x.clears(*main, 100, 60, kGreen));
    EXPECT_EQ(views.move_child("browser-t1", "pip-none").error(),
              "There is no window labelled pip-none.");

    // The person's close is told and held back; the window goes only when destroyed.
    x.probe().request_close(*pip);
    EXPECT_TRUE(wait_until([&] { return close_requests == 1; }, 10s));
    EXPECT_TRUE(holds_for(300ms, [&] { return views.window_exists("pip-t1") && ends == 0; }));
    EXPECT_TRUE(views.window_exists("pip-t1"));
    EXPECT_EQ(ends, 0);
    ASSERT_TRUE(views.destroy_window("pip-t1"));
    EXPECT_TRUE(wait_until([&] { return ends == 1; }, 10s));
    EXPECT_FALSE(views.window_exists("pip-t1"));
    EXPECT_TRUE(views.windows_with_prefix("pip-").empty());
    EXPECT_EQ(views.destroy_window("pip-t1").error(), "There is no window labelled pip-t1.");

    // Its child is back in the main window, hidden, until shown again.
    EXPECT_EQ(views.child_window("browser-t1"), "main");
    EXPECT_TRUE(x.stays_without(*main, 190, 150, kRed));
    ASSERT_TRUE(views.show_child("browser-t1", true));
    EXPECT_TRUE(x.shows(*main, 190, 150, kRed));
    EXPECT_TRUE(holds_for(300ms, [&] { return close_requests == 1 && ends == 1; }));
    EXPECT_EQ(close_requests, 1);
    EXPECT_EQ(ends, 1);
  });
  EXPECT_EQ(status, 0);
}

// Where the page's browser surface lies, in the window's pixels; none while there is none.
std::optional<host::ChildPlacement> surface_area(shell::GtkShell& shell, const std::string& label) {
  Json area = script(
      shell, "const e = document.querySelector('.browser-surface[aria-label=" + dump(Json(label)) +
                 "]'); if (!e) return null; const r = e.getBoundingClientRect();"
                 "if (r.width < 40 || r.height < 40) return null;"
                 "const d = window.devicePixelRatio;"
                 "return [r.x * d, r.y * d, r.width * d, r.height * d].map(Math.round);");
  if (!area.is_array()) return std::nullopt;
  return host::ChildPlacement{area[0].get<int>(), area[1].get<int>(), area[2].get<std::uint32_t>(),
                              area[3].get<std::uint32_t>()};
}

// Processes whose command line names `text` (the test's own home, in a browser's profile path).
std::vector<int> processes_naming(const std::string& text) {
  return proc::with_command_line_holding(text);
}

// A page that is one colour and takes the other at every press of the pointer.
const char* const kTogglePage =
    "<!doctype html><title>toggle</title>"
    "<body style=\"margin:0;height:100vh;background:rgb(200,20,140)\">"
    "<script>document.addEventListener('mousedown', () => { const s = document.body.style;"
    "s.background = s.background.includes('200, 20, 140') ? 'rgb(20,180,70)' :"
    " 'rgb(200,20,140)'; });</script></body>";
constexpr Rgb kPageFirst{200, 20, 140};
constexpr Rgb kPageSecond{20, 180, 70};

TEST(BrowserViewWindow, AThreadsBrowserShowsTheLivePageTakesTheClickOfThePersonAndPopsOut) {
  if (!real_ui_packed()) GTEST_SKIP() << "the web UI is not built";
  if (!browser::find_chromium()) GTEST_SKIP() << "no chromium here";
  TestHome home;
  {
    auto db = db::prepare_database(home.data() / "com.pelko.desktop");
    ASSERT_TRUE(db) << db.error();
    fs::create_directories(home.root() / "site-work");
    auto project = db::add_project(**db, "site-work", (home.root() / "site-work").string());
    ASSERT_TRUE(project) << project.error();
    auto conn = (*db)->lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
        "updated_at) VALUES ('t-live', '" +
        project->id + "', 'Live page', 'claude', 'edit', '" + (home.root() / "site-work").string() +
        "', 1, 1);"));
  }
  LoopbackPage site(kTogglePage);
  XSide x;
  ASSERT_TRUE(x.ok()) << "no X display or no XTest";
  int status = run_app([&](shell::GtkShell& shell) {
    auto main = x.probe().find(kWindowTitle);
    ASSERT_TRUE(main);
    ASSERT_TRUE(click_when_shown(shell, "button", "Continue without an account", 30s))
        << page_text(shell);
    script(shell,
           "const g = window.__PELKO__;"
           "if (!g.__log) { g.__log = []; const prev = g.receive;"
           "  g.receive = (m) => { g.__log.push(typeof m === 'string' ? JSON.parse(m) : m);"
           "    if (prev) prev(m); }; }"
           "return true;");
    ASSERT_TRUE(page_until(shell, "document.querySelectorAll('.thread-row').length === 1", 30s))
        << page_text(shell);
    script(shell, "document.querySelector('.thread-row').click(); return true;");
    ASSERT_TRUE(page_until(
        shell, "!!document.querySelector('button[aria-label=\"The agent\\'s browser\"]')", 30s))
        << page_text(shell);
    script(shell,
           "document.querySelector('button[aria-label=\"The agent\\'s browser\"]').click();"
           "return true;");

    // The person opens the fixture site: the panel shows the live page, and the person has it.
    ASSERT_TRUE(
        page_until(shell, "!!document.querySelector('input[aria-label=\"Website address\"]')", 20s))
        << page_text(shell);
    ASSERT_EQ(
        script(shell, set_field("input[aria-label=\"Website address\"]", dump(Json(site.url()))) +
                          " return true;"),
        Json(true));
    ASSERT_TRUE(click_when_shown(shell, ".browser-panel button, form button", "Open"))
        << page_text(shell);
    std::optional<host::ChildPlacement> area;
    ASSERT_TRUE(wait_until(
        [&] { return (area = surface_area(shell, "Interactive Chromium browser")).has_value(); },
        60s))
        << page_text(shell);
    int cx = area->x + int(area->width / 2);
    int cy = area->y + int(area->height / 2);
    ASSERT_TRUE(x.shows(*main, cx, cy, kPageFirst, 60s)) << "the window does not show the page";
    if (auto shot = x.probe().capture(*main)) {
      EXPECT_TRUE(X11Probe::save_png(*shot, artefact("browser-live-view.png")));
    }
    EXPECT_FALSE(processes_naming(home.root().string()).empty()) << "no browser of this home runs";

    // Taken over: the person's click reaches the page.
    x.move(*main, cx, cy);
    x.click(1);
    EXPECT_TRUE(x.shows(*main, cx, cy, kPageSecond, 30s)) << "the click did not reach the page";

    // Given back: the agent has the page again and the person's clicks stay out of it.
    ASSERT_TRUE(click_when_shown(shell, "button", "Give back to the agent")) << page_text(shell);
    ASSERT_TRUE(wait_until(
        [&] { return surface_area(shell, "Chromium browser controlled by the agent").has_value(); },
        20s))
        << page_text(shell);
    EXPECT_TRUE(page_until(shell,
                           "[...document.querySelectorAll('button')].some((b) => "
                           "b.textContent.trim() === 'Take over')",
                           10s));
    x.click(1);
    EXPECT_TRUE(x.stays_without(*main, cx, cy, kPageFirst))
        << "a click went through after give back";

    // Popped out: the page shows in a window of its own, which stays above the others.
    x.watch_root();
    ASSERT_TRUE(click_when_shown(shell, "button", "Pop out")) << page_text(shell);
    std::optional<Window> pip;
    ASSERT_TRUE(wait_until(
        [&] {
          pip = x.probe().find("Live page — Pelko Desktop");
          auto facts = pip ? x.probe().facts(*pip) : std::nullopt;
          return facts && facts->mapped;
        },
        30s));
    EXPECT_TRUE(wait_until([&] { return x.asked_above(*pip); }, 5s));
    std::optional<X11Probe::Image> popped;
    EXPECT_TRUE(wait_until(
        [&] {
          popped = x.probe().capture(*pip);
          if (!popped) return false;
          int hits = 0;
          for (int py = 0; py < popped->height; py += 8) {
            for (int px = 0; px < popped->width; px += 8) {
              hits += near(pixel(*popped, px, py), kPageSecond);
            }
          }
          return hits > 100;
        },
        60s))
        << "the pop-out window does not show the page";
    if (popped) EXPECT_TRUE(X11Probe::save_png(*popped, artefact("browser-pop-out.png")));

    // The person closes it: it goes, and the main window hears of it once.
    x.probe().request_close(*pip);
    EXPECT_TRUE(wait_until([&] { return !x.probe().find("Live page — Pelko Desktop"); }, 20s));
    Json log;
    auto closed = [&] {
      log = script(shell, "return window.__PELKO__.__log || [];");
      return std::ranges::count_if(
          log, [](const Json& m) { return m.contains("event") && m["event"] == "pip-closed"; });
    };
    EXPECT_TRUE(wait_until([&] { return closed() >= 1; }, 20s));
    EXPECT_TRUE(holds_for(
        2s, [&] { return closed() == 1; }, 200ms))
        << log.dump();
    for (const Json& m : log) {
      if (m.contains("event") && m["event"] == "pip-closed") {
        EXPECT_EQ(m["payload"], Json({{"thread_id", "t-live"}})) << m.dump();
      }
    }
  });
  EXPECT_EQ(status, 0);
  // Quitting ended the thread's browser.
  EXPECT_TRUE(wait_until([&] { return processes_naming(home.root().string()).empty(); }, 10s));
}
}  // namespace
}  // namespace pelko::testing
