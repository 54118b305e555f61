// The launched-work commands and the job loop inside the built pelko-ipc: the answers of the
// commands, and a job that the poll loop claims from the fake cloud, runs and completes.
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "job_loop_support.h"
#include "runs/ipc_session.h"
#include "support/wait.h"

namespace pelko::launched {
namespace {

using runs::testing::IpcSession;
using namespace testing;

// Runs the built program as a separate process with its own folders. The tests reach it through
// commands, the environment, `pelko.env`, the agent's script folder and the fake cloud, so what
// the process must find has to be in place before it starts or before the choice turns claiming
// on.
class IpcLaunchedWork : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces"}) fs::create_directories(root() / d);
  }
  fs::path root() const { return root_.path(); }
  IpcSession::Env env() const {
    auto e = IpcSession::private_env(root());
    e.emplace_back("PELKO_DESKTOP_CLAUDE_BIN", kGatedAgent.string());
    // Nothing creates this path, so `claude` is the agent that can be started.
    e.emplace_back("PELKO_DESKTOP_CODEX_BIN", (root() / "no-codex").string());
    e.emplace_back("FAKE_AGENT_DIR", agent_.path().string());
    e.emplace_back("PELKO_DESKTOP_POLL_MS", "200");
    return e;
  }
  // One `NAME=value` per line. The key line is what signs the process in; the first test skips
  // this call and so runs signed out.
  void sign_in(const std::string& base) const {
    pelko::testing::write_text(root() / "pelko.env",
                               "PELKO_CLOUD_URL=" + base + "\nPELKO_LICENSE_KEY=" + kKey + "\n");
  }
  // Waits until the fake cloud has had a request to `path`.
  bool wait_request(const FakeCloud& cloud, const std::string& method, const std::string& path,
                    std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Gives false when the limit passes, so the caller must check the result. It sees the request
    // arriving, which is earlier than the app handling the answer.
    return pelko::testing::wait_for(
        limit, [&] { return !cloud.requests(method, path).empty(); },
        std::chrono::milliseconds(20));
  }

  TempFolder root_;
  runs::testing::FakeAgentDir agent_;
};

TEST_F(IpcLaunchedWork, TheCommandsAnswerSignedOut) {
  IpcSession ipc(env());
  // Answers carry the number of the call in this session, so the steps must stay in order and a
  // new step shifts the ids after it.
  struct Step {
    const char* cmd;
    Json args;
    std::string answer;
  } steps[] = {
      {"launched_work", Json::object(), R"({"id":1,"ok":{"mode":"off","thread":null}})"},
      {"launched_work_set", {{"mode", "full"}}, R"({"id":2,"ok":null})"},
      {"launched_work", Json::object(), R"({"id":3,"ok":{"mode":"full","thread":null}})"},
      {"launched_work_set",
       {{"mode", "read"}},
       R"({"err":"Unknown choice for launched work.","id":4})"},
      {"launched_work_set",
       {{"mode", "edit "}},
       R"({"err":"Unknown choice for launched work.","id":5})"},
      {"launched_work", Json::object(), R"({"id":6,"ok":{"mode":"full","thread":null}})"},
      {"launched_work_set", {{"mode", "off"}}, R"({"id":7,"ok":null})"},
      {"launched_work", Json::object(), R"({"id":8,"ok":{"mode":"off","thread":null}})"},
  };
  // The choice is compared exactly, so `edit ` with a space is refused; a refusal keeps the stored
  // value, as step 6 still answering `full` shows.
  for (const auto& s : steps) EXPECT_EQ(dump(ipc.run(s.cmd, s.args)), s.answer) << s.cmd;
  Json missing = ipc.run("launched_work_set", Json::object());
  EXPECT_TRUE(missing.contains("err")) << dump(missing);
  EXPECT_EQ(ipc.close(), 0);
}

TEST_F(IpcLaunchedWork, ThePollLoopClaimsRunsAndCompletesAJob) {
  FakeCloud cloud;
  cloud.on("GET", "/v1/workspaces/layout",
           Reply::json(
               Json::array({{{"slug", "acme"}, {"name", "Acme"}, {"projects", Json::array()}}})));
  cloud.on("POST", "/v1/local-agent/heartbeat", Reply::json(Json::object()));
  // The one-shot job goes out first; later claims get the empty object, so the job is not handed
  // out twice.
  cloud.once("POST", kClaimPath, Reply::json(job("job-1", acme_request())));
  cloud.on("POST", kClaimPath, Reply::json(Json::object()));
  cloud.on("POST", "/v1/local-agent/requests/job-1/messages", Reply::json(Json::object()));
  cloud.on("POST", "/v1/local-agent/requests/job-1/complete", Reply::json(Json::object()));
  sign_in(cloud.base_url());
  // There is no tool line, so no step is reported and the cloud above needs no answer for
  // progress.
  agent_.set(1, "out",
             lines_of({init_line("sess-1"), text_line("Cached the keys."), result_line(0.25)}));

  IpcSession ipc(env());
  // Until this is set the loop sends nothing, so the cloud and the agent's script are ready before
  // the first claim.
  EXPECT_EQ(dump(ipc.run("launched_work_set", {{"mode", "edit"}})), R"({"id":1,"ok":null})");
  ASSERT_TRUE(wait_request(cloud, "POST", "/v1/local-agent/requests/job-1/complete"))
      << ipc.transcript();
  auto completes = cloud.requests("POST", "/v1/local-agent/requests/job-1/complete");
  Json complete = completes.front().json();
  EXPECT_EQ(complete["failed"], false);
  EXPECT_EQ(complete["reply"], "Cached the keys.");
  EXPECT_EQ(complete["usage"]["costCents"], 25);
  auto messages = cloud.requests("POST", "/v1/local-agent/requests/job-1/messages");
  // Exactly one: messages go out ahead of the completion already seen, and the script has a single
  // reply.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].body,
            R"({"messages":[{"agent":"Claude Code","kind":"message","session":"sess-1",)"
            R"("text":"Cached the keys."}]})");

  // The thread is an ordinary thread of the window, and nothing is in progress any more.
  Json threads = ipc.run("threads_list", Json::object());
  ASSERT_EQ(threads["ok"].size(), 1u) << dump(threads);
  EXPECT_EQ(dump(threads["ok"][0]["origin"]),
            R"({"capCents":250,"initiative":"Faster sign-in","initiativeId":"ini-7",)"
            R"("jobId":"job-1","kind":"task","project":"WEB","tag":"Growth",)"
            R"("title":"Cache the keys","workItemId":"wi-3"})");
  // The mark goes once the cloud's answer to the completion is in.
  std::string state;
  // The result is not checked here; the comparison after it fails with the last state read, which
  // says more than a plain timeout.
  pelko::testing::wait_for(
      std::chrono::seconds(20),
      [&] {
        state = dump(ipc.run("launched_work", Json::object())["ok"]);
        return state == R"({"mode":"edit","thread":null})";
      },
      std::chrono::milliseconds(50));
  EXPECT_EQ(state, R"({"mode":"edit","thread":null})");
  EXPECT_EQ(ipc.close(), 0);
}

}  // namespace
}  // namespace pelko::launched
