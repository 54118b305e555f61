/*
 * Drives the background poll loop by hand against a local fake cloud, so a test decides when each
 * pass happens and can read what it sent. SetUp opens the store, points the environment at the
 * gated agent and scripts the cloud's usual answers, then hangs `run_local_agent_jobs` on the pass
 * that `tick` runs. Agent runs go on beside the test's thread and write to the same store, so
 * tests wait on the stored items or on the sink before the next tick. The JSON builders supply the
 * agent's stream and the claimed job.
 */
#pragma once
// The job loop's test bench: a prepared store, the gated fake agent standing in for `claude` and
// `codex`, a signed-in env file pointing at the loopback fake cloud, and passes of the background
// poll loop run one at a time on the test's thread with a fixed clock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "background/background.h"
#include "db/store.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "launched/job_loop.h"
#include "runs/runs_support.h"
#include "support/wait.h"

namespace pelko::launched::testing {

namespace fs = std::filesystem;
using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::Reply;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;

inline const fs::path kGatedAgent = fs::path(PELKO_LAUNCHED_TESTS) / "gated_agent.sh";
inline const char* kKey = "key-1";

// Ends every value with a newline, the last one too, so the agent's output is one complete JSON
// value per line; an empty list gives an empty string.
inline std::string lines_of(const std::vector<Json>& values) {
  std::string out;
  for (const auto& v : values) out += dump(v) + "\n";
  return out;
}

// Stream lines of `claude`.
inline Json init_line(const std::string& session) {
  return {{"type", "system"}, {"subtype", "init"}, {"session_id", session}};
}
// The doubled inner braces make `content` an array holding one block. With a parent id the line
// counts as a subagent's: the job test gives one the parent `tu-2` and expects it to stay out of
// the reported messages.
inline Json text_line(const std::string& text, const std::optional<std::string>& parent = {}) {
  Json line = {{"type", "assistant"},
               {"message", {{"content", {{{"type", "text"}, {"text", text}}}}}}};
  if (parent) line["parent_tool_use_id"] = *parent;
  return line;
}
inline Json tool_line(const std::string& id, const std::string& name) {
  return {{"type", "assistant"},
          {"message",
           {{"content",
             {{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", Json::object()}}}}}}};
}
inline Json tool_result_line(const std::string& id) {
  return {{"type", "user"},
          {"message",
           {{"content", {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "ok"}}}}}}};
}
// Cost is in dollars and is reported in cents, so 0.5 here is 50 in the completion. The flag
// changes `subtype` and `is_error` together, which keeps the line consistent.
inline Json result_line(double cost, bool error = false, const std::string& text = "") {
  return {{"type", "result"},
          {"subtype", error ? "error_during_execution" : "success"},
          {"is_error", error},
          {"result", text},
          {"total_cost_usd", cost},
          {"duration_ms", 5},
          {"usage", {{"input_tokens", 30}, {"output_tokens", 4}}}};
}

// A claim answer holding one job.
inline Json job(const std::string& id, Json request) {
  return {{"id", id}, {"request", std::move(request)}};
}
// The thread origins expected in the tests are built from these values; `launchedBy` is absent
// from them and shows up in the text sent to the agent.
inline Json acme_request() {
  return {{"workspace", "acme"},
          {"projects", {"WEB"}},
          {"initiative", {{"id", "ini-7"}, {"title", "Faster sign-in"}, {"tag", "Growth"}}},
          {"workItem", {{"id", "wi-3"}, {"kind", "task"}, {"title", "Cache the keys"}}},
          {"launchedBy", "Ada"},
          {"capCents", 250}};
}

class JobLoopBench : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prepared = db::prepare_database(data_.path() / "com.pelko.desktop");
    ASSERT_TRUE(prepared) << prepared.error();
    db_ = *prepared;
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"PELKO_DESKTOP_CLAUDE_BIN", kGatedAgent.string()},
             {"PELKO_DESKTOP_CODEX_BIN", kGatedAgent.string()},
             {"FAKE_AGENT_DIR", agent_.path().string()},
             {"XDG_DATA_HOME", data_.path().string()},
             {"HOME", (data_.path() / "home").string()},
             {"PELKO_WORKSPACES", (data_.path() / "workspaces").string()},
             {"TMPDIR", tmp_.path().string()}}) {
      scoped_.push_back(std::make_unique<ScopedEnv>(k, v));
    }
    cloud_.on("GET", "/v1/workspaces/layout",
              Reply::json(Json::array(
                  {{{"slug", "acme"}, {"name", "Acme"}, {"projects", Json::array()}}})));
    cloud_.on("POST", "/v1/local-agent/heartbeat", Reply::json(Json::object()));
    // An empty object holds no job, so by default a claim finds nothing; a test queues a job in
    // front of this answer with `once`.
    cloud_.on("POST", kClaimPath, Reply::json(Json::object()));
    for (const char* action : {"messages", "progress", "complete"})
      cloud_.on("POST", std::string("/v1/local-agent/requests/job-1/") + action,
                Reply::json(Json::object()));

    // Assembled here and not at the member's declaration because `db_` is null until the store is
    // open.
    loop_.threads = runs::ThreadServices{registry_, db_, sink_,
                                         [] { return std::optional<agent::CloudMcpAccess>(); }};
    pass_.db = db_;
    pass_.clock = [] { return std::int64_t{1'700'000'000'000}; };
    pass_.poll_cloud_jobs = [this] { run_local_agent_jobs(loop_); };
  }

