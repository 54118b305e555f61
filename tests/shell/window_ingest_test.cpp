// A long turn of a stand-in `claude` into the packed web UI of the real window: the events reach
// the page many to a push, and the page shows the same timeline as when it takes them one by one;
// a program killed half way through the turn, then started again, still holds every item its page
// had shown.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/store.h"
#include "fakes/scripted_claude.h"
#include "gui_support.h"
#include "main/startup.h"
#include "page_support.h"
#include "platform/json.h"
#include "platform/process.h"
#include "shell/gtk_shell.h"
#include "shell/page_pushes.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Threads of the claude stand-in, idle, in the store the program is about to open.
void store_threads(const TestHome& home,
                   const std::vector<std::pair<std::string, std::string>>& threads) {
  auto db = db::prepare_database(home.data() / std::string(main::kIdentifier));
  ASSERT_TRUE(db) << db.error();
  const fs::path folder = home.root() / "code";
  fs::create_directories(folder);
  auto project = db::add_project(**db, "ingest", folder.string());
  ASSERT_TRUE(project) << project.error();
  auto conn = (*db)->lock();
  ASSERT_TRUE(conn) << conn.error();
  for (const auto& [id, title] : threads) {
    auto stmt = (*conn)->prepare(
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, status, created_at,"
        " updated_at) VALUES (?1, ?2, ?3, 'claude', 'edit', ?4, 'idle', 1, 2)");
    ASSERT_TRUE(stmt) << stmt.error();
    stmt->bind(1, id).bind(2, project->id).bind(3, title).bind(4, folder.string());
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error();
  }
}

// Opens the thread of this title from the sidebar.
::testing::AssertionResult open_thread(shell::GtkShell& shell, const std::string& title) {
  const std::string open =
      "(() => { const row = [...document.querySelectorAll('.thread-row')]"
      "  .find((r) => r.textContent.includes(" +
      dump(Json(title)) +
      "));"
      "  if (row) row.click();"
      "  return !!row && !!document.querySelector('.thread-screen') &&"
      "    document.querySelector('.thread-row.active') === row; })()";
  if (page_until(shell, open, 30s)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the thread " << title << " did not open\n"
                                       << page_text(shell);
}

// Sends a message to the thread through the page's bridge, as its message box does.
void send(shell::GtkShell& shell, const std::string& id) {
  script(shell,
         "const g = window.__PELKO__;"
         "window.webkit.messageHandlers.pelko.postMessage(JSON.stringify({cmd: 'thread_send',"
         "  key: g.key, args: {id: " +
             dump(Json(id)) +
             ", text: 'List the sources'}}));"
             "return true;");
}

const std::string kTurnEnded =
    "!!document.querySelector('.thread-column .quiet-line.result') && "
    "!document.querySelector('.working-line') && "
    "!document.querySelector('.agent-message.live')";

// Each entry of the shown timeline, but the streaming text and the working line: its kind and its
// text. A tool is its name and summary, and whether it has ended: one shown running reads
// otherwise once it has ended.
const std::string kTimeline =
    "[...document.querySelectorAll('.thread-column .timeline-entry')].map((e) => {"
    "  const tool = e.querySelector('.fold-row.tool');"
    "  if (tool) return {kind: 'tool', text: tool.querySelector('.tool-name').textContent + ' ' +"
    "    tool.querySelector('.tool-summary').textContent, ended: !tool.querySelector('.badge')};"
    "  return {kind: e.firstElementChild ? e.firstElementChild.className : '',"
    "    text: e.textContent.trim()}; })"
    ".filter((e) => !/\\blive\\b|working-line/.test(e.kind))";

// Counts the messages of each push the page takes as one, beside the page's own batch.
const std::string kCountPushes =
    "const g = window.__PELKO__;"
    "if (!g.__pushes) { g.__pushes = []; const batch = g.batch; const receive = g.receive;"
    "  let n = 0;"
    "  g.receive = (m) => { n += 1; receive(m); };"
    "  g.batch = (run) => { n = 0; batch(run); g.__pushes.push(n); }; }"
    "return true;";

class WindowIngest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!real_ui_packed()) {
      GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
    }
  }
};

