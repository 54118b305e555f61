// The run driver against the scripted fake agent: what each kind of output line stores and
// emits, and how every way a turn can end settles the thread.
#include "runs/run_driver.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text.h"
#include "runs_support.h"

namespace pelko::runs {
namespace {

using ::testing::ElementsAre;
using testing::FakeAgentDir;
using testing::lines;

// Session id "s-1" is what later checks look for in the thread's row. The line stores no item and
// sends no event of its own.
const Json kInit = {{"type", "system"}, {"subtype", "init"}, {"session_id", "s-1"}};

// One streamed piece of an assistant message. The driver passes it on as a "thread-delta" event,
// and the finished text arrives separately in an `assistant` line.
Json delta(const std::string& text) {
  return {{"type", "stream_event"},
          {"event",
           {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}};
}
Json assistant(const std::string& text) {
  // The extra pair of braces makes `content` an array holding one block; with one pair fewer it
  // would become a plain object.
  return {{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}};
}
// `id` ties the call to its `tool_result`. Two calls with the same id rewrite one item, so a test
// that wants two items must use two ids.
Json tool_use(const std::string& id, const Json& input = {{"command", "ls"}}) {
  return {
      {"type", "assistant"},
      {"message",
       {{"content", {{{"type", "tool_use"}, {"id", id}, {"name", "Bash"}, {"input", input}}}}}}};
}
Json tool_result(const std::string& id, const std::string& text, bool is_error = false) {
  return {{"type", "user"},
          {"message",
           {{"content",
             {{{"type", "tool_result"},
               {"tool_use_id", id},
               {"content", text},
               {"is_error", is_error}}}}}}};
}
// The numbers add up over a turn's result lines, while the last line's `is_error` decides how the
// turn ended. `subtype` matters when an error carries no text, because the notice is then made
// from it.
Json result(double cost, std::int64_t in, std::int64_t out, bool is_error = false,
            const std::string& text = "", const std::string& subtype = "success") {
  Json r = {{"type", "result"},
            {"subtype", subtype},
            {"is_error", is_error},
            {"total_cost_usd", cost},
            {"usage", {{"input_tokens", in}, {"output_tokens", out}}},
            {"duration_ms", 5}};
  // Without text the member is left out rather than sent empty, which is how the "error result
  // without text" case reaches the notice built from `subtype`.
  if (!text.empty()) r["result"] = text;
  return r;
}

// Runs the real driver on a real child process and store, with only the agent and the event sink
// replaced. A test writes the agent's files for a turn, calls `drive`, which returns when the turn
// is over, and then compares rows and events.
class Driver : public testing::StoreWithThread {
 protected:
  void SetUp() override {
    StoreWithThread::SetUp();
    // The base fixture inserts the thread idle and unread. Both are turned round here, so that
    // `expect_settled` sees the driver's own writes and not the starting values.
    sql("UPDATE threads SET status = 'running', unread = 0 WHERE id = 't1'");
  }

  // Starts the fake agent for turn 1 and drives it to its end, as a turn start would.
  void drive(const std::string& provider = "claude", process::Stdio out = process::Stdio::Pipe) {
    process::Command c;
    c.argv = {testing::kFakeAgent.string()};
    c.env_set = {{"FAKE_AGENT_DIR", agent_.path().string()}};
    c.out = out;
    auto child = process::spawn(c);
    ASSERT_TRUE(child) << child.error();
    // The file has to exist before the run, or the check that the driver removed it would pass
    // without proving anything.
    settings_ = agent_.path() / "pelko-desktop-mcp-t1-1.json";
    pelko::testing::write_text(settings_, "{}");
    runs::Run run;
    run.settings_file = settings_;
    run.pgid = child->pid();
    // The flag is taken from the run before it is registered, so the registry's run and the
    // driver's input are given the same one.
    cancelled_ = run.cancelled;
    (**registry_->lock_runs())["t1"] = run;
    // Set before the driver starts, so the stop already stands when the first line is read. The
    // lines the agent wrote are still read and stored.
    if (cancel_) cancelled_->store(true);
    auto started = std::chrono::steady_clock::now();
    // Runs on the calling thread until the turn has ended. The child is moved in, so it must not
    // be used here afterwards; its pid was read above.
    drive_agent_run(DriverInput{std::move(*child), registry_, db_, sink_, "t1", provider, settings_,
                                cancelled_});
    took_ = std::chrono::steady_clock::now() - started;
  }

  // The one notice's text, or "".
  std::string notice() {
    // If there were several notices the last would win, so tests check `item_kinds` as well to pin
    // how many there are.
    std::string text;
    for (const auto& i : items()) {
      if (i.kind == "notice") text = i.data["text"].get<std::string>();
    }
    return text;
  }

  // Checks what every end of a turn does: run and file gone, unread, one final thread-updated.
  void expect_settled(const std::string& status) {
    // Call it after `drive` has returned. It expects the sink to hold the events of one turn, so a
    // test that drives several turns clears the sink before each.
    db::Thread t = thread();
    EXPECT_EQ(t.status, status);
    EXPECT_TRUE(t.unread);
    EXPECT_FALSE(registry_->run_is_registered("t1"));
    EXPECT_FALSE(std::filesystem::exists(settings_));
    auto events = sink_->events();
    ASSERT_FALSE(events.empty());
    // Being last and being the sole update together mean that a client sees every item of the turn
    // before it hears that the turn is over.
    EXPECT_EQ(events.back().name, "thread-updated");
    EXPECT_EQ(events.back().payload["status"], status);
    int updates = 0;
    // The comparison is evaluated before the addition and counts as 0 or 1.
    for (const auto& e : events) updates += e.name == "thread-updated";
    EXPECT_EQ(updates, 1);
  }

  FakeAgentDir agent_;
  // Set by `drive` and read by `expect_settled`, which expects the file to be gone.
  std::filesystem::path settings_;
  CancelledFlag cancelled_;
  // Set to true before `drive` to have the turn count as stopped by the user.
  bool cancel_ = false;
  // How long the driver itself took. Tests with a hanging agent use it to show that the driver did
  // not sit waiting for the program to leave.
  std::chrono::steady_clock::duration took_{};
};

TEST_F(Driver, AClaudeTurnStoresItemsToolsCostAndSession) {
  Json end = result(0.25, 10, 7);
  // Replaces the helper's plain usage to add the two cache counts, which belong to the input
  // tokens too.
  end["usage"] = {{"input_tokens", 10},
                  {"cache_creation_input_tokens", 5},
                  {"cache_read_input_tokens", 100},
                  {"output_tokens", 7}};
  agent_.set(1, "out",
             lines({kInit, delta("Hel"), delta("lo"), assistant("Hello"), tool_use("tu1"),
                    tool_result("tu1", "file.txt"), end}));
  // Standard error is drained and, with a result line, not used.
  agent_.set(1, "err", std::string(1 << 20, 'e'));
  // A mebibyte is more than a pipe normally holds, so an agent writing it would block for good if
  // nothing read standard error, and this call would not return.
  drive();

  EXPECT_THAT(item_kinds(), ElementsAre("assistant", "tool", "result"));
  auto all = items();
  // Whole texts can be compared because the dump writes an object's members in sorted order.
  EXPECT_EQ(dump(all[0].data), R"({"parent":null,"text":"Hello"})");
  EXPECT_EQ(
      dump(all[1].data),
      R"({"input":{"command":"ls"},"name":"Bash","output":"file.txt","status":"done","tool_id":"tu1"})");
  Json r = all[2].data;
  EXPECT_EQ(r["cost_usd"], 0.25);
  EXPECT_EQ(r["status"], "done");
  // 10 plain + 5 written to the cache + 100 read from it = 115.
  EXPECT_EQ(r["tokens_in"], 115);
  EXPECT_EQ(r["tokens_out"], 7);
  EXPECT_TRUE(r["duration_ms"].is_number_integer());
  db::Thread t = thread();
  EXPECT_EQ(t.session_id, "s-1");
  // The thread's totals grow by the turn's: the fixture starts at cost 0.5 and tokens 10 in and 5
  // out, so 0.5 + 0.25 = 0.75, 10 + 115 = 125 and 5 + 7 = 12.
  EXPECT_DOUBLE_EQ(t.cost_usd, 0.75);
  EXPECT_EQ(t.tokens_in, 125);
  EXPECT_EQ(t.tokens_out, 12);
  expect_settled("done");
  // The tool shows up twice, once when called and once with its result, while the init line gives
  // no event at all.
  EXPECT_THAT(sink_->names(), ElementsAre("thread-delta", "thread-delta", "thread-item:assistant",
                                          "thread-item:tool", "thread-item:tool",
                                          "thread-item:result", "thread-updated"));
  auto events = sink_->events();
  EXPECT_EQ(dump(events[0].payload), R"({"text":"Hel","thread_id":"t1"})");
  EXPECT_EQ(events[3].payload["data"]["status"], "running");
  // Equal ids tell a client to replace the running tool with the finished one rather than add a
  // second.
  EXPECT_EQ(events[3].payload["id"], events[4].payload["id"]);
}

// The data of each item is written once: the event carries the very text its row was given, and
// the row keeps the text of the item's last event.
TEST_F(Driver, EachItemIsSentWithTheTextOfItsRow) {
  // The texts hold what a second dump could write differently: a non-ASCII letter, quotes, a
  // backslash, control characters and a real number. "tu2" gets no result, so its last write is
  // the one that stops it at the end of the turn.
  agent_.set(1, "out",
             lines({kInit, delta("x"), assistant("caf\u00e9 \"q\" \\ \n"), tool_use("tu1"),
                    tool_result("tu1", std::string(3, '\t')), tool_use("tu2", {{"n", 1.5}}),
                    result(0.125, 1, 2)}));
  drive();
  std::map<std::int64_t, std::string> last_sent;
  for (const auto& e : sink_->events()) {
    if (e.name != "thread-item") continue;
    // The recording sink fills `data_json` in `item_stored` but not in `item_added`, so an empty
    // text means the item was sent the other way.
    ASSERT_FALSE(e.data_json.empty()) << dump(e.payload);
    EXPECT_EQ(e.data_json, dump(e.payload["data"]));
    // Later events of the same item overwrite earlier ones, which leaves the text the row should
    // now hold.
    last_sent[e.payload["id"].get<std::int64_t>()] = e.data_json;
  }
  // One assistant message, two tools and the result.
  ASSERT_EQ(last_sent.size(), 4u);
  auto c = db_->lock();
  auto rows = (*c)->prepare("SELECT id, data FROM items ORDER BY id");
  ASSERT_TRUE(rows);
  std::size_t seen = 0;
  while (*rows->step()) {
    auto id = *rows->integer(0);
    ASSERT_TRUE(last_sent.contains(id));
    EXPECT_EQ(*rows->text(1), last_sent[id]);
    ++seen;
  }
  // Together with the lookup in the loop this makes the match complete: no row without an event,
  // and no event without a row.
  EXPECT_EQ(seen, last_sent.size());
}

// A tool's lines read quickly store and send what their full parse does: the same turn with a
// member on each line that leaves it to the full parse (a real number) gives the same rows and
// the same events.
TEST_F(Driver, ToolLinesReadQuicklyStoreAndSendWhatTheirFullParseDoes) {
  // Written by hand because `dump` would sort the members and drop the space and the escaped
  // slash. The stored input must still come out as {"a":"x/y","z":1}.
  const std::string unsorted_line = std::string(R"({"type":"assistant","message":{"content":[)") +
                                    R"({"type":"tool_use","id":"c","name":"Edit","input":)" +
                                    R"({"z":1, "a":"x\/y"}}]}})";
  // Covers nested, array and default inputs, escapes and a control character in the output, a long
  // failed output, an empty one, and a call "d" that gets no result. The delta between a call and
  // its result checks that the order of events is kept.
  const std::vector<std::string> turn = {
      dump(tool_use("a", {{"command", "ls"}, {"n", -3}, {"nested", {{"b", {1, true, nullptr}}}}})),
      dump(delta("between ")),
      dump(tool_result("a", "line 1\nline \"2\" caf\u00e9 \x1b[0m")),
      dump(tool_use("b", Json::array({1, 2}))),
      dump(tool_result("b", std::string(300, 'w'), true)),
      unsorted_line,
      dump(tool_result("c", "")),
      dump(tool_use("d")),
      dump(result(0, 1, 1)),
  };
  struct Read {
    std::vector<std::string> rows;
    std::vector<std::string> events;
  };
  // Plays the turn as agent turn `n` and returns what was stored and sent. With `in_full`, each
  // line's closing brace is cut off and replaced by `,"pad":0.5}`, so the line stays valid JSON
  // with one member more.
  auto drive_lines = [&](int n, bool in_full) {
    std::string out;
    for (const auto& line : turn) {
      // An unread member with a real number sends the line to the full parse.
      out += in_full ? line.substr(0, line.size() - 1) + R"(,"pad":0.5})" : line;
      out += '\n';
    }
    // Both passes must start from the same state, or the rows of the first would be counted in the
    // second.
    sql("DELETE FROM items; UPDATE threads SET status = 'running', unread = 0");
    sink_->clear();
    agent_.set(n, "out", out);
    drive();
    // The result item holds the turn's duration, which differs from run to run.
    Read read;
    for (const auto& i : items()) {
      if (i.kind != "result") read.rows.push_back(i.kind + " " + dump(i.data));
    }
    for (const auto& e : sink_->events()) {
      // Events are compared by kind and data text. The item ids are left out, since the second
      // pass inserts its rows anew.
      if (e.name == "thread-item" && e.payload["kind"] != "result") {
        read.events.push_back(e.payload["kind"].get<std::string>() + " " + e.data_json);
      } else if (e.name == "thread-delta") {
        read.events.push_back(dump(e.payload));
      }
    }
    return read;
  };
  const Read quick = drive_lines(1, false);
  const Read full = drive_lines(2, true);
  EXPECT_EQ(quick.rows, full.rows);
  EXPECT_EQ(quick.events, full.events);
  ASSERT_EQ(quick.rows.size(), 4u);
  EXPECT_EQ(
      quick.rows[2],
      R"(tool {"input":{"a":"x/y","z":1},"name":"Edit","output":"","status":"done","tool_id":"c"})");
  // Calls "a", "b" and "c" give two events each, "d" gives one when called and one when stopped,
  // and the delta makes nine.
  EXPECT_EQ(quick.events.size(), 9u);
}

TEST_F(Driver, LineEndsBlankAndPlainLines) {
  // Mixes CRLF and LF line ends, empty lines and a line that is not JSON, none of which may end
  // the turn or leave an item. The last line has no line end at all and must still be read, since
  // it holds the result.
  agent_.set(1, "out",
             dump(kInit) + "\r\n\n" + "not json at all\n" + "\r\n" + dump(assistant("a")) + "\r\n" +
                 dump(result(0, 1, 1)));
  drive();
  EXPECT_EQ(thread().session_id, "s-1");
  EXPECT_THAT(item_kinds(), ElementsAre("assistant", "result"));
  expect_settled("done");
}

TEST_F(Driver, ToolCallsByIdAndTheLastResultDecides) {
  // The result for "nobody" matches no call and leaves no item. The first result line reports a
  // failure, but a later one follows it.
  agent_.set(1, "out",
             lines({tool_result("nobody", "ignored"), tool_use("a", {{"n", 1}}),
                    tool_use("a", {{"n", 2}}), tool_use("b"), tool_result("a", "out-a", true),
                    result(0.5, 3, 4, true, "first failed"), result(0.25, 1, 2)}));
  drive();
  auto all = items();
  ASSERT_THAT(item_kinds(), ElementsAre("tool", "tool", "result"));
  // The second call of "a" rewrote the same item; "b" never got a result.
  EXPECT_EQ(all[0].data["input"], (Json{{"n", 2}}));
  EXPECT_EQ(all[0].data["status"], "error");
  EXPECT_EQ(all[0].data["output"], "out-a");
  EXPECT_EQ(all[1].data["status"], "stopped");
  // The sums run over both result lines: 0.5 + 0.25 = 0.75, 3 + 1 = 4 tokens in and 4 + 2 = 6 out.
  EXPECT_EQ(all[2].data["cost_usd"], 0.75);
  EXPECT_EQ(all[2].data["tokens_in"], 4);
  EXPECT_EQ(all[2].data["tokens_out"], 6);
  // The second result line is no error, so the turn is done and the first one's text does not
  // become a notice.
  EXPECT_EQ(all[2].data["status"], "done");
  expect_settled("done");
}

// A finished tool keeps only its row's text; an id that comes back after the result finds the
// data as it was last written.
TEST_F(Driver, AToolIdComingBackAfterItsResultFindsItsData) {
  Json usage_result = tool_result("a", "two", true);
  // The usage sits at the top level of the line, beside `message`, and ends up as a `usage` member
  // of the tool's data.
  usage_result["tool_use_result"] = {{"usage", {{"input_tokens", 4}}}};
  // "a" gets a second result after it was finished, and "b" a second call. In both cases the
  // item's row is rewritten and no new item is added.
  agent_.set(1, "out",
             lines({tool_use("a", {{"n", 1.5}, {"s", "caf\u00e9"}}), tool_result("a", "one"),
                    usage_result, tool_use("b"), tool_result("b", "out-b"),
                    tool_use("b", {{"n", 2}}), result(0, 1, 1)}));
  drive();
  auto all = items();
  ASSERT_THAT(item_kinds(), ElementsAre("tool", "tool", "result"));
  EXPECT_EQ(
      dump(all[0].data),
      R"({"input":{"n":1.5,"s":"café"},"name":"Bash","output":"two","status":"error","tool_id":"a","usage":{"input_tokens":4}})");
  // Called again after its result, "b" runs again, and is stopped when the turn ends.
  EXPECT_EQ(dump(all[1].data),
            R"({"input":{"n":2},"name":"Bash","output":null,"status":"stopped","tool_id":"b"})");
  expect_settled("done");
}

// Each case ends the turn in another way, and all must leave one notice, one failed result and a
// settled thread. What differs is where the notice's text comes from.
TEST_F(Driver, EndsWithoutSuccessGiveANoticeAndAResult) {
  struct Case {
    const char* name;
    std::function<void(const FakeAgentDir&, int)> script;
    std::string provider;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"exit code", [](auto& a, int n) { a.set(n, "exit", "2"); }, "claude",
       "The agent ended unexpectedly (exit status: 2)."},
      {"signal", [](auto& a, int n) { a.set(n, "signal", "KILL"); }, "claude",
       "The agent ended unexpectedly (signal: 9 (SIGKILL))."},
      {"no answer", [](auto&, int) {}, "claude", "The agent ended without an answer."},
      {"standard error",
       [](auto& a, int n) {
         // The blank space around the text is trimmed and the invalid byte becomes U+FFFD (EF BF
         // BD). Text on standard error takes the place of the exit status message, although the
         // program also exits with 3.
         a.set(n, "err", "  \n boom \xff\n  ");
         a.set(n, "exit", "3");
       },
       "claude", "boom \xef\xbf\xbd"},
      {"error result with text",
       [](auto& a, int n) { a.set(n, "out", lines({result(0, 1, 1, true, "Bad thing")})); },
       "claude", "Bad thing"},
      {"error result without text",
       [](auto& a, int n) {
         // The subtype's underscores become spaces: "error_max_turns" reads "error max turns".
         a.set(n, "out", lines({result(0, 1, 1, true, "", "error_max_turns")}));
       },
       "claude", "The agent stopped: error max turns."},
      {"unknown provider",
       [](auto& a, int n) {
         // For "claude" these lines would make a successful turn. For a provider the driver does
         // not know they give no item and no result, so the turn counts as unanswered.
         a.set(n, "out", lines({assistant("x"), result(0, 1, 1)}));
       },
       "gemini", "The agent ended without an answer."},
  };
  int turn = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM items; UPDATE threads SET status = 'running', unread = 0");
    sink_->clear();
    // Every start of the fake agent plays the files of the next turn number, so the counter has to
    // move on with each `drive`.
    c.script(agent_, ++turn);
    drive(c.provider);
    EXPECT_EQ(notice(), c.notice);
    auto kinds = item_kinds();
    // Stops the test here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "notice");
    EXPECT_EQ(kinds[1], "result");
    EXPECT_EQ(items().back().data["status"], "failed");
    expect_settled("failed");
  }
}

TEST_F(Driver, InvalidUtf8EndsTheTurnAndTheProgram) {
  // A good line comes first, to show that what was stored before the bad bytes is kept.
  agent_.set(1, "out", dump(tool_use("t")) + "\n" + "{\"type\":\"x\",\"v\":\"\xff\xfe\"}\n");
  agent_.set(1, "hang");
  drive();
  // The driver did not wait for the program: it was killed.
  EXPECT_LT(took_, std::chrono::seconds(30));
  // A killed child still answers to its pid until it has been waited for, so this also shows that
  // the driver reaped it.
  EXPECT_FALSE(testing::process_alive(std::stoi(agent_.get(1, "pid"))));
  // A turn that breaks while its output is read gets a notice but no result item, unlike one whose
  // output was read to its end.
  EXPECT_THAT(item_kinds(), ElementsAre("tool", "notice"));
  EXPECT_EQ(notice(), kInvalidUtf8);
  // A tool still running when the turn fails is stopped too.
  EXPECT_EQ(items()[0].data["status"], "stopped");
  expect_settled("failed");
}

TEST_F(Driver, AnOverlongLineEndsTheTurn) {
  // One byte over the limit and no line end, so the driver has to give up on the length alone and
  // not wait for the line to finish.
  agent_.set(1, "out", std::string(kMaxLineBytes, 'a') + "b");
  drive();
  EXPECT_THAT(item_kinds(), ElementsAre("notice"));
  EXPECT_EQ(notice(), kLineTooLong);
  expect_settled("failed");
}

// Arrays nested `depth` levels around `inner`, as text: a value this deep cannot be built as Json
// and dumped without recursing that deep.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  // `nested(2)` gives "[[1]]".
  std::string out(depth, '[');
  out += inner;
  out.append(depth, ']');
  return out;
}

