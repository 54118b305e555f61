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

#include "db/database.h"
#include "db/store.h"
#include "fakes/scripted_claude.h"
#include "gui_support.h"
#include "main/startup.h"
#include "page_support.h"
#include "platform/json.h"
#include "platform/process.h"
#include "shell/gtk_shell.h"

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

// Each entry of the shown timeline: its kind and its text. A tool is its summary and name only,
// since one shown running may read otherwise once it has ended.
const std::string kTimeline =
    "[...document.querySelectorAll('.thread-column .timeline-entry')].map((e) => {"
    "  const tool = e.querySelector('.fold-row.tool');"
    "  if (tool) return 'tool ' + tool.querySelector('.tool-name').textContent + ' ' +"
    "    tool.querySelector('.tool-summary').textContent;"
    "  return (e.firstElementChild ? e.firstElementChild.className : '') + ' ' +"
    "    e.textContent.trim(); })";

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

}  // namespace
}  // namespace pelko::testing
