#pragma once
// Shared pieces of the run tests: a sink that records what runs report, a prepared store with one
// project and thread, and the scripted fake agent (fake_agent.sh) with its per-turn files.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/records.h"
#include "db/store.h"
#include "db/thread_events.h"
#include "fakes/cloud_env.h"
#include "platform/json.h"
#include "runs/run_registry.h"
#include "support/wait.h"

namespace pelko::runs::testing {

namespace fs = std::filesystem;

inline const fs::path kFakeAgent = fs::path(PELKO_RUNS_TESTS) / "fake_agent.sh";

struct SinkEvent {
  std::string name;  // "thread-item", "thread-delta", "thread-updated", "thread-waiting"
  Json payload;
  std::string data_json;  // of a "thread-item" sent with its row's text: that text
};

class RecordingSink final : public db::RunEventSink {
 public:
  void item_added(const db::ThreadItem& item) override {
    push({"thread-item", Json::parse(dump(db::serialize_thread_item(item)))});
  }
  // The item comes without its data's value; the row's text stands for it.
  void item_stored(const db::ThreadItem& item, std::string_view data_json) override {
    Json payload = Json::parse(dump(db::serialize_thread_item(item)));
    payload["data"] = Json::parse(data_json);
    push({"thread-item", std::move(payload), std::string(data_json)});
  }
  void delta(std::string_view thread_id, std::string_view text) override {
    push(
        {"thread-delta", Json{{"text", std::string(text)}, {"thread_id", std::string(thread_id)}}});
  }
  void thread_updated(const db::Thread& thread) override {
    push({"thread-updated", Json::parse(dump(db::serialize_thread(thread)))});
  }
  void waiting(std::string_view thread_id, bool waiting) override {
    push({"thread-waiting", Json{{"thread_id", std::string(thread_id)}, {"waiting", waiting}}});
  }

  std::vector<SinkEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits until a "thread-updated" of the thread with a status other than "running" arrives.
  std::optional<Json> wait_settled(const std::string& thread_id,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.name == "thread-updated" && e.payload["id"] == thread_id &&
            e.payload["status"] != "running")
          found = e.payload;
      }
      return found.has_value();
    });
    return found;
  }

  // The events' names, with the kind of each item ("thread-item:tool").
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      out.push_back(e.name == "thread-item" ? e.name + ":" + e.payload["kind"].get<std::string>()
                                            : e.name);
    }
    return out;
  }

 private:
  void push(SinkEvent e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;  // guards events_
  std::condition_variable changed_;
  std::vector<SinkEvent> events_;
};

// The scripted fake agent's folder: files for turn N are named "N.<what>".
class FakeAgentDir {
 public:
  const fs::path& path() const { return dir_.path(); }
  void set(int turn, const std::string& what, const std::string& content = "") const {
    pelko::testing::write_text(dir_.path() / (std::to_string(turn) + "." + what), content);
  }
  std::string get(int turn, const std::string& what) const {
    return db::testing::read_file(dir_.path() / (std::to_string(turn) + "." + what));
  }
  bool has(int turn, const std::string& what) const {
    return fs::exists(dir_.path() / (std::to_string(turn) + "." + what));
  }
  // Waits until the file exists.
  bool wait_for(int turn, const std::string& what,
                std::chrono::seconds limit = std::chrono::seconds(20)) const {
    return pelko::testing::wait_for(limit, [&] { return has(turn, what); });
  }

 private:
  pelko::testing::TempFolder dir_;
};

inline std::string lines(std::initializer_list<Json> values) {
  std::string out;
  for (const auto& v : values) out += dump(v) + "\n";
  return out;
}
inline std::string lines(const std::vector<Json>& values) {
  std::string out;
  for (const auto& v : values) out += dump(v) + "\n";
  return out;
}

// Whether a process (group) still exists.
inline bool process_alive(int pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

// A prepared store in a folder of its own, with a project on `project_dir` and one thread in it.
class StoreWithThread : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project_dir_);
    auto prepared = db::prepare_database(data_.path() / "com.pelko.desktop");
    ASSERT_TRUE(prepared) << prepared.error();
    db_ = *prepared;
    sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'alpha', '" +
        project_dir_.string() + "', 1000)");
    sql("INSERT INTO threads (id, project_id, title, provider, model, access, cwd, branch, "
        "session_id, status, unread, cost_usd, tokens_in, tokens_out, origin, created_at, "
        "updated_at, persona_id, effort) VALUES ('t1', 'p1', '', 'claude', '', 'edit', '" +
        project_dir_.string() + "', '', '', 'idle', 1, 0.5, 10, 5, NULL, 1000, 1000, NULL, '')");
  }

  void sql(const std::string& text) {
    auto c = db_->lock();
    ASSERT_TRUE(c);
    auto r = (*c)->exec(text);
    ASSERT_TRUE(r) << r.error();
  }

  db::Thread thread(const std::string& id = "t1") {
    auto t = db::load_thread(*db_, id);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : db::Thread{};
  }

  std::vector<db::ThreadItem> items(const std::string& id = "t1") {
    auto list = db::list_thread_items(*db_, id);
    EXPECT_TRUE(list) << list.error();
    return list ? *list : std::vector<db::ThreadItem>{};
  }

  std::vector<std::string> item_kinds(const std::string& id = "t1") {
    std::vector<std::string> out;
    for (const auto& i : items(id)) out.push_back(i.kind);
    return out;
  }

  pelko::testing::TempFolder data_;
  fs::path project_dir_ = data_.path() / "projects" / "alpha";
  db::DatabasePtr db_;
  RunRegistryPtr registry_ = std::make_shared<RunRegistry>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

}  // namespace pelko::runs::testing