// A claude tool call whose input is the given JSON text.
std::string claude_tool_line(const std::string& input) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"d","name":"Bash",)"
         R"("input":)" +
         input + "}]}}";
}

// A codex completed item with the given members and one more, `key`, holding the JSON text.
std::string codex_item_line(const std::string& members, const std::string& key,
                            const std::string& value) {
  return R"({"type":"item.completed","item":{"id":"d",)" + members + ",\"" + key + "\":" + value +
         "}}";
}

TEST_F(Driver, ALineNestedTooDeeplyEndsTheTurnAndTheProgram) {
  // Gives the codex cases the same session id as `kInit` gives the claude ones, so one check
  // serves both.
  const Json codex_start = {{"type", "thread.started"}, {"thread_id", "s-1"}};
  const Json codex_message = {{"type", "item.completed"},
                              {"item", {{"id", "m0"}, {"type", "agent_message"}, {"text", "a"}}}};
  const std::string claude_before = lines({kInit, assistant("a")});
  const std::string codex_before = lines({codex_start, codex_message});
  const std::string deep = nested(65'000);
  // One line nested a million levels and padded with a long string to just under the line cap.
  const std::string huge_head = R"({"type":"assistant","pad":")";
  const std::string huge_tail = R"(","message":)" + nested(1'000'000) + "}";
  // Head, filler and tail add up to `kMaxLineBytes` - 16, so the line passes the length check and
  // can be refused for its depth alone.
  const std::string huge =
      huge_head + std::string(kMaxLineBytes - 16 - huge_head.size() - huge_tail.size(), 'x') +
      huge_tail;
  struct Case {
    const char* name;
    std::string provider;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"claude tool input", "claude",
       claude_before + claude_tool_line(deep) + "\n" + lines({assistant("after")})},
      {"codex tool arguments", "codex",
       codex_before +
           codex_item_line(R"("type":"mcp_tool_call","server":"s","tool":"t")", "arguments", deep) +
           "\n" + lines({codex_message})},
      {"codex file changes", "codex",
       codex_before +
           codex_item_line(R"("type":"file_change","status":"completed")", "changes", deep) + "\n" +
           lines({codex_message})},
      {"a million levels in 64 MiB", "claude",
       claude_before + huge + "\n" + lines({assistant("after")})},
  };
  int turn = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The session id is emptied too, so that each case has to store "s-1" itself and not find it
    // left by the one before.
    sql("DELETE FROM items; UPDATE threads SET status = 'running', unread = 0, session_id = ''");
    sink_->clear();
    agent_.set(++turn, "out", c.out);
    agent_.set(turn, "hang");
    drive(c.provider);
    EXPECT_LT(took_, std::chrono::seconds(30));
    EXPECT_FALSE(testing::process_alive(std::stoi(agent_.get(turn, "pid"))));
    // What came before the line is stored; nothing after it is read.
    EXPECT_EQ(thread().session_id, "s-1");
    EXPECT_THAT(item_kinds(), ElementsAre("assistant", "notice"));
    EXPECT_EQ(notice(), kLineTooDeep);
    expect_settled("failed");
  }
}

