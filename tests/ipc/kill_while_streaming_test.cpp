// A pelko-ipc killed while an agent streams loses nothing it showed: every item whose
// "thread-item" event was printed before the kill is in the store, as it was shown.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/store.h"
#include "fakes/cloud_env.h"
#include "runs/ipc_session.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;
using runs::testing::IpcSession;
using namespace std::chrono_literals;

const fs::path kAgent = fs::path(PELKO_IPC_TESTS) / "streaming_agent.sh";
constexpr std::size_t kItemsBeforeKill = 2000;

std::optional<pid_t> read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

class KillWhileStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces", "pids", "project"})
      fs::create_directories(root_.path() / d);
  }
  void TearDown() override {
    // The agent goes with pelko-ipc through its death signal; a failed check may leave it.
    if (auto pid = read_pid(root_.path() / "pids" / "agent.pid")) ::kill(*pid, SIGKILL);
  }

  IpcSession::Env env() const {
    const fs::path root = root_.path();
    auto env = IpcSession::private_env(root);
    env.insert(env.end(), {{"PELKO_DESKTOP_CLAUDE_BIN", kAgent.string()},
                           {"PELKO_DESKTOP_CODEX_BIN", (root / "no-codex").string()},
                           {"AGENT_PIDS_DIR", (root / "pids").string()}});
    return env;
  }

  pelko::testing::TempFolder root_;
};

TEST_F(KillWhileStreaming, EveryItemShownBeforeTheKillIsStored) {
  std::string thread_id;
  std::map<std::int64_t, Json> shown;  // item id -> the item as its event carried it
  {
    IpcSession ipc(env());
    Json project = ipc.run("project_add", {{"path", (root_.path() / "project").string()}});
    ASSERT_TRUE(project.contains("ok")) << dump(project);
    Json started = ipc.run("thread_start", {{"new",
                                             {{"project_id", project["ok"]["id"]},
                                              {"provider", "claude"},
                                              {"model", ""},
                                              {"access", "edit"},
                                              {"text", "Stream on"}}}});
    ASSERT_TRUE(started.contains("ok")) << dump(started);
    thread_id = started["ok"]["id"];

    // The agent numbers its messages, so this one comes after kItemsBeforeKill - 1 others.
    const std::string last = "message " + std::to_string(kItemsBeforeKill);
    auto enough = ipc.wait_line(
        [&](const Json& l) {
          return l.value("event", "") == "thread-item" && l["payload"]["kind"] == "assistant" &&
                 l["payload"]["data"].value("text", "") == last;
        },
        0, 60s);
    ASSERT_TRUE(enough) << ipc.transcript().substr(0, 4000);
    ASSERT_EQ(::kill(ipc.pid(), SIGKILL), 0);
    ipc.close();

    // Everything printed before the kill has been read by now.
    for (const auto& l : ipc.lines()) {
      if (l.value("event", "") != "thread-item") continue;
      const Json& item = l["payload"];
      if (item["thread_id"] != thread_id) continue;
      shown[item["id"].get<std::int64_t>()] = item;
    }
  }
  ASSERT_GE(shown.size(), kItemsBeforeKill);

  auto db = db::prepare_database(root_.path() / "data" / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  auto items = db::list_thread_items(**db, thread_id);
  ASSERT_TRUE(items) << items.error();
  std::map<std::int64_t, Json> stored;
  for (const auto& item : *items) stored[item.id] = db::serialize_thread_item(item);
  std::size_t missing = 0;
  for (const auto& [id, item] : shown) {
    auto it = stored.find(id);
    if (it == stored.end()) {
      ++missing;
      continue;
    }
    EXPECT_EQ(dump(it->second["data"]), dump(item["data"])) << "item " << id;
    EXPECT_EQ(it->second["kind"], item["kind"]) << "item " << id;
  }
  EXPECT_EQ(missing, 0u) << "of " << shown.size() << " items shown, " << stored.size() << " stored";
}

}  // namespace
}  // namespace pelko
