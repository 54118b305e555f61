// The real window, under an X server and a session bus of the test's own (see run_gui.sh): the
// page bridge, events, channels and the permission check inside WebKit, a second start, closing
// and quitting, and the tray as a status-notifier host sees it.
#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "gui_support.h"
#include "main/desktop.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/process.h"
#include "shell/gtk_shell.h"
#include "support/procfs.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitle = "Pelko Desktop";

std::string program() {
  return std::string(PELKO_BINARY_DIR) + "/pelko-desktop";
}

fs::path artefact(const std::string& name) {
  fs::path dir = fs::path(PELKO_BINARY_DIR) / "tests" / "shell";
  fs::create_directories(dir);
  return dir / name;
}

// Runs a script in a web view and gives its JSON value.
std::optional<Json> script(shell::GtkShell& shell, const std::string& label, std::string body,
                           std::chrono::seconds limit = 20s) {
  auto future = shell.run_script(label, std::move(body));
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the script in " << label << " did not finish";
    return std::nullopt;
  }
  auto result = future.get();
  if (!result) {
    ADD_FAILURE() << "the script in " << label << " failed: " << result.error();
    return std::nullopt;
  }
  auto parsed = parse_json(*result);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// One call from the page, as the web UI's transport makes it; the reply envelope, or null when
// the shell dropped the call.
Json page_call(shell::GtkShell& shell, const std::string& label, const std::string& command,
               const Json& args = Json::object(), std::optional<std::string> key = std::nullopt) {
  std::string body =
      "const g = window.__PELKO__;"
      "const text = JSON.stringify({cmd: " +
      dump(Json(command)) + ", key: " + (key ? dump(Json(*key)) : std::string("g.key")) +
      ", args: " + dump(args) +
      "});"
      "const reply = await window.webkit.messageHandlers.pelko.postMessage(text);"
      "return reply === undefined ? null : reply;";
  auto reply = script(shell, label, body);
  if (!reply || !reply->is_string()) return reply ? *reply : Json();
  auto envelope = parse_json(reply->get<std::string>());
  return envelope ? *envelope : Json(reply->get<std::string>());
}

// Waits until the page at `address` has loaded in the web view, with the bridge in place.
bool wait_for_page(shell::GtkShell& shell, const std::string& label, const std::string& address) {
  return wait_until(
      [&] {
        auto href = script(shell, label,
                           "return (window.__PELKO__ && window.__PELKO__.key && "
                           "document.readyState === 'complete') ? location.href : '';");
        return href && href->is_string() && href->get<std::string>() == address;
      },
      20s);
}

// Records what the shell pushes to a page, beside the page's own receiver, also one that the page
// sets only later (its interface may still be starting).
void record_pushes(shell::GtkShell& shell, const std::string& label) {
  script(shell, label,
         "const g = window.__PELKO__;"
         "if (!g.__log) { g.__log = []; let inner = g.receive;"
         "  const record = (m) => { g.__log.push(typeof m === 'string' ? JSON.parse(m) : m);"
         "    if (inner) inner(m); };"
         "  Object.defineProperty(g, 'receive', {configurable: true, get: () => record,"
         "    set: (f) => { inner = f; }}); }"
         "return true;");
}

Json pushes(shell::GtkShell& shell, const std::string& label) {
  auto log = script(shell, label, "return window.__PELKO__.__log || [];");
  return log ? *log : Json::array();
}

bool has_event(const Json& log, const std::string& event) {
  for (const Json& m : log) {
    if (m.contains("event") && m["event"] == event) return true;
  }
  return false;
}

