// The packed web UI in the real window, under an X server and a session bus of the test's own (see
// run_gui.sh): the home screen shows what the store holds, and a thread started from it runs a turn
// with the real `claude` against a loopback fake of the model API; a first start with an empty
// store opens the screen that adds a project, and a folder chosen in the real folder dialog becomes
// one; the look chosen in Settings outlives a restart; a schedule made on its screen starts its
// thread when due; a stopped turn keeps the text streamed so far, also after a restart; the
// changes panel of a thread on a real repository shows its diff, commits, and pushes to the
// repository's origin. A restart is a fresh process on the same data folder, started once the
// previous one has ended. Screenshots of the screens are left in the build folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "config/generated.h"
#include "db/database.h"
#include "db/store.h"
#include "fake_models/fake_model_api.h"
#include "gui_support.h"
#include "main/desktop.h"
#include "page_support.h"
#include "platform/json.h"
#include "platform/process.h"
#include "schedules/schedules.h"
#include "shell/gtk_shell.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kClaude = fs::path(PELKO_TEST_AGENTS_BIN) / "claude";

const char* const kNoAgents = "The pinned agent programs are missing; run scripts/deps";

// Writes `prompt` in the home screen's box and sends it, as a person does.
::testing::AssertionResult send_from_home(shell::GtkShell& shell, const std::string& prompt) {
  Json typed = script(
      shell, set_field(".home textarea[aria-label=\"Message to the agent\"]", dump(Json(prompt))) +
                 "return true;");
  if (typed != Json(true)) {
    return ::testing::AssertionFailure() << "no message box on the home screen\n"
                                         << page_text(shell);
  }
  const std::string send = ".home button[aria-label=\"Send\"]";
  if (!page_until(shell, "!!document.querySelector('" + send + ":not([disabled])')", 10s)) {
    return ::testing::AssertionFailure() << "Send stayed disabled\n" << page_text(shell);
  }
  script(shell, "document.querySelector('" + send + "').click(); return true;");
  return ::testing::AssertionSuccess();
}

// The thread screen once its turn has ended: the answer drawn in full and the result line.
const std::string kTurnDone =
    "!!document.querySelector('.user-bubble') && "
    "!!document.querySelector('.agent-message:not(.live)') && "
    "!!document.querySelector('.quiet-line.result') && "
    "!document.querySelector('.working-line')";

// Stores a project on `folder` as a person would have left it; gives its id.
std::string store_project(const TestHome& home, const std::string& name, const fs::path& folder) {
  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  EXPECT_TRUE(db) << db.error();
  if (!db) return {};
  auto project = db::add_project(**db, name, folder.string());
  EXPECT_TRUE(project) << project.error();
  return project ? project->id : std::string();
}

// --- Starts in processes of their own ------------------------------------------------------------
// A restart test runs each start of the program in a fresh process of this binary, which runs the
// program's own entry and ends the way the program does. One start has ended before the next
// begins, so the second sees only what the first left on disk. The start is the case
// DesktopUiStart.<name>; it reads its input from the environment and reports back in a file.

const char* const kStartVariable = "PELKO_TEST_START";
const char* const kStartInputVariable = "PELKO_TEST_START_INPUT";
const char* const kStartReportVariable = "PELKO_TEST_START_REPORT";

