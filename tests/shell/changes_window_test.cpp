// The road from a fresh data folder to a pushed branch, in the real window under an X server and a
// session bus of the test's own (see run_gui.sh): a git folder whose origin is a bare repository
// beside it is added through the add-repository screen and the real folder dialog; a thread
// started on the home screen runs the real `claude` against a loopback fake of the model API, and
// its edit of the readme shows in the thread's Changes: the folder is offered by its name, the
// header counts the change, the panel shows the diff, commits it and pushes the branch to the
// origin. The thread lives in this machine's namespace project, as every new thread does, and
// reaches the folder as one of that namespace's repositories. Screenshots stay in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_models/fake_model_api.h"
#include "gui_support.h"
#include "page_support.h"
#include "platform/json.h"
#include "shell/gtk_shell.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kClaude = fs::path(PELKO_TEST_AGENTS_BIN) / "claude";

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream held;
  held << in.rdbuf();
  return held.str();
}

// An element of the page, as a script expression.
std::string element(const std::string& selector) {
  return "document.querySelector(" + dump(Json(selector)) + ")";
}

// Clicks the element if it is there and enabled.
bool click(shell::GtkShell& shell, const std::string& selector) {
  return script(shell, "const e = " + element(selector) +
                           "; if (!e || e.disabled) return false; e.click(); return true;") ==
         Json(true);
}

// The rows of the shown diff of `path`: each row's kind and text.
Json diff_rows(shell::GtkShell& shell, const std::string& path) {
  return script(shell,
                "return [...document.querySelectorAll('table.diff[aria-label=' + JSON.stringify("
                "'Diff of ' + " +
                    dump(Json(path)) +
                    ") + '] tr.diff-row')].map((r) => [r.className.replace('diff-row', '').trim(),"
                    "  r.querySelector('.diff-text').textContent]);");
}

// Whether an element under `selector` has exactly this text.
std::string has_text(const std::string& selector, const std::string& text) {
  return "[...document.querySelectorAll(" + dump(Json(selector)) +
         ")].some((e) => e.textContent.trim() === " + dump(Json(text)) + ")";
}

class ChangesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!real_ui_packed()) {
      GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
    }
    ASSERT_TRUE(fs::exists(kClaude)) << "The pinned agent programs are missing; run scripts/deps";
  }
};