// Starts the real application in this process; `body` runs on a test thread once the main
// window's page has loaded. Returns the application's exit status.
int run_app(const std::function<void(shell::GtkShell&, std::atomic<bool>& quitting)>& body) {
  shell::GtkShell* built = nullptr;
  auto loaded = std::make_shared<std::promise<void>>();
  auto loaded_once = std::make_shared<std::atomic<bool>>(false);
  std::promise<shell::GtkShell*> ready;
  main::DesktopOptions options;
  options.on_built = [&](shell::GtkShell& shell) {
    built = &shell;
    shell.add_page_load_observer(
        [loaded, loaded_once](shell::GtkShell&, const host::CallContext& view, shell::PageLoad l) {
          if (view.webview_label == "main" && l == shell::PageLoad::finished &&
              !loaded_once->exchange(true)) {
            loaded->set_value();
          }
        });
    ready.set_value(&shell);
  };
  std::thread worker([&, ready_future = ready.get_future()]() mutable {
    if (ready_future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the application was not built";
      return;
    }
    shell::GtkShell& shell = *ready_future.get();
    std::atomic<bool> quitting{false};
    if (loaded->get_future().wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the main window's page did not load";
    } else {
      body(shell, quitting);
    }
    if (!quitting) shell.request_exit(0);
  });
  int status = main::run_desktop_app(options);
  worker.join();
  (void)built;
  return status;
}

// A child in a group of its own, reaped as soon as it ends.
struct Agent {
  explicit Agent(std::vector<std::string> argv) { start(std::move(argv)); }
  // A shell that ignores SIGTERM (SIG_IGN survives exec, so its sleep does too); returns once the
  // trap is set.
  static std::unique_ptr<Agent> stubborn() {
    std::string marker =
        "/tmp/pelko-agent-ready-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    auto agent = std::make_unique<Agent>(
        std::vector<std::string>{"sh", "-c", "trap '' TERM; : > \"$0\"; exec sleep 60", marker});
    wait_for(20s, [&] { return std::filesystem::exists(marker); });
    std::filesystem::remove(marker);
    return agent;
  }
  void start(std::vector<std::string> argv) {
    process::Command command;
    command.argv = std::move(argv);
    command.out = process::Stdio::Null;
    command.err = process::Stdio::Null;
    auto child = process::spawn(command);
    EXPECT_TRUE(child.has_value());
    pid = child->pid();
    reaper = std::thread([this, c = std::make_shared<process::Child>(std::move(*child))] {
      if (auto s = c->wait()) status = *s;
      ended = true;
    });
  }
  ~Agent() {
    if (!ended) ::kill(-pid, SIGKILL);
    reaper.join();
  }
  static inline std::atomic<int> counter{0};
  pid_t pid = 0;
  std::atomic<bool> ended{false};
  process::ExitStatus status;
  std::thread reaper;
};