TEST_F(Driver, ALineNestedWithinTheLimitIsStored) {
  // The counterpart of the test above: 500 levels, plus the few that the line itself adds, are
  // accepted and come back unchanged.
  agent_.set(1, "out", claude_tool_line(nested(500)) + "\n" + lines({result(0, 1, 1)}));
  drive();
  ASSERT_THAT(item_kinds(), ElementsAre("tool", "result"));
  EXPECT_EQ(dump(items()[0].data["input"]), nested(500));
  expect_settled("done");
}

// A finish that fails part of the way leaves none of its writes: the failure alone ends the turn.
TEST_F(Driver, AFailedFinishLeavesNothingOfItself) {
  struct Case {
    const char* name;
    std::string trigger;
    std::string out;
  };
  // Each trigger refuses a different write of the finish and lets the failure's own writes
  // through: the status 'failed' in the first case, the notice in the second. There the notice
  // "Bad thing" has been written before the result is refused, so it has to be undone.
  const std::vector<Case> cases = {
      {"status refused", "BEFORE UPDATE OF status ON threads WHEN NEW.status = 'done'",
       lines({tool_use("t"), result(0.25, 1, 1)})},
      {"result refused after a notice", "BEFORE INSERT ON items WHEN NEW.kind = 'result'",
       lines({tool_use("t"), result(0, 1, 1, true, "Bad thing")})},
  };
  int turn = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM items; UPDATE threads SET status = 'running', unread = 0");
    // RAISE(ABORT) undoes the refused statement but not the earlier ones of its transaction, so
    // taking those back is up to the driver. The temporary trigger belongs to the connection,
    // which the test and the driver share through `db_`.
    sql("DROP TRIGGER IF EXISTS refuse; CREATE TEMP TRIGGER refuse " + c.trigger +
        " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    sink_->clear();
    agent_.set(++turn, "out", c.out);
    drive();
    EXPECT_THAT(item_kinds(), ElementsAre("tool", "notice"));
    EXPECT_EQ(notice(), "the disk is full");
    EXPECT_EQ(items()[0].data["status"], "stopped");
    // The tool is told stopped once, after the failure was written.
    EXPECT_THAT(sink_->names(), ElementsAre("thread-item:tool", "thread-item:tool",
                                            "thread-item:notice", "thread-updated"));
    expect_settled("failed");
  }
}