  void TearDown() override {
    // A turn still held open ends before the folders go.
    for (const auto& t : db::list_threads(*db_).value_or(std::vector<db::Thread>{})) {
      // Stopping comes before the wait: an agent held at its gate would otherwise keep the wait
      // going for its full 20 seconds.
      runs::stop_run(*registry_, t.id);
      sink_->wait_settled(t.id, std::chrono::seconds(20));
    }
    while (!scoped_.empty()) scoped_.pop_back();
  }

  // One pass of the background poll loop.
  void tick() { background::run_background_pass(pass_); }

  // A failed assertion here ends this helper and marks the test as failed, but the test itself
  // goes on.
  void set(const char* key, const std::string& value) {
    auto r = db::set_setting(*db_, key, value);
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<std::string> setting(const char* key) {
    // An absent key gives nullopt; so does a failed read, which also fails the test.
    auto v = db::get_setting(*db_, key);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : std::nullopt;
  }
  void sql(const std::string& text) {
    auto c = db_->lock();
    ASSERT_TRUE(c);
    auto r = (*c)->exec(text);
    ASSERT_TRUE(r) << r.error();
  }

  // The requests the fake cloud received from number `from` on, as "METHOD target".
  std::vector<std::string> requests(std::size_t from = 0) const {
    std::vector<std::string> out;
    auto all = cloud_.requests();
    for (std::size_t i = from; i < all.size(); ++i)
      out.push_back(all[i].method + " " + all[i].target);
    return out;
  }
  std::size_t request_count() const { return cloud_.requests().size(); }
  // The body of the request number `index` as JSON.
  Json body(std::size_t index) const { return cloud_.requests().at(index).json(); }

  // The thread of the piece in progress.
  std::string active_thread() {
    auto active = read_launched_work_active(*db_);
    return active ? json_str_field(*active, "thread") : std::string();
  }
  std::vector<db::ThreadItem> items(const std::string& thread) {
    return db::list_thread_items(*db_, thread).value_or(std::vector<db::ThreadItem>{});
  }
  // Waits for what the agent wrote to be stored.
  bool wait_items(const std::string& thread, std::size_t count,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    return pelko::testing::wait_for(limit, [&] { return items(thread).size() >= count; });
  }
  // Compared with the `sent` number in the stored mark; 0 stands for a thread without items, the
  // same as in a mark that has just been made.
  std::int64_t last_item_id(const std::string& thread) {
    auto all = items(thread);
    return all.empty() ? 0 : all.back().id;
  }

  TempFolder data_;
  TempFolder tmp_;
  runs::testing::FakeAgentDir agent_;
  // Emptied from the back, so a later override of the same variable is destroyed before the
  // earlier one.
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
  FakeCloud cloud_;
  // Needs `cloud_` already built, so it must stay declared after it.
  CloudEnv env_{cloud_, {std::string("PELKO_LICENSE_KEY=") + kKey}};
  db::DatabasePtr db_;
  runs::RunRegistryPtr registry_ = std::make_shared<runs::RunRegistry>();
  std::shared_ptr<runs::testing::RecordingSink> sink_ =
      std::make_shared<runs::testing::RecordingSink>();
  JobLoop loop_;
  background::LoopContext pass_;
};

}  // namespace pelko::launched::testing