TEST(DesktopWindow, PageCallsEventsChannelsAndThePermissionCheck) {
  TestHome home;
  fs::path project = home.root() / "project";
  fs::create_directories(project);
  LoopbackPage remote("<!doctype html><title>remote</title><p>remote page</p>");

  int status = run_app([&](shell::GtkShell& shell, std::atomic<bool>&) {
    using shell::Service;
    EXPECT_EQ(shell.services(),
              (std::vector<Service>{Service::single_instance, Service::file_dialogs,
                                    Service::opener, Service::notifications, Service::updater}));

    // The configured window.
    auto state = shell.window_state("main");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, kTitle);
    EXPECT_TRUE(state->visible);
    EXPECT_FALSE(state->decorated);
    EXPECT_EQ(state->width, 1320);
    EXPECT_EQ(state->height, 860);
    EXPECT_EQ(state->min_width, 880);
    EXPECT_EQ(state->min_height, 560);

    // A screenshot shows the page.
    X11Probe x11;
    ASSERT_TRUE(x11.ok());
    std::optional<X11Probe::Image> shot;
    bool painted = wait_until(
        [&] {
          auto window = x11.find(kTitle);
          if (window) shot = x11.capture(*window);
          return shot && shot->distinct_colours() >= 3 && shot->share_not_black() > 0.9;
        },
        30s);
    EXPECT_TRUE(painted) << "the window shows no page";
    if (shot) {
      EXPECT_TRUE(X11Probe::save_png(*shot, artefact("main-window.png")));
    }

    record_pushes(shell, "main");

    // Real commands through the dispatcher.
    Json added = page_call(shell, "main", "project_add", {{"path", project.string()}});
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    EXPECT_EQ(added["ok"]["path"], fs::canonical(project).string());
    Json listed = page_call(shell, "main", "projects_list");
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(listed["ok"][0]["id"], added["ok"]["id"]);
    EXPECT_EQ(page_call(shell, "main", "Thread_start"),
              Json({{"err", "Command Thread_start not found"}}));
    Json missing = page_call(shell, "main", "project_add");
    EXPECT_EQ(missing["err"],
              "invalid args `path` for command `project_add`: command project_add missing "
              "required key path");

    // The shell's own commands pass only where the tables grant them.
    EXPECT_EQ(page_call(shell, "main", "plugin:app|name"), Json({{"ok", kTitle}}));
    EXPECT_EQ(page_call(shell, "main", "plugin:window|is_decorated"), Json({{"ok", false}}));
    EXPECT_EQ(page_call(shell, "main", "plugin:window|set_size"),
              Json({{"err", "Command plugin:window|set_size not allowed by ACL"}}));
    EXPECT_EQ(page_call(shell, "main", "plugin:notification|notify"),
              Json({{"err", "Command plugin:notification|notify not allowed by ACL"}}));
    EXPECT_EQ(page_call(shell, "main", "plugin:opener|open_url", {{"url", "https://example.com"}}),
              Json({{"err", "Not allowed to open url https://example.com"}}));

    // A call with a wrong key is dropped unanswered.
    EXPECT_TRUE(page_call(shell, "main", "projects_list", Json::object(), "not-the-key").is_null());

    // Events from the core reach the page; emit_to only the views of that label.
    Json cancelled = page_call(shell, "main", "update_cancel_restart");
    EXPECT_TRUE(cancelled.contains("ok")) << cancelled.dump();
    ASSERT_TRUE(shell.emit("thread-updated", R"({"id":"t1"})"));
    ASSERT_TRUE(shell.emit_to("pip-x", "thread-delta", R"({"text":"no"})"));
    ASSERT_TRUE(shell.emit_to("main", "thread-waiting", R"({"thread_id":"t1","waiting":true})"));
    // Channel messages arrive in order with their index.
    host::CallContext main_view{"main", "main", true};
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(shell.channel_send(main_view, 5, std::to_string(i)));
    Json log;
    wait_until(
        [&] {
          log = pushes(shell, "main");
          return log.size() >= 6;
        },
        20s);
    EXPECT_TRUE(has_event(log, "update-status")) << log.dump();
    EXPECT_TRUE(has_event(log, "thread-updated")) << log.dump();
    EXPECT_TRUE(has_event(log, "thread-waiting")) << log.dump();
    EXPECT_FALSE(has_event(log, "thread-delta")) << log.dump();
    Json channel = Json::array();
    for (const Json& m : log) {
      if (m.contains("channel")) channel.push_back(m);
    }
    EXPECT_EQ(channel, Json::parse(R"([{"channel":5,"index":0,"message":1},
                                       {"channel":5,"index":1,"message":2},
                                       {"channel":5,"index":2,"message":3}])"));

    // The served content-security policy holds in the page: no connections but the bridge.
    auto violated = script(
        shell, "main",
        "const seen = new Promise((r) => document.addEventListener('securitypolicyviolation',"
        "  (e) => r(e.violatedDirective), {once: true}));"
        "try { await fetch(" +
            dump(Json(remote.url())) +
            ", {mode: 'no-cors'}); } catch (e) {}"
            "return await Promise.race([seen, new Promise((r) => setTimeout(() => r('none'), "
            "5000))]);");
    EXPECT_EQ(violated, Json("connect-src"));

    // A remote page is refused everything, even inside a window the tables name.
    shell::WindowSpec spec;
    spec.label = "pip-remote";
    spec.url = remote.url();
    spec.title = "remote";
    spec.width = 400;
    spec.height = 300;
    spec.focus = false;
    ASSERT_TRUE(shell.create_window(spec));
    ASSERT_TRUE(wait_for_page(shell, "pip-remote", remote.url()));
    EXPECT_EQ(page_call(shell, "pip-remote", "projects_list"),
              Json({{"err", "Command projects_list not allowed by ACL"}}));
    EXPECT_EQ(page_call(shell, "pip-remote", "plugin:window|minimize"),
              Json({{"err", "Command plugin:window|minimize not allowed by ACL"}}));

    // The program's own page in a pop-out has the grants of "main"; another label has none.
    spec.label = "pip-t1";
    spec.url = "index.html#pip=t1";
    ASSERT_TRUE(shell.create_window(spec));
    spec.label = "xpip-1";
    ASSERT_TRUE(shell.create_window(spec));
    ASSERT_TRUE(wait_for_page(shell, "pip-t1", "pelko://localhost/index.html#pip=t1"));
    ASSERT_TRUE(wait_for_page(shell, "xpip-1", "pelko://localhost/index.html#pip=t1"));
    EXPECT_EQ(page_call(shell, "pip-t1", "plugin:window|is_decorated"), Json({{"ok", true}}));
    EXPECT_TRUE(page_call(shell, "pip-t1", "projects_list").contains("ok"));
    EXPECT_EQ(page_call(shell, "xpip-1", "plugin:window|is_decorated"),
              Json({{"err", "Command plugin:window|is_decorated not allowed by ACL"}}));
    // A pop-out really closes.
    EXPECT_TRUE(shell.close_window("pip-t1"));
    EXPECT_TRUE(wait_until([&] { return !shell.window_state("pip-t1"); }, 10s));
  });
  EXPECT_EQ(status, 0);
}