// A tool result whose write fails leaves the tool's data as it was before the result, so that the
// failed turn marks it stopped with nothing of the result in it.
TEST_F(Driver, AToolResultThatCannotBeWrittenLeavesTheToolToBeStopped) {
  // This variant also brings a `usage` member, which must not stay behind in the tool's data when
  // the write fails.
  Json with_usage = tool_result("t", "out");
  with_usage["tool_use_result"] = {{"usage", {{"input_tokens", 4}}}};
  const std::pair<const char*, Json> cases[] = {
      {"plain result", tool_result("t", "out")},
      {"result with usage", with_usage},
      {"failed result", tool_result("t", "out", true)},
  };
  int turn = 0;
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    sql("DELETE FROM items; UPDATE threads SET status = 'running', unread = 0");
    // Fires for data with an output that is not null. The later write that marks the tool stopped
    // has a null output and passes, but it would be refused as well if the failed result had
    // stayed in the data.
    sql("DROP TRIGGER IF EXISTS refuse; CREATE TEMP TRIGGER refuse BEFORE UPDATE OF data ON items "
        "WHEN json_extract(NEW.data, '$.output') IS NOT NULL "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    sink_->clear();
    agent_.set(++turn, "out", lines({tool_use("t", {{"n", 1}}), line, result(0, 1, 1)}));
    drive();
    EXPECT_THAT(item_kinds(), ElementsAre("tool", "notice"));
    EXPECT_EQ(notice(), "the disk is full");
    EXPECT_EQ(dump(items()[0].data),
              R"({"input":{"n":1},"name":"Bash","output":null,"status":"stopped","tool_id":"t"})");
    expect_settled("failed");
  }
}