// Runs the start `name` in a process of its own, in this process's environment, and gives what it
// reported; null when it failed or did not end in time (the failure is reported here).
Json start_apart(const std::string& name, const Json& input, std::chrono::seconds limit) {
  const char* home = std::getenv("HOME");
  if (!home) {
    ADD_FAILURE() << "no home for the start's report";
    return Json();
  }
  const fs::path report = fs::path(home) / ("start-" + name + ".json");
  std::error_code ec;
  fs::remove(report, ec);
  process::Command command;
  command.argv = {fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=DesktopUiStart." + name};
  command.env_set = {{kStartVariable, name},
                     {kStartInputVariable, dump(input)},
                     {kStartReportVariable, report.string()}};
  command.out = process::Stdio::Inherit;
  command.err = process::Stdio::Inherit;
  auto child = process::spawn(command);
  if (!child) {
    ADD_FAILURE() << "the start " << name << " did not begin: " << child.error();
    return Json();
  }
  std::optional<process::ExitStatus> ended;
  if (!wait_until([&] { return (ended = child->try_wait()).has_value(); }, limit)) {
    child->signal(SIGKILL);
    (void)child->wait();
    ADD_FAILURE() << "the start " << name << " did not end within " << limit.count() << " s";
    return Json();
  }
  if (!ended->success()) {
    ADD_FAILURE() << "the start " << name << " ended with status " << ended->code << ", signal "
                  << ended->signal;
    return Json();
  }
  std::ifstream in(report);
  std::stringstream held;
  held << in.rdbuf();
  auto parsed = parse_json(held.str());
  if (!parsed) {
    ADD_FAILURE() << "the start " << name << " left no report: " << parsed.error();
    return Json();
  }
  return *parsed;
}

// The side of a start: it runs only when a restart test asked for it by name.
class DesktopUiStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a restart test runs a start, and names it; a start named otherwise is a fault of the
    // test, not a reason to skip (the restart test's log would then read as skipped).
    const char* wanted = std::getenv(kStartVariable);
    if (!wanted) GTEST_SKIP() << "runs only as a start of a restart test";
    ASSERT_EQ(std::string(wanted), name());
  }
  static const char* name() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  static Json input() {
    const char* text = std::getenv(kStartInputVariable);
    auto parsed = parse_json(text ? text : "null");
    return parsed ? *parsed : Json();
  }
  static void report(const Json& facts) {
    const char* file = std::getenv(kStartReportVariable);
    ASSERT_NE(file, nullptr);
    std::ofstream out(file, std::ios::trunc);
    out << dump(facts);
    ASSERT_TRUE(out.good()) << "the report was not written";
  }
};

// The window tests of the packed UI; a build that packs the placeholder page skips them.
class DesktopUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!real_ui_packed()) {
      GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
    }
  }
};