TEST(DesktopWindow, TheOpenDialogTheFocusRequestAndNotifications) {
  TestHome home;
  FakeNotifications server;
  ASSERT_TRUE(server.ok());
  int status = run_app([&](shell::GtkShell& shell, std::atomic<bool>&) {
    ASSERT_TRUE(shell.notify("Thread finished", "The agent is done."));
    ASSERT_TRUE(wait_until([&] { return !server.notes().empty(); }, 10s));
    EXPECT_EQ(server.notes()[0].app_name, kTitle);
    EXPECT_EQ(server.notes()[0].summary, "Thread finished");
    EXPECT_EQ(server.notes()[0].body, "The agent is done.");

    EXPECT_EQ(page_call(shell, "main", "desktop_focus_webview"), Json({{"ok", nullptr}}));
    EXPECT_EQ(page_call(shell, "main", "desktop_focus_webview", {{"explicit", true}}),
              Json({{"ok", nullptr}}));

    // The dialog answers when the person is done with it; cancelling answers null.
    auto answer = shell.run_script(
        "main",
        "const g = window.__PELKO__;"
        "return await window.webkit.messageHandlers.pelko.postMessage(JSON.stringify({"
        "cmd: 'plugin:dialog|open', key: g.key, args: {options: {directory: true, "
        "multiple: false, title: 'Choose the project folder', filters: []}}}));");
    X11Probe x11;
    ASSERT_TRUE(x11.ok());
    std::optional<Window> dialog;
    ASSERT_TRUE(wait_until(
        [&] { return (dialog = x11.find("Choose the project folder")).has_value(); }, 30s))
        << "no dialog appeared";
    EXPECT_NE(answer.wait_for(300ms), std::future_status::ready) << "answered before the choice";
    x11.request_close(*dialog);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    auto reply = answer.get();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, dump(Json(R"({"ok":null})")));
  });
  EXPECT_EQ(status, 0);
}