TEST(OutputLine, TheQuickCheckAgreesWithTheFullOneWhereverAnOddByteFalls) {
  // Covers a byte that is never valid, a zero byte, characters of two, three and four bytes, a
  // lead byte without its follower, an encoded surrogate and the last ASCII code. The zero byte is
  // built with a count because a literal would end at it.
  const std::string odd[] = {"\xFF",         std::string(1, '\0'), "\xC3\xA9",         "\xC3",
                             "\xE2\x9C\x93", "\xED\xA0\x80",       "\xF0\x9F\x98\x80", "\x7F"};
  for (const auto& piece : odd) {
    // Offsets 0 to 17 put the odd piece before, on and after the 8- and 16-byte marks, and the
    // tails vary what follows it: 8 pieces x 18 offsets x 4 tails = 576 lines.
    for (std::size_t at = 0; at <= 17; ++at) {
      for (std::size_t after : {0, 1, 8, 9}) {
        const std::string line = std::string(at, 'a') + piece + std::string(after, 'b');
        EXPECT_EQ(is_valid_output_line(line), text::is_valid_utf8(line))
            << dump(Json(text::utf8_lossy(line))) << " at " << at;
      }
    }
  }
  // Fixed answers as well, since the comparison above would also hold if both checks were wrong in
  // the same way. A zero byte is refused even though it is valid UTF-8.
  EXPECT_TRUE(is_valid_output_line(""));
  EXPECT_TRUE(is_valid_output_line(std::string(16, 'a') + "\xC3\xA9" + std::string(16, 'b')));
  EXPECT_FALSE(is_valid_output_line(std::string(16, 'a') + std::string(1, '\0')));
  EXPECT_FALSE(is_valid_output_line(std::string(8, 'a') + "\xC3" + std::string(8, 'b')));
}

