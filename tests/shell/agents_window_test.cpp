// The Agents screen in the real window, under an X server and a session bus of the test's own (see
// run_gui.sh): an agent created on the screen is stored, is the default, and is the one a new
// thread started from the home screen runs as, with the real `claude` against a loopback fake of
// the model API. Screenshots of the screens are left in the build folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "config/generated.h"
#include "db/database.h"
#include "db/store.h"
#include "fake_models/fake_model_api.h"
#include "gui_support.h"
#include "main/desktop.h"
#include "page_support.h"
#include "platform/json.h"
#include "platform/process.h"
#include "shell/gtk_shell.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kClaude = fs::path(PELKO_TEST_AGENTS_BIN) / "claude";

// Types into the field that `find` (a script expression) gives, as a person's typing would.
bool type_into(shell::GtkShell& shell, const std::string& find, const std::string& text) {
  Json typed = script(shell, "const box = " + find +
                                 "; if (!box) return false;"
                                 "const proto = box instanceof HTMLTextAreaElement ?"
                                 "  HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
                                 "Object.getOwnPropertyDescriptor(proto, 'value').set.call(box, " +
                                 dump(Json(text)) +
                                 ");"
                                 "box.dispatchEvent(new Event('input', {bubbles: true}));"
                                 "return true;");
  return typed == Json(true);
}

// The field of the agent editor under the label that begins with `label`.
std::string editor_field(const std::string& label, const std::string& tag) {
  return "[...document.querySelectorAll('.agent-editor label')].find((l) => "
         "l.firstChild && l.firstChild.textContent.trim() === " +
         dump(Json(label)) + ")?.querySelector('" + tag + "')";
}

TEST(AgentsWindow, AnAgentCreatedOnItsScreenIsTheOneANewThreadRunsAs) {
  if (!real_ui_packed()) {
    GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
  }
  ASSERT_TRUE(fs::exists(kClaude)) << "The pinned agent programs are missing; run scripts/deps";

  TestHome home;
  fakes::FakeModelApi api;
  ClaudeEnvironment environment(kClaude, api.base_url(), home.root());
  api.script_anthropic(fakes::ModelAnswer::text("Shipped, in one line.", 2));
  const std::string project_name = "quay-notes";
  fs::path repository = make_repository(home.root() / "code" / project_name);
  {
    auto db = db::prepare_database(home.data() / "com.pelko.desktop");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db::add_project(**db, project_name, repository.string()));
  }

  int status = run_app([&](shell::GtkShell& shell) {
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.home .hero-title')", 30s))
        << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, "button.side-row", "Agents")) << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.agents-screen .empty-state')", 20s))
        << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, ".agents-screen button", "New agent")) << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.agent-editor')", 10s));
    ASSERT_TRUE(type_into(shell, editor_field("Name", "input"), "Rita"));
    ASSERT_TRUE(type_into(shell, editor_field("Role", "input"), "release scribe"));
    ASSERT_TRUE(type_into(shell, editor_field("Instructions, before every turn", "textarea"),
                          "Answer in one short line."));
    ASSERT_TRUE(click_when_shown(shell, ".agent-editor button", "Create the agent"))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell,
                           "[...document.querySelectorAll('.agents-list .agents-row-name')]"
                           ".some((e) => e.textContent === 'Rita')",
                           20s))
        << page_text(shell);
    screenshot(shell, "ui-agents.png");

    // A new thread from the home screen: the default agent is chosen for it.
    ASSERT_TRUE(click_when_shown(shell, "button.side-row", "New thread Ctrl N") ||
                click_when_shown(shell, "button.side-row", "New thread"))
        << page_text(shell);
    const std::string box =
        "document.querySelector('.home textarea[aria-label=\"Message to the agent\"]')";
    ASSERT_TRUE(page_until(shell, "!!" + box, 20s)) << page_text(shell);
    ASSERT_TRUE(page_until(shell,
                           "(document.querySelector('select[aria-label=\"Agent persona\"]') || "
                           "{}).selectedOptions?.[0]?.textContent === 'Rita'",
                           20s))
        << page_text(shell);
    ASSERT_TRUE(type_into(shell, box, "Write the release note"));
    const std::string send = ".home button[aria-label=\"Send\"]";
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('" + send + ":not([disabled])')", 10s))
        << page_text(shell);
    script(shell, "document.querySelector('" + send + "').click(); return true;");
    ASSERT_TRUE(page_until(shell,
                           "!!document.querySelector('.quiet-line.result') && "
                           "!document.querySelector('.working-line')",
                           120s))
        << page_text(shell);
  });
  EXPECT_EQ(status, 0);

  // The stored agent, and the thread that ran as it.
  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  auto personas = db::list_personas(**db);
  ASSERT_TRUE(personas && personas->size() == 1u);
  const db::Persona& rita = personas->front();
  EXPECT_EQ(rita.name, "Rita");
  EXPECT_TRUE(rita.is_default);
  EXPECT_EQ(rita.instructions, "Answer in one short line.");
  auto threads = db::list_threads(**db);
  ASSERT_TRUE(threads && threads->size() == 1u);
  EXPECT_EQ(threads->front().persona_id, rita.id);

  auto answered = api.answered_anthropic();
  ASSERT_FALSE(answered.empty());
  // The persona's words, wherever claude puts its appended system prompt in the request.
  const std::string request = dump(answered[0].json());
  EXPECT_NE(request.find("You are Rita, release scribe.\\n\\nAnswer in one short line."),
            std::string::npos)
      << request.substr(0, 4000);
}

}  // namespace
}  // namespace pelko::testing