TEST_F(WindowIngest, ManyEventsToAPushShowTheTimelineThatOneAtATimeShows) {
  TestHome home;
  // 3,000 lines: 149 tool calls with their results and 149 messages among the text deltas.
  const fs::path claude = write_scripted_claude(home.root() / "agent", 3'000);
  ::setenv("PELKO_DESKTOP_CLAUDE_BIN", claude.c_str(), 1);
  store_threads(home, {{"one-by-one", "One by one"}, {"batched", "Batched"}});
  ASSERT_FALSE(HasFailure());

  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(page_until(shell, "document.querySelectorAll('.thread-row').length === 2", 30s))
        << page_text(shell);

    // Without the page's batch, the shell's evaluation hands each message to the page on its
    // own: one change of the store and one notice for each.
    ASSERT_EQ(script(shell,
                     "const g = window.__PELKO__; g.__batch = g.batch; delete g.batch;"
                     "return typeof g.batch;"),
              Json("undefined"));
    ASSERT_TRUE(open_thread(shell, "One by one"));
    send(shell, "one-by-one");
    ASSERT_TRUE(page_until(shell, kTurnEnded, 120s)) << page_text(shell);
    Json singles = script(shell, "return " + kTimeline + ";");

    ASSERT_EQ(script(shell, "const g = window.__PELKO__; g.batch = g.__batch; return true;"),
              Json(true));
    ASSERT_EQ(script(shell, kCountPushes), Json(true));
    ASSERT_TRUE(open_thread(shell, "Batched"));
    send(shell, "batched");
    ASSERT_TRUE(page_until(shell, kTurnEnded, 120s)) << page_text(shell);
    Json batched = script(shell, "return " + kTimeline + ";");
    Json pushes = script(shell, "return window.__PELKO__.__pushes;");

    ASSERT_TRUE(singles.is_array());
    // The prompt, the turn's tools and messages, and its result line.
    EXPECT_EQ(singles.size(), 300u) << singles.dump().substr(0, 2000);
    EXPECT_EQ(batched.size(), singles.size());
    for (std::size_t i = 0; i < std::min(batched.size(), singles.size()); ++i) {
      ASSERT_EQ(batched[i], singles[i]) << "entry " << i << " of " << singles.size();
    }
    std::size_t most = 0;
    for (const Json& n : pushes) most = std::max(most, n.get<std::size_t>());
    EXPECT_GT(most, 1u) << "no push carried more than one message: " << pushes.dump();
    screenshot(shell, "window-ingest-batched.png");
  });
  EXPECT_EQ(status, 0);
  ::unsetenv("PELKO_DESKTOP_CLAUDE_BIN");
}

// --- A program killed half way ------------------------------------------------------------------
// Each start of the program runs in a process of this binary, the case WindowIngestStart.<name>,
// which reads the report file's path from the environment.

const char* const kStartVariable = "PELKO_TEST_INGEST_START";
const char* const kReportVariable = "PELKO_TEST_INGEST_REPORT";

