// A namespace thread through the built pelko-ipc with the real `claude` (pinned in tests/agents):
// the fake model lists the namespace's repositories through the local endpoint, opens one that is
// not on this machine yet (a clone of a local bare repository that https://code.example/ leads to
// through url.insteadOf in the session's git config), and its next command runs in that folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_models/fake_model_api.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "git/git_fixture.h"
#include "ipc_session.h"
#include "platform/process.h"

namespace pelko::runs {
namespace {

using pelko::testing::git_in;

using fakes::ModelAnswer;
using ::testing::HasSubstr;
using testing::IpcSession;
namespace fs = std::filesystem;

const fs::path kAgentBin = PELKO_TEST_AGENTS_BIN;
constexpr const char* kToken = "tok-namespace-77";

Json acme_layout() {
  auto repo = [](const std::string& path) {
    return Json{{"kind", "repository"},
                {"path", path},
                {"cloneUrl", "https://code.example/" + path + ".git"}};
  };
  return Json::array({Json{
      {"slug", "acme"},
      {"name", "Acme"},
      {"projects",
       Json::array({Json{
           {"key", "web"}, {"name", "Web"}, {"repositories", Json::array({repo("g/site")})}}})}}});
}

class NamespaceTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kAgentBin / "claude"))
        << "The pinned agent programs are missing; run scripts/deps";
    for (const char* d : {"data", "home", "tmp", "workspaces", "work", "hosted/g"})
      fs::create_directories(root() / d);
    git_in(root() / "work", {"init", "-q"});
    pelko::testing::write_text(root() / "work" / "README", "the site\n");
    git_in(root() / "work", {"add", "README"});
    git_in(root() / "work", {"commit", "-q", "-m", "first"});
    git_in(root(), {"clone", "-q", "--bare", (root() / "work").string(),
                    (root() / "hosted" / "g" / "site.git").string()});
    pelko::testing::write_text(root() / "gitconfig",
                               "[url \"file://" + (root() / "hosted").string() +
                                   "/\"]\n\tinsteadOf = https://code.example/\n");
    cloud_.on("GET", "/v1/workspaces/layout", pelko::testing::Reply::json(acme_layout()));
    cloud_.on("GET", "/v1/credentials",
              pelko::testing::Reply::json(Json{{"gitlab", {{"access_token", kToken}}}}));
    pelko::testing::write_text(root() / "pelko.env", "PELKO_CLOUD_URL=" + cloud_.base_url() +
                                                         "\nPELKO_LICENSE_KEY=key-1\n");
  }

  fs::path root() const { return root_.path(); }

  // Only the tests set IS_SANDBOX: as root, claude refuses bypassPermissions without it.
  IpcSession::Env env() const {
    auto e = IpcSession::private_env(root());
    e.insert(e.end(), {{"PELKO_DESKTOP_CLAUDE_BIN", (kAgentBin / "claude").string()},
                       {"PELKO_DESKTOP_CODEX_BIN", (root() / "no-codex").string()},
                       {"PELKO_DESKTOP_NO_NOTIFICATIONS", "1"},
                       {"GIT_CONFIG_GLOBAL", (root() / "gitconfig").string()},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"ANTHROPIC_BASE_URL", api_.base_url()},
                       {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
                       {"IS_SANDBOX", "1"},
                       {"DISABLE_AUTOUPDATER", "1"},
                       {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}});
    return e;
  }

  // The fake model lists the namespace, opens g/site and runs a command in its folder.
  void script_the_model() {
    api_.script_anthropic(
        ModelAnswer::tool_call("toolu_1", "mcp__pelko-desktop__namespace_repositories", {}));
    api_.script_anthropic(ModelAnswer::tool_call(
        "toolu_2", "mcp__pelko-desktop__namespace_open_repository", {{"path", "g/site"}}));
    api_.script_anthropic(ModelAnswer::tool_call(
        "toolu_3", "Bash",
        {{"command", "cd " + site().string() + " && pwd && cat README"}, {"description", "Look"}}));
    api_.script_anthropic(ModelAnswer::text("The site is here."));
  }

  fs::path site() const { return root() / "workspaces" / "acme" / "web" / "site"; }

  // Runs the thread's first turn to its end and checks what the agent saw and did.
  void check_turn(IpcSession& ipc, const Json& request) {
    Json started = ipc.run("thread_start", request);
    ASSERT_TRUE(started.contains("ok")) << dump(started) << ipc.transcript();
    const std::string id = started["ok"]["id"];
    Json thread = ipc.wait_settled(id, 0, std::chrono::seconds(180));
    EXPECT_EQ(thread["status"], "done") << ipc.transcript();

    Json items = ipc.run("thread_items", {{"id", id}})["ok"];
    auto done = tools(items);
    ASSERT_EQ(done.size(), 3u) << dump(items);
    for (const auto& t : done) EXPECT_EQ(t["status"], "done") << dump(t);

    // Listed, not yet on this machine; then cloned into its folder of the namespace.
    auto listed = parse_json(done[0]["output"].get<std::string>());
    ASSERT_TRUE(listed) << dump(done[0]);
    bool seen = false;
    for (const auto& r : (*listed)["repositories"]) {
      if (r["path"] != "g/site") continue;
      seen = true;
      EXPECT_EQ(r["ready"], false);
      EXPECT_EQ(r["dir"], site().string());
    }
    EXPECT_TRUE(seen) << dump(*listed);
    auto opened = parse_json(done[1]["output"].get<std::string>());
    ASSERT_TRUE(opened) << dump(done[1]);
    EXPECT_EQ((*opened)["cloned"], true);
    EXPECT_EQ((*opened)["repository"]["ready"], true);
    EXPECT_TRUE(fs::exists(site() / ".git"));

    // The next command ran inside the opened repository.
    EXPECT_THAT(done[2]["output"].get<std::string>(), HasSubstr(site().string() + "\nthe site"));

    bool noticed = false;
    for (const auto& i : items)
      noticed = noticed || (i["kind"] == "notice" &&
                            i["data"]["text"] == "Preparing g/site in namespace acme\u2026");
    EXPECT_TRUE(noticed) << dump(items);

    // The model saw each answer; the clone token reached git only, never the model.
    auto turns = api_.answered_anthropic();
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_THAT(dump(turns[1].json()["messages"]), HasSubstr("g/site"));
    EXPECT_THAT(dump(turns[2].json()["messages"]), HasSubstr("\\\"cloned\\\":true"));
    for (const auto& t : turns) EXPECT_EQ(t.body.find(kToken), std::string::npos);
    EXPECT_EQ(cloud_.requests("GET", "/v1/credentials").size(), 1u);
  }

  // The output of the thread's tool items, in order.
  static std::vector<Json> tools(const Json& items) {
    std::vector<Json> out;
    for (const auto& i : items)
      if (i["kind"] == "tool") out.push_back(i["data"]);
    return out;
  }

  pelko::testing::TempFolder root_;
  pelko::testing::FakeCloud cloud_;
  fakes::FakeModelApi api_;
};