TEST(DesktopWindow, ASecondStartBringsTheHiddenWindowBack) {
  TestHome home;
  int status = run_app([&](shell::GtkShell& shell, std::atomic<bool>&) {
    record_pushes(shell, "main");

    // Closing the main window only hides it.
    ASSERT_TRUE(shell.close_window("main"));
    EXPECT_TRUE(wait_until([&] { return !shell.window_state("main")->visible; }, 10s));

    fs::path other = home.root() / "second";
    process::Command second;
    second.argv = {program()};
    second.env_set = {{"XDG_DATA_HOME", other.string()},
                      {"TMPDIR", "/tmp/" + std::string(70, 't')}};
    auto out = process::run(second);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->status.success()) << out->err;
    EXPECT_EQ(out->out, "");
    EXPECT_EQ(out->err, "");
    EXPECT_FALSE(fs::exists(other)) << "the second start prepared profiles";

    EXPECT_TRUE(wait_until([&] { return shell.window_state("main")->visible; }, 20s));
    Json log;
    bool opened = wait_until(
        [&] {
          log = pushes(shell, "main");
          return has_event(log, "desktop-opened");
        },
        20s);
    EXPECT_TRUE(opened) << log.dump();
    for (const Json& m : log) {
      if (m.value("event", "") == "desktop-opened") {
        EXPECT_TRUE(m["payload"].is_null());
      }
    }
  });
  EXPECT_EQ(status, 0);
}

TEST(DesktopWindow, QuittingFromThePageStopsEveryRunAndEndsWithZero) {
  TestHome home;
  auto polite = std::make_unique<Agent>(std::vector<std::string>{"sleep", "60"});
  auto stubborn = Agent::stubborn();
  int status = run_app([&](shell::GtkShell& shell, std::atomic<bool>& quitting) {
    auto app = shell.state().get<app::App>();
    ASSERT_TRUE(app);
    {
      auto runs = app->runs->lock_runs();
      ASSERT_TRUE(runs.has_value());
      runs::Run a;
      a.pgid = polite->pid;
      runs::Run b;
      b.pgid = stubborn->pid;
      (*runs)->emplace("t-polite", std::move(a));
      (*runs)->emplace("t-stubborn", std::move(b));
    }
    quitting = true;
    // The window goes before the answer can come back, so nobody waits for it.
    (void)shell.run_script("main",
                           "const g = window.__PELKO__;"
                           "window.webkit.messageHandlers.pelko.postMessage("
                           "JSON.stringify({cmd: 'desktop_quit', key: g.key, args: {}}));"
                           "return true;");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(wait_until([&] { return polite->ended && stubborn->ended; }, 10s));
  EXPECT_EQ(polite->status.signal, SIGTERM);
  EXPECT_EQ(stubborn->status.signal, SIGKILL);
}

TEST(DesktopWindow, TrayKeepsTheProgramAndQuitsIt) {
  TestHome home;
  TestWatcher watcher;
  ASSERT_TRUE(watcher.ok());

  process::Command command;
  command.argv = {program()};
  command.out = process::Stdio::Inherit;
  command.err = process::Stdio::Inherit;
  auto child = process::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error();

  ASSERT_TRUE(spin_until([&] { return !watcher.items().empty() || child->try_wait(); }, 60s))
      << "no tray item was registered";
  ASSERT_FALSE(child->try_wait()) << "the program ended early";
  std::string service = watcher.items().front();
  std::optional<TrayFacts> tray;
  ASSERT_TRUE(spin_until([&] { return (tray = read_tray(service)).has_value(); }, 10s));
  EXPECT_EQ(tray->id, "pelko-background");
  EXPECT_EQ(tray->tooltip, "Pelko Desktop \u00b7 schedules running in background");
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].second, "Open Pelko Desktop");
  EXPECT_EQ(tray->menu[1].second, "Quit Pelko Desktop");

  // The main window as the X server sees it.
  X11Probe x11;
  ASSERT_TRUE(x11.ok());
  std::optional<WindowFacts> window;
  ASSERT_TRUE(wait_until(
      [&] {
        auto id = x11.find(kTitle);
        if (id) window = x11.facts(*id);
        return window && window->mapped;
      },
      30s));
  EXPECT_EQ(window->width, 1320);
  EXPECT_EQ(window->height, 860);
  EXPECT_EQ(window->min_width, 880);
  EXPECT_EQ(window->min_height, 560);
  EXPECT_EQ(window->motif_decorations, 0L) << "the desktop would draw a title bar";
  EXPECT_EQ(window->icon_width, 32) << "the window carries no icon";
  EXPECT_EQ(window->icon_height, 32);
  std::optional<X11Probe::Image> shot;
  EXPECT_TRUE(wait_until(
      [&] {
        shot = x11.capture(window->id);
        return shot && shot->distinct_colours() >= 3 && shot->share_not_black() > 0.9;
      },
      30s))
      << "the window shows no page";
  if (shot) X11Probe::save_png(*shot, artefact("main-window-process.png"));

  // Closing hides the window; the program lives on.
  x11.request_close(window->id);
  EXPECT_TRUE(wait_until([&] { return !x11.facts(window->id)->mapped; }, 10s));
  EXPECT_TRUE(holds_for(500ms, [&] { return !child->try_wait(); }))
      << "closing the window ended the program";

  // A right or middle click leaves it hidden; a left click brings it back.
  ASSERT_TRUE(click_item(service, "ContextMenu"));
  ASSERT_TRUE(click_item(service, "SecondaryActivate"));
  EXPECT_TRUE(holds_for(500ms, [&] { return !x11.facts(window->id)->mapped; }));
  ASSERT_TRUE(click_item(service, "Activate"));
  EXPECT_TRUE(wait_until([&] { return x11.facts(window->id)->mapped; }, 10s));

  // So does "Open" after another close; "Quit" ends the program with status 0.
  x11.request_close(window->id);
  EXPECT_TRUE(wait_until([&] { return !x11.facts(window->id)->mapped; }, 10s));
  ASSERT_TRUE(click_menu_item(service, tray->menu_path, tray->menu[0].first));
  EXPECT_TRUE(wait_until([&] { return x11.facts(window->id)->mapped; }, 10s));
  ASSERT_TRUE(click_menu_item(service, tray->menu_path, tray->menu[1].first));
  std::optional<process::ExitStatus> ended;
  EXPECT_TRUE(wait_until([&] { return (ended = child->try_wait()).has_value(); }, 20s));
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->success()) << "exit code " << ended->code << ", signal " << ended->signal;
}