TEST_F(DesktopUi, TheHomeScreenAndAThreadWithTheRealClaude) {
  ASSERT_TRUE(fs::exists(kClaude)) << kNoAgents;

  TestHome home;
  fakes::FakeModelApi api;
  ClaudeEnvironment environment(kClaude, api.base_url(), home.root());
  const std::string answer = "Forty and two make **42**, the answer from the fake model.";
  api.script_anthropic(fakes::ModelAnswer::text(answer, 3));

  // The store as a person left it: one project on a git repository.
  const std::string project_name = "harbour-tools";
  store_project(home, project_name, make_repository(home.root() / "code" / project_name));
  ASSERT_FALSE(HasFailure());

  const std::string prompt = "What do forty and two make?";
  int status = run_app([&](shell::GtkShell& shell) {
    // The home screen, filled from the store by the page's start-up reads.
    ASSERT_TRUE(page_until(shell,
                           "[...document.querySelectorAll('.project-head .side-label')]"
                           ".some((e) => e.textContent === " +
                               dump(Json(project_name)) +
                               ") && !!document.querySelector('.home .hero-title')",
                           30s))
        << page_text(shell);
    // Claude counts as installed, and nothing failed.
    EXPECT_EQ(script(shell, "return !!document.querySelector('.warning-note');"), Json(false))
        << page_text(shell);
    Json toasts = script(shell,
                         "return [...document.querySelectorAll('.toast-text')]"
                         "  .map((e) => e.textContent);");
    EXPECT_EQ(toasts, Json::array()) << page_text(shell);
    screenshot(shell, "ui-home.png");

    // The person writes in the home screen's box and sends; the thread screen fills as the turn
    // runs, and ends with its result line.
    ASSERT_TRUE(send_from_home(shell, prompt));
    bool finished = page_until(shell, kTurnDone, 120s);
    std::string shown = page_text(shell);
    ASSERT_TRUE(finished) << "the turn did not end on the thread screen; requests to the model: "
                          << api.requests().size() << "\n"
                          << shown;

    Json facts = script(shell,
                        "const text = (s) => [...document.querySelectorAll(s)]"
                        "  .map((e) => e.innerText.trim());"
                        "const visible = (s) => [...document.querySelectorAll(s)].every((e) => {"
                        "  const r = e.getBoundingClientRect();"
                        "  return r.width > 0 && r.height > 0 && r.top >= 0 &&"
                        "    r.bottom <= window.innerHeight && r.left >= 0 &&"
                        "    r.right <= window.innerWidth; });"
                        "return {user: text('.user-bubble'), assistant: text('.agent-message'),"
                        "  result: text('.quiet-line.result'), errors: text('.notice.error'),"
                        "  shown: visible('.user-bubble') && visible('.agent-message') &&"
                        "    visible('.quiet-line.result'),"
                        "  bold: text('.agent-message strong')};");
    EXPECT_EQ(facts["user"], Json::array({prompt})) << facts.dump();
    EXPECT_EQ(facts["assistant"],
              Json::array({"Forty and two make 42, the answer from the fake model."}))
        << facts.dump();
    EXPECT_EQ(facts["bold"], Json::array({"42"})) << "the answer is not drawn as Markdown";
    ASSERT_EQ(facts["result"].size(), 1u) << facts.dump();
    EXPECT_TRUE(facts["result"][0].get<std::string>().starts_with("Done in ")) << facts.dump();
    // The fake model counts 11 tokens in and 7 out.
    EXPECT_TRUE(facts["result"][0].get<std::string>().ends_with(" · 18 tokens")) << facts.dump();
    EXPECT_EQ(facts["errors"], Json::array()) << facts.dump();
    EXPECT_EQ(facts["shown"], Json(true)) << "not all of the turn is in view: " << facts.dump();
    EXPECT_EQ(api.pending_anthropic(), 0u) << "claude did not ask the model for its turn";

    auto shot = screenshot(shell, "ui-thread-after-turn.png");
    EXPECT_TRUE(shot) << "no screenshot of the thread screen";
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DesktopUi, FromAnEmptyStoreAFolderChosenInTheDialogBecomesAProjectWithAThread) {
  ASSERT_TRUE(fs::exists(kClaude)) << kNoAgents;

  TestHome home;
  fakes::FakeModelApi api;
  ClaudeEnvironment environment(kClaude, api.base_url(), home.root());
  const std::string answer = "The lighthouse log has three entries.";
  api.script_anthropic(fakes::ModelAnswer::text(answer, 2));
  const std::string project_name = "lighthouse-log";
  fs::path repository = make_repository(home.root() / "code" / project_name);

  const std::string prompt = "How many entries are in the log?";
  int status = run_app([&](shell::GtkShell& shell) {
    // With no project the first screen is the one that adds a project.
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.screen.add-repo')", 30s))
        << page_text(shell);
    screenshot(shell, "ui-first-start.png");
    // Left, it gives way to the home screen, whose card leads back to it.
    ASSERT_TRUE(click_when_shown(shell, ".add-repo .screen-foot button", "Cancel"))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell,
                           "!!document.querySelector('.home .first-start') && "
                           "!document.querySelector('.screen.add-repo')",
                           10s))
        << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, ".home .first-start button", "Add a repository"))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.screen.add-repo')", 10s))
        << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, ".add-repo button", "Choose…")) << page_text(shell);

    // The real folder dialog, as the X server shows it.
    X11Probe x11;
    ASSERT_TRUE(x11.ok());
    ASSERT_TRUE(wait_until([&] { return x11.find("Choose a project folder").has_value(); }, 30s))
        << "no folder dialog appeared";
    ASSERT_TRUE(accept_folder_dialog("Choose a project folder", repository));
    ASSERT_TRUE(wait_until([&] { return !x11.find("Choose a project folder").has_value(); }, 20s))
        << "the folder dialog stayed open";

    // The chosen folder is shown, then added.
    ASSERT_TRUE(page_until(shell,
                           "(document.querySelector('.add-repo .field-row input') || {}).value"
                           " === " +
                               dump(Json(repository.string())),
                           20s))
        << script(shell,
                  "return (document.querySelector('.add-repo .field-row input') || {}).value;")
               .dump()
        << "\n"
        << page_text(shell);
    screenshot(shell, "ui-add-repo.png");
    ASSERT_TRUE(
        click_when_shown(shell, ".add-repo .screen-foot button", "Add on this machine only"))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell,
                           "[...document.querySelectorAll('.project-head .side-label')]"
                           ".some((e) => e.textContent === " +
                               dump(Json(project_name)) +
                               ") && !!document.querySelector('.home .hero-title') && "
                               "!document.querySelector('.home .first-start')",
                           20s))
        << page_text(shell);

    // A thread in the new project runs the real claude.
    ASSERT_TRUE(send_from_home(shell, prompt));
    ASSERT_TRUE(page_until(shell, kTurnDone, 120s))
        << "requests to the model: " << api.requests().size() << "\n"
        << page_text(shell);
    EXPECT_EQ(texts(shell, ".user-bubble"), Json::array({prompt}));
    EXPECT_EQ(texts(shell, ".agent-message"), Json::array({answer}));
    EXPECT_EQ(texts(shell, ".notice.error"), Json::array());
    screenshot(shell, "ui-first-thread.png");
  });
  EXPECT_EQ(status, 0);

  // The store holds the project on the chosen folder.
  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  auto projects = db::list_projects(**db);
  ASSERT_TRUE(projects) << projects.error();
  std::string held;
  int on_folder = 0;
  for (const auto& p : *projects) {
    held += p.name + " at " + p.path + "\n";
    if (p.path == repository.string()) {
      ++on_folder;
      EXPECT_EQ(p.name, project_name);
    }
  }
  EXPECT_EQ(on_folder, 1) << held;
}