TEST_F(Driver, AStoppedRunEndsStoppedWithTheSumsSoFar) {
  // The error text "killed" must not become a notice: once the turn was stopped, the stop decides
  // its status and not the result line.
  agent_.set(1, "out", lines({tool_use("t"), result(0.1, 1, 1, true, "killed")}));
  cancel_ = true;
  drive();
  EXPECT_THAT(item_kinds(), ElementsAre("tool", "result"));
  EXPECT_EQ(items()[0].data["status"], "stopped");
  EXPECT_EQ(items()[1].data["status"], "stopped");
  EXPECT_EQ(items()[1].data["cost_usd"], 0.1);
  expect_settled("stopped");
}

// One row of the stop table. `name` becomes part of the test's name, so it may hold letters and
// digits but no spaces.
struct StopCase {
  const char* name;
  std::vector<Json> out;
  bool stopped;
  std::vector<std::string> assistant_texts;  // the assistant items stored, in order
};

// In the second-message case "One" was already stored by its own line, so only "Tw" + "o so" is
// left to keep, as "Two so". Pieces that add up to blank space give no item, and a turn that was
// not stopped drops its unfinished text.
const StopCase kStopCases[] = {
    {"MidMessageKeepsTheTextSoFar", {kInit, delta("Hel"), delta("lo, wor")}, true, {"Hello, wor"}},
    {"AfterTheMessageKeepsItOnce", {delta("Hi"), assistant("Hi")}, true, {"Hi"}},
    {"MidSecondMessageKeepsBoth",
     {delta("One"), assistant("One"), tool_use("tu1"), delta("Tw"), delta("o so")},
     true,
     {"One", "Two so"}},
    {"BlankTextIsNotKept", {delta(" "), delta("\n")}, true, {}},
    {"NotStoppedKeepsNothingStreamed", {delta("Half"), result(0.1, 1, 1)}, false, {}},
};