std::optional<process::Child> start_apart(const std::string& name, const fs::path& report) {
  process::Command command;
  command.argv = {fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=WindowIngestStart." + name};
  command.env_set = {{kStartVariable, name}, {kReportVariable, report.string()}};
  command.out = process::Stdio::Inherit;
  command.err = process::Stdio::Inherit;
  auto child = process::spawn(command);
  if (!child) {
    ADD_FAILURE() << "the start " << name << " did not begin: " << child.error();
    return std::nullopt;
  }
  return std::move(*child);
}

Json read_report(const fs::path& report) {
  std::ifstream in(report);
  std::stringstream held;
  held << in.rdbuf();
  auto parsed = parse_json(held.str());
  return parsed ? *parsed : Json();
}

bool has_result(const Json& timeline) {
  for (const Json& e : timeline) {
    if (e["kind"] == "quiet-line result") return true;
  }
  return false;
}

TEST_F(WindowIngest, AProgramKilledMidTurnKeepsEveryItemItsPageShowed) {
  TestHome home;
  // 12,000 lines, 300 at a time a fifth of a second apart: about eight seconds of a turn.
  const fs::path agent = home.root() / "agent";
  const fs::path claude = write_scripted_claude(agent, 12'000, 300, 0.2);
  ::setenv("PELKO_DESKTOP_CLAUDE_BIN", claude.c_str(), 1);
  store_threads(home, {{"killed", "Killed mid-turn"}});
  ASSERT_FALSE(HasFailure());

  const fs::path report = home.root() / "shown.json";
  auto first = start_apart("StreamUntilKilled", report);
  ASSERT_TRUE(first);
  // The page has shown a good part of the turn, not all of it.
  Json shown;
  bool midway = wait_until(
      [&] {
        shown = read_report(report);
        return shown.is_array() && shown.size() >= 80;
      },
      120s);
  if (!midway || has_result(shown)) {
    first->signal(SIGKILL);
    (void)first->wait();
    FAIL() << "the page did not show the turn half way: " << shown.dump().substr(0, 2000);
  }
  first->signal(SIGKILL);
  auto ended = first->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal, SIGKILL);
  // The stand-in agent is in a group of its own, which the kill left running.
  std::ifstream pid_file(agent / "agent.pid");
  int agent_pid = 0;
  if (pid_file >> agent_pid && agent_pid > 0) ::kill(agent_pid, SIGKILL);
  // What the page showed last before it went.
  shown = read_report(report);
  ASSERT_TRUE(shown.is_array());
  EXPECT_FALSE(has_result(shown)) << "the turn ended before the kill";

  fs::remove(report);
  auto second = start_apart("ReadAfterRestart", report);
  ASSERT_TRUE(second);
  std::optional<process::ExitStatus> done;
  if (!wait_until([&] { return (done = second->try_wait()).has_value(); }, 120s)) {
    second->signal(SIGKILL);
    (void)second->wait();
    FAIL() << "the second start did not end";
  }
  EXPECT_TRUE(done->success());
  Json after = read_report(report);
  ASSERT_TRUE(after.is_array()) << "the second start reported nothing";

  // Every entry shown before the kill is there again, in its place; a tool shown running may
  // since read as stopped.
  ASSERT_GE(after.size(), shown.size()) << after.dump().substr(0, 2000);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i]["kind"] == "tool" && shown[i]["ended"] == false) {
      EXPECT_EQ(after[i]["kind"], "tool") << "entry " << i;
      continue;
    }
    ASSERT_EQ(after[i], shown[i]) << "entry " << i << " of the " << shown.size() << " shown";
  }
  ::unsetenv("PELKO_DESKTOP_CLAUDE_BIN");
}

// The side of a start: it runs only when the kill test asked for it by name.
class WindowIngestStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv(kStartVariable);
    if (!wanted) GTEST_SKIP() << "runs only as a start of the kill test";
    ASSERT_EQ(std::string(wanted), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    const char* file = std::getenv(kReportVariable);
    ASSERT_NE(file, nullptr);
    report_ = file;
  }
  // Writes the report whole or not at all.
  void report(const Json& facts) {
    const fs::path part = report_.string() + ".part";
    {
      std::ofstream out(part, std::ios::trunc);
      out << dump(facts);
    }
    fs::rename(part, report_);
  }
  fs::path report_;
};

// Sends the turn, then reports what the timeline shows, again and again, until it is killed.
TEST_F(WindowIngestStart, StreamUntilKilled) {
  (void)run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(open_thread(shell, "Killed mid-turn"));
    send(shell, "killed");
    for (;;) {
      Json shown = script(shell, "return " + kTimeline + ";");
      if (shown.is_array()) report(shown);
      if (has_result(shown)) return;
      // Looks a few times a frame apart, so that the shell still carries many events a push.
      std::this_thread::sleep_for(5 * shell::kPushFrame);
    }
  });
}

// Opens the thread again and reports its timeline once it has been read.
TEST_F(WindowIngestStart, ReadAfterRestart) {
  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(open_thread(shell, "Killed mid-turn"));
    Json shown;
    std::size_t last = 0;
    // Read once the count holds still over a few looks.
    int still = 0;
    wait_until(
        [&] {
          shown = script(shell, "return " + kTimeline + ";");
          std::size_t now = shown.is_array() ? shown.size() : 0;
          still = now > 1 && now == last ? still + 1 : 0;
          last = now;
          return still >= 3;
        },
        30s);
    report(shown);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pelko::testing