// What the page looks like: the body's text colour and the CSS pixels the window holds.
const std::string kLook =
    "const style = getComputedStyle(document.body);"
    "return {colour: style.color,"
    "  width: window.innerWidth, ratio: window.devicePixelRatio};";
// The choices Settings shows as made.
const std::string kChoices =
    "const on = (g) => [...document.querySelectorAll("
    "  '.segmented[aria-label=\"' + g + '\"] [aria-checked=\"true\"]')]"
    "  .map((e) => e.textContent.trim());"
    "return {theme: on('Theme'), size: on('Text size')};";

void open_general_settings(shell::GtkShell& shell) {
  ASSERT_TRUE(page_until(shell, "!!document.querySelector('button[aria-label=\"Settings\"]')", 30s))
      << page_text(shell);
  script(shell, "document.querySelector('button[aria-label=\"Settings\"]').click(); return true;");
  ASSERT_TRUE(click_when_shown(shell, ".settings-nav button", "General")) << page_text(shell);
  ASSERT_TRUE(
      page_until(shell, "!!document.querySelector('.segmented[aria-label=\"Theme\"]')", 10s))
      << page_text(shell);
}

TEST_F(DesktopUi, TheThemeAndTextSizeSetInSettingsAreKeptAcrossARestart) {
  TestHome home;
  Json chosen = start_apart("ChooseDarkAndLarge", Json::object(), 120s);
  ASSERT_TRUE(chosen.is_object()) << "the first start reported nothing";
  Json kept = start_apart("ReadTheLookAgain", chosen, 120s);
  ASSERT_TRUE(kept.is_object()) << "the second start reported nothing";
  EXPECT_EQ(kept["choices"],
            Json({{"theme", Json::array({"Dark"})}, {"size", Json::array({"Large"})}}));
  EXPECT_EQ(kept["look"], chosen) << "after the restart the page looks otherwise";
}