class DriverStops : public Driver, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DriverStops, KeepTheMessageThatWasStreaming) {
  const auto& c = GetParam();
  agent_.set(1, "out", lines(c.out));
  cancel_ = c.stopped;
  drive();
  std::vector<std::string> texts;
  for (const auto& i : items()) {
    if (i.kind == "assistant") texts.push_back(i.data["text"].get<std::string>());
  }
  EXPECT_EQ(texts, c.assistant_texts);
  auto all = items();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, "result");
  expect_settled(c.stopped ? "stopped" : "done");
  // The checks below are about a kept message, so cases without one end here.
  if (!c.stopped || c.assistant_texts.empty()) return;
  // The kept message is stored as a finished one would be, and shown before the result.
  EXPECT_EQ(all[all.size() - 2].kind, "assistant");
  EXPECT_TRUE(all[all.size() - 2].data["parent"].is_null());
  auto names = sink_->names();
  // Both searches run from the end, so a greater distance means an earlier event: the last
  // assistant item was sent before the result.
  auto shown = std::find(names.rbegin(), names.rend(), "thread-item:assistant");
  auto result = std::find(names.rbegin(), names.rend(), "thread-item:result");
  ASSERT_NE(shown, names.rend());
  EXPECT_GT(shown - names.rbegin(), result - names.rbegin());
  // Counts the events too, because a message sent twice for one row would not show in the stored
  // texts.
  EXPECT_EQ(std::count(names.begin(), names.end(), "thread-item:assistant"),
            static_cast<std::ptrdiff_t>(c.assistant_texts.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, DriverStops, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What was read is committed and shown while the program goes on running: a pause in its output
// does not hold the batch back until the output ends.
TEST_F(Driver, WhatWasReadIsShownWhileTheProgramWaits) {
  agent_.set(1, "out", lines({kInit, delta("Hel"), assistant("Hello")}));
  agent_.set(1, "hang");
  // `drive` returns when the program ends, and this one hangs, so it needs a thread of its own
  // while the test looks on.
  std::thread driving([this] { drive(); });
  const bool shown = pelko::testing::wait_for(std::chrono::seconds(20), [&] {
    auto names = sink_->names();
    return std::find(names.begin(), names.end(), "thread-item:assistant") != names.end();
  });
  // An EXPECT and not an ASSERT: returning early with `driving` still unjoined would end the whole
  // test program.
  EXPECT_TRUE(shown);
  EXPECT_TRUE(agent_.has(1, "waiting"));
  EXPECT_THAT(sink_->names(), ElementsAre("thread-delta", "thread-item:assistant"));
  EXPECT_THAT(item_kinds(), ElementsAre("assistant"));
  // The program's group goes, as a stop's last resort would end it.
  const pid_t pid = std::stoi(agent_.get(1, "pid"));
  ::kill(-pid, SIGKILL);
  // Must come before the settled check, which reads members that `drive` writes and needs the
  // driver to have finished.
  driving.join();
  expect_settled("failed");
}

TEST_F(Driver, AStoreFailureEndsTheTurnWithItsText) {
  // Refuses assistant items and nothing else, so the notice about the failure can still be stored.
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON items WHEN NEW.kind = 'assistant' "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  agent_.set(1, "out", lines({kInit, assistant("lost"), assistant("never read")}));
  agent_.set(1, "hang");
  drive();
  EXPECT_LT(took_, std::chrono::seconds(30));
  // No item for "never read": the driver stops at the first line it cannot store, even though more
  // output is waiting.
  EXPECT_THAT(item_kinds(), ElementsAre("notice"));
  EXPECT_EQ(notice(), "the disk is full");
  expect_settled("failed");
}

TEST_F(Driver, NoOutputPipeCannotBeRead) {
  // With no pipe on standard output there is nothing to read from, and the turn must fail with its
  // own notice rather than count as unanswered.
  drive("claude", process::Stdio::Null);
  EXPECT_THAT(item_kinds(), ElementsAre("notice"));
  EXPECT_EQ(notice(), kOutputUnreadable);
  expect_settled("failed");
}

TEST_F(Driver, AThreadRemovedDuringTheRunSendsNothing) {
  agent_.set(1, "out", lines({kInit, assistant("x")}));
  // The run still gets registered by `drive`, but its thread is gone. `expect_settled` cannot be
  // used here, as it loads that thread.
  sql("DELETE FROM threads WHERE id = 't1'");
  drive();
  EXPECT_FALSE(registry_->run_is_registered("t1"));
  for (const auto& e : sink_->events()) EXPECT_NE(e.name, "thread-updated");
}

TEST(ExitStatusText, CodesAndSignals) {
  // `exited` chooses between the two wordings: the code is used when it is true, the signal's
  // number and name when it is false. A core dump adds a suffix to the signal's text.
  process::ExitStatus code{.exited = true, .code = 2};
  EXPECT_EQ(exit_status_text(code), "exit status: 2");
  process::ExitStatus segv{.exited = false, .code = 0, .signal = 11, .core_dumped = true};
  EXPECT_EQ(exit_status_text(segv), "signal: 11 (SIGSEGV) (core dumped)");
  process::ExitStatus term{.exited = false, .code = 0, .signal = 15};
  EXPECT_EQ(exit_status_text(term), "signal: 15 (SIGTERM)");
}

}  // namespace
}  // namespace pelko::runs
