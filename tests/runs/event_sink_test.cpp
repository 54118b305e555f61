// The run-event sink: its events, the desktop notifications and their gates, and the cost report
// it starts for a cloud-launched thread (against the fake cloud).
#include "app/event_sink.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "fakes/fake_cloud.h"
#include "fakes/null_shell.h"
#include "runs_support.h"

namespace pelko::runs {
namespace {

using pelko::testing::ScopedEnv;

// A shell that records events and notifications; the main window's focus is set by the test.
class FakeShell final : public pelko::testing::NullShell {
 public:
  struct Note {
    std::string title, body;
    bool operator==(const Note&) const = default;
  };

  host::ShellResult emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
    return {};
  }
  host::ShellResult notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    notes_.push_back({std::string(title), std::string(body)});
    return {};
  }
  bool window_focused(std::string_view label) override { return focused && label == "main"; }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Note> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    notes_.clear();
  }

  bool focused = false;

 private:
  std::mutex mutex_;  // guards events_ and notes_
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<Note> notes_;
};

class Sink : public testing::StoreWithThread {
 protected:
  void SetUp() override {
    StoreWithThread::SetUp();
    shell_.state().manage(
        std::make_shared<app::App>(app::App{"", db_, registry_, nullptr, nullptr}));
    app_sink_ = app::make_run_event_sink({shell_, shell_, shell_}, db_);
  }

  db::Thread with(const std::string& status, const std::string& provider = "claude",
                  const std::string& title = "My thread") {
    db::Thread t = thread();
    t.status = status;
    t.provider = provider;
    t.title = title;
    return t;
  }

  FakeShell shell_;
  std::shared_ptr<db::RunEventSink> app_sink_;
  ScopedEnv notifications_{"PELKO_DESKTOP_NO_NOTIFICATIONS", std::nullopt};
};

TEST_F(Sink, EventsCarryTheRecordsAndKeysInOrder) {
  auto item = db::insert_item(*db_, "t1", "assistant", Json{{"text", "hi"}, {"parent", nullptr}});
  ASSERT_TRUE(item);
  app_sink_->item_added(*item);
  app_sink_->delta("t1", "par");
  app_sink_->waiting("t1", false);
  app_sink_->thread_updated(with("running"));
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, "thread-item");
  EXPECT_EQ(
      events[0].second,
      R"({"id":)" + std::to_string(item->id) +
          R"(,"thread_id":"t1","kind":"assistant","data":{"parent":null,"text":"hi"},"created_at":)" +
          std::to_string(item->created_at) + "}");
  EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"thread-delta",
                                                            R"({"text":"par","thread_id":"t1"})"}));
  EXPECT_EQ(events[2], (std::pair<std::string, std::string>{
                           "thread-waiting", R"({"thread_id":"t1","waiting":false})"}));
  EXPECT_EQ(events[3].first, "thread-updated");
  EXPECT_EQ(events[3].second, dump(db::serialize_thread(with("running"))));
  EXPECT_TRUE(shell_.notes().empty());
}

// An item sent with its row's text carries the bytes the item's own event would, and the text
// goes through unchanged.
TEST_F(Sink, AnItemSentWithItsRowTextIsTheItemsOwnEvent) {
  const Json cases[] = {
      Json::object(),
      Json{{"text", "caf\u00e9 \"quoted\" \\ \n\t\u0001"}, {"parent", nullptr}},
      Json{{"z", 1}, {"a", Json::array({1.5, -0.0, 1e300, true})}, {"m", {{"b", 2}, {"a", 1}}}},
      Json("plain"),
      Json(nullptr),
  };
  for (const Json& data : cases) {
    shell_.clear();
    db::ThreadItem item{41, "t\"1", "tool", data, 1700000000123};
    app_sink_->item_stored(item, dump(data));
    app_sink_->item_added(item);
    auto events = shell_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "thread-item");
    EXPECT_EQ(events[0], events[1]) << dump(data);
    EXPECT_EQ(app::thread_item_payload(item, dump(data)), dump(db::serialize_thread_item(item)));
  }
  // The text is not written again: what was given is what goes out.
  shell_.clear();
  app_sink_->item_stored(db::ThreadItem{1, "t1", "assistant", Json::object(), 2}, R"({"k": 1})");
  EXPECT_EQ(shell_.events().at(0).second,
            R"({"id":1,"thread_id":"t1","kind":"assistant","data":{"k": 1},"created_at":2})");
}

// A sink that only knows whole items is given one: the data is read back from the row's text,
// as the driver sends items without their data's value.
TEST(RunEventSinkDefault, AnItemSentWithItsRowTextReachesItemAddedWithItsData) {
  struct WholeItems final : db::RunEventSink {
    void item_added(const db::ThreadItem& item) override { items.push_back(item); }
    void delta(std::string_view, std::string_view) override {}
    void thread_updated(const db::Thread&) override {}
    void waiting(std::string_view, bool) override {}
    std::vector<db::ThreadItem> items;
  } sink;
  sink.item_stored(db::ThreadItem{7, "t1", "tool", Json(), 9},
                   R"({"input":{"n":1.5},"name":"Bash","output":null,"status":"running"})");
  ASSERT_EQ(sink.items.size(), 1u);
  const db::ThreadItem& item = sink.items[0];
  EXPECT_EQ(item.id, 7);
  EXPECT_EQ(item.thread_id, "t1");
  EXPECT_EQ(item.kind, "tool");
  EXPECT_EQ(item.created_at, 9);
  EXPECT_EQ(dump(item.data),
            R"({"input":{"n":1.5},"name":"Bash","output":null,"status":"running"})");
}