// The first start of the settings test: the person picks Dark and Large; reports the look.
TEST_F(DesktopUiStart, ChooseDarkAndLarge) {
  Json chosen;
  int status = run_app([&](shell::GtkShell& shell) {
    open_general_settings(shell);
    EXPECT_EQ(script(shell, kChoices),
              Json({{"theme", Json::array({"System"})}, {"size", Json::array({"Default"})}}))
        << page_text(shell);
    Json before = script(shell, kLook);
    ASSERT_TRUE(click_text(shell, ".segmented[aria-label=\"Theme\"] button", "Dark"));
    ASSERT_TRUE(click_text(shell, ".segmented[aria-label=\"Text size\"] button", "Large"));
    ASSERT_TRUE(page_until(
        shell,
        "(() => { const s = getComputedStyle(document.body);"
        "  return s.color !== " +
            dump(before["colour"]) + " && (window.innerWidth !== " + dump(before["width"]) +
            " || window.devicePixelRatio !== " + dump(before["ratio"]) + "); })()",
        10s))
        << "the page did not follow the choices: " << script(shell, kLook).dump()
        << ", before them: " << before.dump();
    chosen = script(shell, kLook);
    screenshot(shell, "ui-settings-chosen.png");
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(chosen.is_object());
  report(chosen);
}

// The second start of the settings test: reports the choices shown and the look, once it is
// the one the first start reported.
TEST_F(DesktopUiStart, ReadTheLookAgain) {
  const Json chosen = input();
  Json facts;
  int status = run_app([&](shell::GtkShell& shell) {
    open_general_settings(shell);
    Json shown;
    wait_until([&] { return (shown = script(shell, kLook)) == chosen; }, 10s);
    facts = {{"choices", script(shell, kChoices)}, {"look", shown}};
    screenshot(shell, "ui-settings-after-restart.png");
  });
  EXPECT_EQ(status, 0);
  report(facts);
}

TEST_F(DesktopUi, AScheduleCreatedOnItsScreenIsStoredAndStartsItsThreadWhenDue) {
  ASSERT_TRUE(fs::exists(kClaude)) << kNoAgents;

  TestHome home;
  fakes::FakeModelApi api;
  ClaudeEnvironment environment(kClaude, api.base_url(), home.root());
  const std::string answer = "Nothing in the harbour needs attention today.";
  api.script_anthropic(fakes::ModelAnswer::text(answer, 2));
  ::setenv("PELKO_DESKTOP_POLL_MS", "200", 1);
  struct Unset {
    ~Unset() { ::unsetenv("PELKO_DESKTOP_POLL_MS"); }
  } unset;

  const std::string project_name = "harbour-watch";
  const std::string project_id =
      store_project(home, project_name, make_repository(home.root() / "code" / project_name));
  ASSERT_FALSE(HasFailure());

  const std::string name = "Morning harbour check";
  const std::string prompt = "Does anything in the harbour need attention?";
  std::int64_t created_after = 0;
  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(click_when_shown(shell, "button.side-row", "Schedules", 30s)) << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, ".schedules .screen-head button", "New schedule"))
        << page_text(shell);
    ASSERT_TRUE(page_until(
        shell, "!!document.querySelector('form.form input[type=\"datetime-local\"]')", 10s))
        << page_text(shell);
    // Due a few seconds from now, in the page's local time.
    Json filled = script(
        shell,
        set_field("form.form input[placeholder=\"Weekly project review\"]", dump(Json(name))) +
            set_field("form.form textarea", dump(Json(prompt))) +
            set_field("form.form select[required]", dump(Json(project_id))) +
            "const at = new Date(Date.now() + 6000);"
            "const two = (n) => String(n).padStart(2, '0');"
            "const local = at.getFullYear() + '-' + two(at.getMonth() + 1) + '-' +"
            "  two(at.getDate()) + 'T' + two(at.getHours()) + ':' + two(at.getMinutes()) +"
            "  ':' + two(at.getSeconds());" +
            set_field("form.form input[type=\"datetime-local\"]", "local") +
            "return document.querySelector('form.form input[type=\"datetime-local\"]').value"
            "  === local;");
    ASSERT_EQ(filled, Json(true)) << page_text(shell);
    created_after = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    ASSERT_TRUE(click_when_shown(shell, "form.form button[type=\"submit\"]", "Create schedule"))
        << page_text(shell);

    // The card shows the new schedule once the store holds it.
    ASSERT_TRUE(page_until(shell,
                           "!!document.querySelector('.schedule-card[aria-label=" +
                               dump(Json(name)) + "]') && !document.querySelector('form.form')",
                           10s))
        << page_text(shell);
    screenshot(shell, "ui-schedule-created.png");
    {
      auto db = db::prepare_database(home.data() / "com.pelko.desktop");
      ASSERT_TRUE(db) << db.error();
      auto stored = schedules::list_schedules(**db);
      ASSERT_TRUE(stored) << stored.error();
      ASSERT_EQ(stored->size(), 1u);
      const auto& s = stored->front();
      EXPECT_EQ(s.name, name);
      EXPECT_EQ(s.prompt, prompt);
      EXPECT_EQ(s.project_id, project_id);
      EXPECT_EQ(s.provider, "claude");
      EXPECT_EQ(s.repeat, "once");
      EXPECT_GT(s.next_at, created_after);
      EXPECT_LT(s.next_at, created_after + 10000);
    }

    // When due, the schedule starts its thread, whose turn the real claude runs.
    ASSERT_TRUE(click_when_shown(shell, ".schedule-card button", "Open latest thread", 60s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, kTurnDone, 120s))
        << "requests to the model: " << api.requests().size() << "\n"
        << page_text(shell);
    EXPECT_EQ(texts(shell, ".user-bubble"), Json::array({prompt}));
    EXPECT_EQ(texts(shell, ".agent-message"), Json::array({answer}));
    screenshot(shell, "ui-schedule-thread.png");
  });
  EXPECT_EQ(status, 0);

  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  auto stored = schedules::list_schedules(**db);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), 1u);
  ASSERT_TRUE(stored->front().last_thread.has_value());
  EXPECT_FALSE(stored->front().enabled) << "a schedule run once stays enabled";
  auto threads = db::list_threads(**db);
  ASSERT_TRUE(threads) << threads.error();
  // Threads belong to the project's namespace; the schedule's launch is the only one.
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_EQ(threads->front().id, *stored->front().last_thread);
}