TEST_F(ChangesWindow, AnAddedFolderEditedByClaudeIsDiffedCommittedAndPushedFromItsThread) {
  TestHome home;
  fakes::FakeModelApi api;
  ClaudeEnvironment environment(kClaude, api.base_url(), home.root());
  // The person's git identity, which the commit from the panel uses.
  {
    std::ofstream config(home.root() / ".gitconfig");
    config << "[user]\n\tname = Ada Lovelace\n\temail = ada@example.com\n";
  }

  // A folder whose main branch is on its bare origin beside it, named by a relative path, with a
  // branch of its own checked out.
  const fs::path code = home.root() / "code";
  const fs::path origin = code / "origin.git";
  fs::create_directories(origin);
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  const fs::path repository = make_repository(code / "harbour-charts");
  const fs::path readme = repository / "README.md";
  std::ofstream(readme) << "# Harbour charts\nDepths of the harbour.\n";
  git(repository, {"add", "README.md"});
  git(repository, {"commit", "-q", "-m", "A readme"});
  git(repository, {"remote", "add", "origin", "../origin.git"});
  git(repository, {"push", "-q", "-u", "origin", "main"});
  git(repository, {"checkout", "-q", "-b", "edit-readme"});
  ASSERT_FALSE(HasFailure());

  // The model reads the readme, edits one line of it, and says so.
  const std::string before_line = "Depths of the harbour.";
  const std::string after_line = "Depths of the harbour, sounded at low water.";
  api.script_anthropic(
      fakes::ModelAnswer::tool_call("toolu_1", "Read", {{"file_path", readme.string()}}));
  api.script_anthropic(fakes::ModelAnswer::tool_call(
      "toolu_2", "Edit",
      {{"file_path", readme.string()}, {"old_string", before_line}, {"new_string", after_line}}));
  const std::string answer = "The readme now says when the depths were sounded.";
  api.script_anthropic(fakes::ModelAnswer::text(answer));

  const std::string message = "Say when the depths were sounded";
  int status = run_app([&](shell::GtkShell& shell) {
    // A fresh data folder opens on the screen that adds a repository.
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.screen.add-repo')", 30s))
        << page_text(shell);
    // The first start offers a Pelko account; the person goes on without one.
    ASSERT_TRUE(click_when_shown(shell, "[role=dialog] button", "Continue without an account", 30s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!document.querySelector('[role=dialog]')", 10s))
        << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, ".add-repo button", "Choose…")) << page_text(shell);
    X11Probe x11;
    ASSERT_TRUE(x11.ok());
    ASSERT_TRUE(wait_until([&] { return x11.find("Choose a project folder").has_value(); }, 30s))
        << "no folder dialog appeared";
    ASSERT_TRUE(accept_folder_dialog("Choose a project folder", repository));

    // The folder's origin shows as git holds it, although it is a path and names no host.
    const std::string git_line = "Git repo · ../origin.git · edit-readme · clean";
    ASSERT_TRUE(page_until(shell, has_text(".add-repo p.quiet", git_line), 20s))
        << page_text(shell);
    screenshot(shell, "changes-road-add-folder.png");
    ASSERT_TRUE(
        click_when_shown(shell, ".add-repo .screen-foot button", "Add on this machine only"))
        << page_text(shell);

    // The home screen starts a thread, which the real claude works in.
    const std::string box = ".home textarea[aria-label=\"Message to the agent\"]";
    ASSERT_TRUE(page_until(shell, "!!" + element(box), 20s)) << page_text(shell);
    ASSERT_EQ(script(shell, set_field(box, dump(Json("Please edit the readme"))) + "return true;"),
              Json(true));
    ASSERT_TRUE(wait_until([&] { return click(shell, ".home button[aria-label=\"Send\"]"); }, 10s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell,
                           "!!document.querySelector('.agent-message:not(.live)') && "
                           "!!document.querySelector('.quiet-line.result') && "
                           "!document.querySelector('.working-line')",
                           120s))
        << "requests to the model: " << api.requests().size() << "\n"
        << page_text(shell);
    EXPECT_EQ(texts(shell, ".agent-message"), Json::array({answer}));
    EXPECT_EQ(texts(shell, ".notice.error"), Json::array());
    EXPECT_EQ(api.pending_anthropic(), 0u) << "claude did not ask the model for every step";
    EXPECT_EQ(read_file(readme), "# Harbour charts\n" + after_line + "\n");

    // The header offers the folder by its name and counts its change.
    const std::string chooser = "select[aria-label=\"Repository for changes\"]";
    Json offered;
    EXPECT_TRUE(wait_until(
        [&] {
          offered =
              script(shell, "const s = " + element(chooser) +
                                "; return s ? [...s.options].map((o) => o.textContent) : [];");
          return offered == Json::array({"harbour-charts"});
        },
        20s))
        << offered.dump() << "\n"
        << page_text(shell);
    EXPECT_EQ(script(shell, "return " + element(chooser) + ".value;"), Json(repository.string()));
    const std::string count =
        element("button[aria-label=\"Show what changed\"] .drawn-text") + ".dataset.text";
    Json counted;
    EXPECT_TRUE(wait_until(
        [&] { return (counted = script(shell, "return " + count + ";")) == Json("+1 −1"); }, 20s))
        << counted.dump();
    screenshot(shell, "changes-road-thread.png");

    // The panel lists the readme and shows its diff.
    ASSERT_TRUE(click(shell, "button[aria-label=\"Show the code that changed\"]"));
    ASSERT_TRUE(page_until(shell,
                           "document.querySelectorAll('.changes-panel .changed-file').length === 1"
                           " && !!document.querySelector('.changes-panel table.diff')",
                           20s))
        << page_text(shell);
    EXPECT_EQ(texts(shell, ".changes-panel .changes-line"), Json::array({"1 file · +1 −1"}));
    Json rows;
    EXPECT_TRUE(wait_until(
        [&] {
          rows = diff_rows(shell, "README.md");
          return rows ==
                 Json::array({Json::array({"ctx", "# Harbour charts"}),
                              Json::array({"del", before_line}), Json::array({"add", after_line})});
        },
        10s))
        << rows.dump();
    Json bar;
    EXPECT_TRUE(wait_until(
        [&] {
          return (bar = texts(shell, ".changes-panel .push-bar > span")) ==
                 Json::array({"edit-readme · Nothing committed to push yet"});
        },
        10s))
        << bar.dump();
    screenshot(shell, "changes-road-diff.png");

    // A commit from the panel lands in the folder.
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
    ASSERT_TRUE(page_until(
        shell,
        has_text(".changes-panel .push-bar > span", "edit-readme · 1 commit not on the remote yet"),
        10s))
        << page_text(shell);

    // The push reaches the bare origin, and the bar says so.
    ASSERT_TRUE(click_when_shown(shell, ".changes-panel .push-bar button", "Push"));
    ASSERT_TRUE(page_until(
        shell,
        has_text(".changes-panel .push-bar > span", "edit-readme · edit-readme is on the remote"),
        20s))
        << page_text(shell);
    EXPECT_EQ(texts(shell, ".changes-panel .danger-line"), Json::array());
    EXPECT_EQ(git(origin, {"rev-parse", "refs/heads/edit-readme"}), head);
    EXPECT_EQ(git(origin, {"log", "-1", "--format=%s", "refs/heads/edit-readme"}), message);
    screenshot(shell, "changes-road-pushed.png");
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pelko::testing