// The program with its standard error collected while it runs.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::pair<std::string, std::string>> env,
                          std::vector<std::string> remove = {}) {
    process::Command command;
    command.argv = {program()};
    command.env_set = std::move(env);
    command.env_remove = std::move(remove);
    command.out = process::Stdio::Null;
    command.err = process::Stdio::Pipe;
    auto child = process::spawn(command);
    EXPECT_TRUE(child.has_value());
    if (!child) return;
    child_ = std::move(*child);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        ssize_t n = ::read(child_.stderr_pipe().get(), buffer, sizeof(buffer));
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        err_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~RunningProgram() {
    if (!ended_) child_.signal(SIGKILL);
    (void)child_.wait();
    if (reader_.joinable()) reader_.join();
  }
  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }
  std::optional<process::ExitStatus> ended() {
    if (!ended_) ended_ = child_.try_wait();
    return ended_;
  }
  process::Child& child() { return child_; }

 private:
  process::Child child_;
  std::optional<process::ExitStatus> ended_;
  std::mutex mutex_;  // guards err_
  std::string err_;
  std::thread reader_;
};

// Xvfb offers no direct rendering, so GL there is a CPU rasteriser: GTK draws with cairo and the
// web views composite without GL.
TEST(DesktopWindow, WithSoftwareGlTheWindowDrawsWithCairoAndThePagesWithoutGl) {
  ::unsetenv("GSK_RENDERER");
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  int status = run_app([&](shell::GtkShell& shell, std::atomic<bool>&) {
    EXPECT_TRUE(shell.rendering().software_gl);
    EXPECT_TRUE(shell.rendering().cairo);
    EXPECT_FALSE(shell.rendering().web_acceleration);
    const char* renderer = std::getenv("GSK_RENDERER");
    EXPECT_STREQ(renderer ? renderer : "", "cairo");
    // Every web view's policy, read on the main thread.
    struct Read {
      std::promise<std::vector<int>> policies;
    } read;
    auto done = read.policies.get_future();
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* read = static_cast<Read*>(data);
          std::vector<int> policies;
          GListModel* toplevels = gtk_window_get_toplevels();
          for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
            GtkWidget* child = gtk_window_get_child(window);
            if (child && GTK_IS_OVERLAY(child)) child = gtk_overlay_get_child(GTK_OVERLAY(child));
            if (child && WEBKIT_IS_WEB_VIEW(child)) {
              policies.push_back(webkit_settings_get_hardware_acceleration_policy(
                  webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child))));
            }
            g_object_unref(window);
          }
          read->policies.set_value(std::move(policies));
          return G_SOURCE_REMOVE;
        },
        &read);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    std::vector<int> policies = done.get();
    ASSERT_FALSE(policies.empty());
    for (int policy : policies) EXPECT_EQ(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  });
  EXPECT_EQ(status, 0);
}