TEST_F(NamespaceTurn, AWorkspaceThreadListsOpensAndWorksInTheClonedRepository) {
  script_the_model();
  IpcSession ipc(env());
  check_turn(ipc, {{"new",
                    {{"project_id", ""},
                     {"workspace", "acme"},
                     {"provider", "claude"},
                     {"model", "claude-sonnet-4-5"},
                     {"access", "edit"},
                     {"text", "Read the site's README"}}}});
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

// A local project linked to the cloud project: its thread works across the whole namespace.
TEST_F(NamespaceTurn, ALinkedLocalProjectsThreadOpensAnotherRepositoryOfItsNamespace) {
  const fs::path local = root() / "mine";
  git_in(root(), {"clone", "-q", (root() / "work").string(), local.string()});
  script_the_model();
  IpcSession ipc(env());
  Json linked =
      ipc.run("repo_link", {{"path", local.string()}, {"workspace", "acme"}, {"project", "web"}});
  ASSERT_TRUE(linked.contains("ok")) << dump(linked);
  check_turn(ipc, {{"new",
                    {{"project_id", linked["ok"]["id"]},
                     {"provider", "claude"},
                     {"model", "claude-sonnet-4-5"},
                     {"access", "edit"},
                     {"text", "Read the site's README"}}}});
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

}  // namespace
}  // namespace pelko::runs