const std::string kTideAnswer =
    "The tide tables list a high water at six, a low water at noon, another high water in the "
    "evening and a last low water just before midnight, with the moon full on Thursday.";
const std::string kTidePrompt = "What do the tide tables say?";

TEST_F(DesktopUi, AStoppedTurnKeepsTheTextStreamedSoFarAlsoAfterARestart) {
  ASSERT_TRUE(fs::exists(kClaude)) << kNoAgents;

  TestHome home;
  fakes::FakeModelApi api;
  ClaudeEnvironment environment(kClaude, api.base_url(), home.root());
  // About twelve seconds of streaming: time to stop it half way.
  auto slow = fakes::ModelAnswer::text(kTideAnswer, 40);
  slow.event_gap_ms = 300;
  api.script_anthropic(slow);
  store_project(home, "tide-tables", make_repository(home.root() / "code" / "tide-tables"));
  ASSERT_FALSE(HasFailure());

  Json stopped = start_apart("StopTheStreamingTurn", Json::object(), 150s);
  ASSERT_TRUE(stopped.is_string())
      << "the first start reported no text; requests to the model: " << api.requests().size();
  const std::string kept = stopped.get<std::string>();
  EXPECT_GE(kept.size(), 20u);
  EXPECT_LT(kept.size(), kTideAnswer.size()) << "the whole answer came before the stop";
  EXPECT_TRUE(kTideAnswer.starts_with(kept)) << kept;

  // The same data folder again, in a fresh process: the thread opens with the text as far as it
  // came.
  Json shown = start_apart("ReadTheStoppedThread", stopped, 120s);
  EXPECT_EQ(shown["assistant"], Json::array({kept})) << shown.dump();
  EXPECT_EQ(shown["user"], Json::array({kTidePrompt})) << shown.dump();
}

// The first start of the stop test: sends, stops the answer half way, reports the text kept.
TEST_F(DesktopUiStart, StopTheStreamingTurn) {
  Json kept;
  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.home .hero-title')", 30s))
        << page_text(shell);
    ASSERT_TRUE(send_from_home(shell, kTidePrompt));

    // The answer streams in; the person stops it once a few words are on screen.
    ASSERT_TRUE(page_until(shell,
                           "(document.querySelector('.agent-message.live') || {innerText: ''})"
                           ".innerText.trim().length >= 20",
                           90s))
        << page_text(shell);
    // No screenshot here: the capture waits for the window to settle, which ends the stream.
    ASSERT_EQ(script(shell,
                     "const b = document.querySelector('button[aria-label=\"Stop the agent\"]');"
                     "if (!b) return false; b.click(); return true;"),
              Json(true))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell,
                           "!document.querySelector('.working-line') && "
                           "!document.querySelector('.agent-message.live') && "
                           "!document.querySelector('button[aria-label=\"Stop the agent\"]')",
                           30s))
        << "the turn did not stop\n"
        << page_text(shell);
    Json shown = texts(shell, ".agent-message");
    ASSERT_EQ(shown.size(), 1u) << shown.dump() << "\n" << page_text(shell);
    kept = shown[0];
    screenshot(shell, "ui-turn-stopped.png");
  });
  EXPECT_EQ(status, 0);
  report(kept);
}

// The second start of the stop test: opens the thread and reports what its timeline shows once
// the answer reads as the first start left it.
TEST_F(DesktopUiStart, ReadTheStoppedThread) {
  const Json kept = input();
  Json facts;
  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(page_until(shell, "document.querySelectorAll('.thread-row').length === 1", 30s))
        << page_text(shell);
    script(shell, "document.querySelector('.thread-row').click(); return true;");
    Json shown;
    wait_until([&] { return (shown = texts(shell, ".agent-message")) == Json::array({kept}); },
               30s);
    facts = {{"assistant", shown}, {"user", texts(shell, ".user-bubble")}};
    screenshot(shell, "ui-turn-stopped-after-restart.png");
  });
  EXPECT_EQ(status, 0);
  report(facts);
}