TEST(DesktopWindow, WithoutASessionBusTheProgramRunsWithoutATray) {
  TestHome home;
  RunningProgram app(
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string()}});
  X11Probe x11;
  ASSERT_TRUE(x11.ok());
  EXPECT_TRUE(wait_until(
      [&] {
        auto id = x11.find(kTitle);
        auto facts = id ? x11.facts(*id) : std::nullopt;
        return facts && facts->mapped;
      },
      30s))
      << app.err();
  EXPECT_TRUE(wait_until(
      [&] {
        return app.err().find(
                   "Desktop tray unavailable; reopen the app to restore its window: "
                   "The session bus is not available.\n") != std::string::npos;
      },
      10s))
      << app.err();
  EXPECT_FALSE(app.ended()) << app.err();
}

// Whether the process `pid` shows a window of its own (the server's view, no window manager).
bool shows_a_window(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool found = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XWindowAttributes attributes;
      if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                             &items, &after, &data) == Success &&
          data && items == 1 && XGetWindowAttributes(display, children[i], &attributes)) {
        found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
                attributes.map_state == IsViewable;
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// A start that cannot reach a session bus cannot ask for the instance that runs: it runs on as
// one of its own, with its window and a line saying why it has no tray. A start whose bus is the
// one the first start made for the display (both without a bus address) reaches the first and
// ends at once, silently and with zero, and the first one's window comes forward.
TEST(DesktopWindow, ASecondStartWithoutASessionBusRunsOnOrHandsOverAsTheBusAllows) {
  {
    TestHome home;
    RunningProgram first({});
    ASSERT_TRUE(wait_until([&] { return shows_a_window(first.child().pid()); }, 30s))
        << first.err();
    RunningProgram second(
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string()}});
    EXPECT_TRUE(wait_until([&] { return shows_a_window(second.child().pid()); }, 30s))
        << second.err();
    EXPECT_TRUE(wait_until(
        [&] {
          return second.err().find(
                     "Desktop tray unavailable; reopen the app to restore its "
                     "window: The session bus is not available.\n") != std::string::npos;
        },
        10s))
        << second.err();
    EXPECT_FALSE(second.ended()) << second.err();
    EXPECT_FALSE(first.ended()) << first.err();
  }
  if (!fs::exists("/usr/bin/dbus-launch")) {
    GTEST_SKIP() << "no dbus-launch: a start without a bus address cannot make a bus";
  }
  TestHome home;
  RunningProgram first({}, {"DBUS_SESSION_BUS_ADDRESS"});
  ASSERT_TRUE(wait_until([&] { return shows_a_window(first.child().pid()); }, 30s)) << first.err();
  process::Command second;
  second.argv = {program()};
  second.env_remove = {"DBUS_SESSION_BUS_ADDRESS"};
  auto out = process::run(second);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(out->status.success()) << out->err;
  EXPECT_EQ(out->out, "");
  EXPECT_EQ(out->err, "");
  EXPECT_TRUE(shows_a_window(first.child().pid()));
  EXPECT_FALSE(first.ended()) << first.err();
}