// The delta payload is written without building an object; it must match the object's dump.
TEST_F(Sink, DeltaPayloadsAreWrittenAsTheirObjectWouldBe) {
  const std::string texts[] = {"",
                               "plain",
                               "quote \" backslash \\ slash /",
                               "lines\n\r\ttab \b\f",
                               std::string("nul \0 and \x01 \x1f \x7f", 15),
                               "h\xC3\xA9llo \xF0\x9F\x98\x80",
                               "broken \xC3( \xFF"};
  for (const auto& text : texts) {
    shell_.clear();
    app_sink_->delta("t \"1\"", text);
    auto events = shell_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "thread-delta");
    EXPECT_EQ(events[0].second, dump(Json{{"text", text}, {"thread_id", "t \"1\""}})) << text;
  }
}

TEST_F(Sink, EndOfTurnNotificationsAndTheirGates) {
  using Note = FakeShell::Note;
  struct Case {
    const char* name;
    db::Thread thread;
    std::function<void()> arrange;
    std::vector<Note> notes;
  };
  std::optional<ScopedEnv> off;
  const std::vector<Case> cases = {
      {"done", with("done"), [] {}, {{"My thread", "Claude Code has finished."}}},
      {"failed codex",
       with("failed", "codex"),
       [] {},
       {{"My thread", "Codex stopped on an error."}}},
      {"no title",
       with("failed", "codex", ""),
       [] {},
       {{"Pelko Desktop", "Codex stopped on an error."}}},
      {"other agent", with("done", "gemini"), [] {}, {{"My thread", "This agent has finished."}}},
      {"stopped", with("stopped"), [] {}, {}},
      {"running", with("running"), [] {}, {}},
      {"switched off by an empty value",
       with("done"),
       [&] { off.emplace("PELKO_DESKTOP_NO_NOTIFICATIONS", ""); },
       {}},
      {"muted project",
       with("done"),
       [&] { sql(R"(INSERT INTO settings VALUES ('notify.muted', '["p0","p1"]'))"); },
       {}},
      {"muted list unreadable",
       with("done"),
       [&] { sql("INSERT INTO settings VALUES ('notify.muted', 'not json')"); },
       {{"My thread", "Claude Code has finished."}}},
      {"window focused", with("done"), [&] { shell_.focused = true; }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear();
    shell_.focused = false;
    off.reset();
    sql("DELETE FROM settings WHERE key = 'notify.muted'");
    c.arrange();
    app_sink_->thread_updated(c.thread);
    EXPECT_EQ(shell_.notes(), c.notes);
    ASSERT_EQ(shell_.events().size(), 1u);
  }
}

TEST_F(Sink, WaitingNotifications) {
  using Note = FakeShell::Note;
  sql("UPDATE threads SET title = 'Asks'");
  app_sink_->waiting("t1", true);
  app_sink_->waiting("gone", true);
  EXPECT_EQ(
      shell_.notes(),
      (std::vector<Note>{{"Asks", "The agent asks for your answer before going on."},
                         {"Pelko Desktop", "The agent asks for your answer before going on."}}));
  shell_.clear();
  shell_.focused = true;
  app_sink_->waiting("t1", true);
  shell_.focused = false;
  sql(R"(INSERT INTO settings VALUES ('notify.muted', '["p1"]'))");
  app_sink_->waiting("t1", true);
  EXPECT_TRUE(shell_.notes().empty());
  EXPECT_EQ(shell_.events().size(), 2u);
}

TEST_F(Sink, ACloudLaunchedThreadThatEndedReportsItsCostOnce) {
  pelko::testing::FakeCloud cloud;
  pelko::testing::CloudEnv env(cloud, {"PELKO_LICENSE_KEY=key-1", "PELKO_MCP_TOKEN=mcp-1"});
  cloud.on_tool("record_run", pelko::testing::Reply::mcp_result(Json{{"recorded", true}}));
  sql(R"(UPDATE threads SET origin = '{"project":"P","workItemId":"W","tag":"T","title":"X"}')");
  auto result = db::insert_item(
      *db_, "t1", "result",
      Json{{"cost_usd", 0.5}, {"duration_ms", 7}, {"tokens_in", 3}, {"tokens_out", 4}});
  ASSERT_TRUE(result);

  app_sink_->thread_updated(with("running"));
  for (int i = 0; i < 3; ++i) app_sink_->thread_updated(with("done"));
  auto reported = [&] {
    for (const auto& [name, payload] : shell_.events()) {
      if (name == "thread-item" && payload.find("\"kind\":\"pelko\"") != std::string::npos)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(pelko::testing::wait_for(std::chrono::seconds(20), reported));
  // The other reports of the ended turn call no more.
  EXPECT_TRUE(pelko::testing::holds_for(
      std::chrono::milliseconds(200), [&] { return cloud.tool_calls("record_run").size() <= 1; }));
  auto calls = cloud.tool_calls("record_run");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer mcp-1");
  EXPECT_EQ(dump(calls[0].json()["params"]["arguments"]),
            R"({"agent":"Claude Code on Pelko Desktop","costCents":50,"durationMs":7,)"
            R"("project":"P","tokensIn":3,"tokensOut":4,"workItemId":"W"})");
  int pelko = 0;
  for (const auto& i : items()) pelko += i.kind == "pelko";
  EXPECT_EQ(pelko, 1);
}

}  // namespace
}  // namespace pelko::runs
