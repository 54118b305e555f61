/*
 * Follows a command from its entry in the table through the dispatcher to its answer. The table
 * tests pin names, modes and argument keys, and the responder test pins that a call gets exactly
 * one answer. The fixture tests send real calls, some before the setup step and some after it, and
 * check who answers them: the handler before it returns, a task later on, or the shell when the
 * dispatcher hands the call back.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/commands.h"
#include "app_fixture.h"

namespace pelko::testing {
namespace {

// insert reports false in `second` for a name already seen. Argument keys have to be unique only
// within their own command, so that set starts afresh for each entry.
TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  const auto& table = app::command_table();
  std::set<std::string_view> names;
  int sync = 0;
  int async = 0;
  for (const auto& spec : table) {
    EXPECT_TRUE(names.insert(spec.name).second) << "twice: " << spec.name;
    (spec.runs == app::Runs::sync ? sync : async)++;
    std::set<std::string_view> keys;
    for (const auto& arg : spec.args) EXPECT_TRUE(keys.insert(arg.key).second) << spec.name;
  }
  // 59 sync and 84 async commands make 143. Adding or removing a command changes the total and the
  // count of its mode.
  EXPECT_EQ(table.size(), 143u);
  EXPECT_EQ(sync, 59);
  EXPECT_EQ(async, 84);
}

TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(app::find_command("thread_start"), nullptr);
  for (const char* name :
       {"Thread_start", "thread_start ", " thread_start", "thread_star", "thread_startx", ""}) {
    EXPECT_EQ(app::find_command(name), nullptr) << name;
  }
}

// The first answer wins: the later err call is dropped, which is why the two blocks leave two
// answers and not three.
TEST(Responder, AnswersOnceAndNeverLeavesACallHanging) {
  std::vector<host::Answer> answers;
  {
    host::Responder r([&](host::Answer a) { answers.push_back(std::move(a)); });
    r.ok_null();
    r.err("ignored");
    EXPECT_FALSE(r.pending());
  }
  {
    // Nothing answers this one. Leaving the block destroys it, and its destructor sends the
    // failure kNoAnswer.
    host::Responder dropped([&](host::Answer a) { answers.push_back(std::move(a)); });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, "null");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].value, host::Responder::kNoAnswer);
}

using Dispatcher = AppFixture;

// A false return means the call was not taken. Its command and responder must then be untouched,
// so that the shell can still handle it.
TEST_F(Dispatcher, UnknownNameIsLeftToTheShellUnanswered) {
  std::optional<host::Answer> slot;
  host::Call call{"Threads_list", host::Payload::json("{}"), {}, rec_.responder(slot)};
  EXPECT_FALSE(app::invoke_handler(*shell_, call));
  EXPECT_TRUE(call.responder.pending());
  EXPECT_EQ(call.command, "Threads_list");
  call.responder.ok_null();  // answer it here so the slot outlives nothing
}

TEST_F(Dispatcher, SyncIsAnsweredBeforeInvokeReturnsAsyncFromItsTask) {
  set_up_app();
  std::optional<host::Answer> sync_slot;
  host::Call sync{
      "e2e_report", host::Payload::json(R"({"report":""})"), {}, rec_.responder(sync_slot)};
  EXPECT_TRUE(app::invoke_handler(*shell_, sync));
  // peek does not wait, so this fails unless the answer was there when invoke_handler returned.
  ASSERT_TRUE(rec_.peek(sync_slot).has_value());
  EXPECT_EQ(sync_slot->value, "null");

  // Holding the focus request keeps the async task unfinished until release_focus, so the order of
  // answers does not depend on timing.
  shell_->hold_focus();
  std::optional<host::Answer> async_slot;
  host::Call async{
      "desktop_focus_webview", host::Payload::json("{}"), {}, rec_.responder(async_slot)};
  EXPECT_TRUE(app::invoke_handler(*shell_, async));
  // The task waits in the shell; a later sync call is served meanwhile.
  EXPECT_EQ(call("e2e_report", R"({"report":"x"})").value, "null");
  EXPECT_FALSE(rec_.peek(async_slot).has_value());
  shell_->release_focus();
  ASSERT_TRUE(rec_.wait(async_slot));
  EXPECT_TRUE(async_slot->ok);
}

// invoke_handler still returns true here, because the call was taken; the bad arguments are
// reported only through the responder.
TEST_F(Dispatcher, AsyncArgumentErrorArrivesFromTheTask) {
  std::optional<host::Answer> slot;
  host::Call c{"docs_tree", host::Payload::json(R"({"workspace":"w"})"), {}, rec_.responder(slot)};
  EXPECT_TRUE(app::invoke_handler(*shell_, c));
  ASSERT_TRUE(rec_.wait(slot));
  EXPECT_EQ(slot->value,
            "invalid args `space` for command `docs_tree`: command docs_tree missing required key "
            "space");
}

// set_up_app is left out, so the commands find no managed values. The message names the value that
// is missing as well as the command.
TEST_F(Dispatcher, ManagedValueMissingBeforeSetup) {
  auto a = call("threads_list");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "The value `app` that command `threads_list` needs is not set up yet.");
  EXPECT_EQ(call("voice_status").value,
            "The value `voice` that command `voice_status` needs is not set up yet.");
  // A command without managed values works before the setup step.
  EXPECT_EQ(call("e2e_report", R"({"report":"r"})").value, "null");
}

// The first context has two different names, "browser-1" in "main", and is refused. In the second
// both are "pip-7", which shows that a window other than the main one may take focus too. The
// argument `explicit` comes out as `forced` in the shell's line.
TEST_F(Dispatcher, FocusOnlyForTheWindowsOwnInterfaceView) {
  set_up_app();
  auto refused = call("desktop_focus_webview", R"({"explicit":true})",
                      host::CallContext{"browser-1", "main", true});
  EXPECT_EQ(refused.value, app::commands::kOnlyInterfaceFocus);
  auto pip = call("desktop_focus_webview", R"({"explicit":true})",
                  host::CallContext{"pip-7", "pip-7", true});
  EXPECT_TRUE(pip.ok);
  auto lines = rec_.lines();
  EXPECT_EQ(lines.back(), R"({"shell":"focus_webview","label":"pip-7","forced":true})");
}

// The arguments are an array and not an object, which does not matter to a command that reads
// none.
TEST_F(Dispatcher, QuitAsksTheShellToExitWithZero) {
  EXPECT_EQ(call("desktop_quit", "[1,2]").value, "null");
  EXPECT_EQ(rec_.lines().back(), R"({"shell":"exit","status":0})");
}

// An allowed shell command comes back with false and a pending responder, while a refused one is
// answered right away. The last call is an app command refused for its context alone: the access
// check comes before the missing setup or arguments could be reported.
TEST_F(Dispatcher, ShellCommandsGoBackToTheShellWhenAllowed) {
  std::optional<host::Answer> slot;
  host::Call allowed{
      "plugin:window|start_dragging", host::Payload::json("{}"), {}, rec_.responder(slot)};
  EXPECT_FALSE(app::deliver_call(*shell_, allowed));
  EXPECT_TRUE(allowed.responder.pending());
  allowed.responder.ok_null();
  EXPECT_EQ(call("plugin:window|set_size").value,
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(call("thread_send", "{}", host::CallContext{"main", "main", false}).value,
            "Command thread_send not allowed by ACL");
}

}  // namespace
}  // namespace pelko::testing