TEST(DesktopWindow, AFailedSetupStepEndsStartUpWithItsText) {
  TestHome home;
  // The database file's place is taken by a folder, so the store cannot open.
  fs::create_directories(home.data() / "com.pelko.desktop" / "pelko-desktop.db");
  RunningProgram app({});
  std::optional<process::ExitStatus> status;
  ASSERT_TRUE(wait_until([&] { return (status = app.ended()).has_value(); }, 60s));
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 101) << app.err();
  // SQLite's own sentence, alone on its line.
  EXPECT_NE(("\n" + app.err()).find("\nunable to open database file\n"), std::string::npos)
      << app.err();
  X11Probe x11;
  EXPECT_FALSE(x11.find(kTitle)) << "a window stayed";
}

// Of the libraries named, those mapped into this process now.
std::vector<std::string> mapped(const std::vector<std::string>& libraries) {
  const std::string maps = proc::read(::getpid(), "maps").value_or("");
  std::vector<std::string> found;
  for (const std::string& library : libraries) {
    if (maps.find("/" + library) != std::string::npos) found.push_back(library);
  }
  return found;
}

TEST(DesktopWindow, TheLibrariesOnlyLaterWorkNeedsAreOpenedOnFirstUse) {
  TestHome home;
  // HTTP and certificates, update signatures, voice input, formatting (compiled in).
  const std::vector<std::string> later = {"libcurl.so",   "libcrypto.so", "libsodium.so",
                                          "libfftw3f.so", "libopenblas",  "libfmt.so"};
  std::vector<std::string> at_load, after_use;
  int status = run_app([&](shell::GtkShell&, std::atomic<bool>&) {
    at_load = mapped(later);
    EXPECT_TRUE(http::is_loopback_url("http://127.0.0.1:9/"));
    after_use = mapped({"libcurl.so"});
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(at_load, std::vector<std::string>{}) << "loaded before the first page";
  EXPECT_EQ(after_use, std::vector<std::string>{"libcurl.so"});
}

// The names of the threads of this process's web engine web processes.
std::vector<std::string> web_process_threads() {
  std::vector<std::string> names;
  for (int pid : proc::descendants(::getpid(), proc::parents())) {
    std::string comm = proc::read(pid, "comm").value_or("");
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (int thread : proc::numeric_entries("/proc/" + std::to_string(pid) + "/task")) {
      std::string name = proc::read(pid, "task/" + std::to_string(thread) + "/comm").value_or("");
      if (name.ends_with('\n')) name.pop_back();
      names.push_back(name);
    }
  }
  return names;
}

// Hot script is compiled on the page's own thread: no compiler threads in the web process, which
// would hold memory for nothing the light pages need.
TEST(DesktopWindow, TheWebProcessCompilesHotScriptOnThePageThread) {
  TestHome home;
  std::optional<Json> sum;
  std::vector<std::string> threads;
  int status = run_app([&](shell::GtkShell& shell, std::atomic<bool>&) {
    // Called often enough for the engine's JIT to compile both the function and the loop.
    sum = script(shell, "main",
                 "function add(a, b) { return a + b; }"
                 "let s = 0; for (let i = 0; i < 300000; ++i) s = add(s, i % 7);"
                 "return s;");
    threads = web_process_threads();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(*sum, Json(899997));
  ASSERT_FALSE(threads.empty()) << "no web process";
  EXPECT_EQ(std::count(threads.begin(), threads.end(), "JITWorker"), 0);
}

}  // namespace
}  // namespace pelko::testing