// Clicks the file of the changes panel's list with this path.
bool click_changed_file(shell::GtkShell& shell, const std::string& path) {
  return script(shell,
                "const e = [...document.querySelectorAll('.changes-panel .changed-file-name')]"
                "  .find((b) => b.querySelector('.path').textContent === " +
                    dump(Json(path)) + ");if (!e) return false; e.click(); return true;") ==
         Json(true);
}

// The rows of the shown diff of `path`: each row's kind and text.
std::string diff_rows(const std::string& path) {
  return "[...document.querySelectorAll('table.diff[aria-label=' + JSON.stringify('Diff of ' + " +
         dump(Json(path)) +
         ") + '] tr.diff-row')].map((r) => [r.className.replace('diff-row', '').trim(),"
         "  r.querySelector('.diff-text').textContent])";
}

// Stores a thread of `project_id` that works in `folder`, as one that ran there would be left.
void store_thread(const TestHome& home, const std::string& id, const std::string& project_id,
                  const std::string& title, const fs::path& folder) {
  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  auto conn = (*db)->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto stmt = (*conn)->prepare(
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, status, created_at,"
      " updated_at) VALUES (?1, ?2, ?3, 'claude', 'edit', ?4, 'idle', ?5, ?5)");
  ASSERT_TRUE(stmt) << stmt.error();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  stmt->bind(1, id).bind(2, project_id).bind(3, title).bind(4, folder.string()).bind(5, now);
  auto ran = stmt->run();
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(DesktopUi, TheChangesPanelOfAThreadOnARealRepositoryCommitsAndPushesToItsOrigin) {
  TestHome home;
  // The person's git identity, which the commit from the panel uses.
  {
    std::ofstream config(home.root() / ".gitconfig");
    config << "[user]\n\tname = Ada Lovelace\n\temail = ada@example.com\n";
  }

  // A repository whose main branch is on its bare origin, with a branch of its own checked out:
  // one tracked file changed and one file not tracked yet.
  const fs::path origin = home.root() / "origin" / "harbour-charts.git";
  fs::create_directories(origin);
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  const fs::path repository = make_repository(home.root() / "code" / "harbour-charts");
  {
    std::ofstream(repository / "depths.txt") << "North buoy: 4 m\nHarbour mouth: 6 m\n"
                                                "South pier: 3 m\n";
  }
  git(repository, {"add", "depths.txt"});
  git(repository, {"commit", "-q", "-m", "Depths of the harbour"});
  git(repository, {"remote", "add", "origin", origin.string()});
  git(repository, {"push", "-q", "-u", "origin", "main"});
  git(repository, {"checkout", "-q", "-b", "new-soundings"});
  {
    std::ofstream(repository / "depths.txt") << "North buoy: 4 m\nHarbour mouth: 5 m\n"
                                                "South pier: 3 m\n";
    std::ofstream(repository / "soundings.md") << "# Soundings\nTaken at low water.\n";
  }
  const std::string project_id = store_project(home, "harbour-charts", repository);
  ASSERT_FALSE(HasFailure());
  store_thread(home, "t-charts", project_id, "Chart the harbour", repository);
  ASSERT_FALSE(HasFailure());

  const std::string message = "Chart the new soundings";
  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(page_until(shell, "document.querySelectorAll('.thread-row').length === 1", 30s))
        << page_text(shell);
    script(shell, "document.querySelector('.thread-row').click(); return true;");
    ASSERT_TRUE(page_until(
        shell, "!!document.querySelector('button[aria-label=\"Show the code that changed\"]')",
        20s))
        << page_text(shell);
    ASSERT_EQ(script(shell,
                     "document.querySelector("
                     "  'button[aria-label=\"Show the code that changed\"]').click();"
                     "return true;"),
              Json(true));

    // The panel lists both files with their counts, and the diff of the first.
    ASSERT_TRUE(page_until(shell,
                           "document.querySelectorAll('.changes-panel .changed-file').length === 2"
                           " && !!document.querySelector('.changes-panel table.diff')",
                           20s))
        << page_text(shell);
    Json files = script(shell,
                        "return [...document.querySelectorAll('.changes-panel .changed-file')]"
                        "  .map((f) => [f.querySelector('.status-letter').textContent,"
                        "    f.querySelector('.path').textContent,"
                        "    f.querySelector('.added').textContent,"
                        "    f.querySelector('.removed').textContent]).sort((a, b) =>"
                        "    a[1] < b[1] ? -1 : 1);");
    EXPECT_EQ(files, Json::array({Json::array({"M", "depths.txt", "+1", "−1"}),
                                  Json::array({"N", "soundings.md", "+2", "new"})}))
        << files.dump();
    EXPECT_EQ(texts(shell, ".changes-panel .changes-line"), Json::array({"2 files · +3 −1"}));
    Json bar;
    EXPECT_TRUE(wait_until(
        [&] {
          return (bar = texts(shell, ".changes-panel .push-bar > span")) ==
                 Json::array({"new-soundings · Nothing committed to push yet"});
        },
        10s))
        << bar.dump();

    ASSERT_TRUE(click_changed_file(shell, "depths.txt"));
    Json rows;
    EXPECT_TRUE(wait_until(
        [&] {
          rows = script(shell, "return " + diff_rows("depths.txt") + ";");
          return rows.is_array() && !rows.empty();
        },
        10s));
    EXPECT_EQ(rows, Json::array({Json::array({"ctx", "North buoy: 4 m"}),
                                 Json::array({"del", "Harbour mouth: 6 m"}),
                                 Json::array({"add", "Harbour mouth: 5 m"}),
                                 Json::array({"ctx", "South pier: 3 m"})}))
        << rows.dump();
    screenshot(shell, "ui-changes-diff.png");
    ASSERT_TRUE(click_changed_file(shell, "soundings.md"));
    EXPECT_TRUE(wait_until(
        [&] {
          rows = script(shell, "return " + diff_rows("soundings.md") + ";");
          return rows == Json::array({Json::array({"add", "# Soundings"}),
                                      Json::array({"add", "Taken at low water."})});
        },
        10s))
        << rows.dump();

    // Commit from the panel with the person's message: both files go into one commit.
    ASSERT_EQ(script(shell, set_field(".changes-panel input[aria-label=\"Commit message\"]",
                                      dump(Json(message))) +
                                "return true;"),
              Json(true));
    ASSERT_TRUE(click_when_shown(shell, ".changes-panel .commit-box button", "Commit"));
    ASSERT_TRUE(page_until(shell,
                           "!document.querySelector('.changes-panel .changed-file') && "
                           "[...document.querySelectorAll('.changes-panel .quiet-note')]"
                           "  .some((e) => e.textContent.startsWith('Committed as '))",
                           20s))
        << page_text(shell);
    const std::string head = git(repository, {"rev-parse", "HEAD"});
    EXPECT_EQ(git(repository, {"log", "-1", "--format=%s%n%an"}), message + "\nAda Lovelace");
    EXPECT_EQ(git(repository, {"status", "--porcelain"}), "");
    EXPECT_EQ(texts(shell, ".changes-panel .changes-line"),
              Json::array({"Nothing changed on new-soundings"}));
    ASSERT_TRUE(page_until(shell,
                           "[...document.querySelectorAll('.changes-panel .push-bar > span')]"
                           "  .some((e) => e.textContent === "
                           "    'new-soundings · 1 commit not on the remote yet')",
                           10s))
        << page_text(shell);

    // Push: the bare origin holds the branch at the commit, and the bar says so.
    ASSERT_TRUE(click_when_shown(shell, ".changes-panel .push-bar button", "Push"));
    ASSERT_TRUE(page_until(shell,
                           "[...document.querySelectorAll('.changes-panel .push-bar > span')]"
                           "  .some((e) => e.textContent === "
                           "    'new-soundings · new-soundings is on the remote')",
                           20s))
        << page_text(shell);
    EXPECT_EQ(texts(shell, ".changes-panel .danger-line"), Json::array());
    EXPECT_EQ(git(origin, {"rev-parse", "refs/heads/new-soundings"}), head);
    EXPECT_EQ(git(origin, {"log", "-1", "--format=%s", "refs/heads/new-soundings"}), message);
    screenshot(shell, "ui-changes-pushed.png");
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pelko::testing
