// The cloud's repositories on this machine through the built pelko-ipc, on the real git and the
// fake cloud: https://code.example/ leads (url.insteadOf in the session's git config) to local
// bare repositories, so `pelko_clone` really clones. Also inspecting and linking a local folder,
// and every command's answer when signed out.
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "git/git_fixture.h"
#include "platform/process.h"
#include "runs/ipc_session.h"

namespace pelko {
namespace {

using pelko::testing::git_in;

namespace fs = std::filesystem;
using runs::testing::IpcSession;
using testing::FakeCloud;
using ::testing::HasSubstr;
using testing::read_text;
using testing::Reply;
using testing::write_text;

// The tests start the built pelko-ipc on a private folder, send it commands and compare the
// answers, events, files on disk and requests that the fake cloud recorded. The fixture first
// builds the bare repositories, the git config that leads to them, the cloud's replies and the
// sign-in file. A test may then add folders or replace the sign-in file, and only afterwards opens
// its session. A clone runs through all of these: the layout gives the address, the cloud a token,
// and git the files. Each test ends by closing its session and expecting exit code 0.
constexpr const char* kToken = "tok-clone-4242";

// A repository with one commit, and `origin` as its origin when given.
void make_repo(const fs::path& dir, const std::string& origin = "") {
  fs::create_directories(dir);
  git_in(dir, {"init", "-q"});
  write_text(dir / "README", "hello\n");
  git_in(dir, {"add", "README"});
  git_in(dir, {"commit", "-q", "-m", "first"});
  // Adding a remote only writes it to the config and contacts nobody, so `origin` may name a host
  // that does not exist.
  if (!origin.empty()) git_in(dir, {"remote", "add", "origin", origin});
}

Json repo(const std::string& path, const std::string& url = "") {
  return Json{{"kind", "repository"},
              {"path", path},
              {"cloneUrl", url.empty() ? "https://code.example/" + path + ".git" : url}};
}

// The order counts here: listings are expected in it, and a path found twice goes to its first
// place unless the call's pair selects another, so g/api alone means acme's web. Three entries
// exist to fail: g/gone has no bare repository, g/evil has an address that starts with a dash like
// an option, and g/denied is refused a token.
Json layout() {
  return Json::array(
      {Json{{"slug", "acme"},
            {"name", "Acme"},
            {"projects",
             Json::array(
                 {Json{{"key", "web"},
                       {"name", "Web"},
                       {"repositories", Json::array({repo("g/site"), repo("g/api"), repo("g/gone"),
                                                     repo("g/evil", "-uupload-pack=touch /tmp/x"),
                                                     repo("g/denied")})}},
                  Json{{"key", "empty"}, {"name", "Empty"}}})}},
       // A workspace without a name, whose project has the same key as acme's.
       Json{{"slug", "beta"},
            {"projects",
             Json::array({Json{{"key", "web"},
                               {"repositories", Json::array({repo("h/tool"), repo("g/api")})}}})}},
       // A workspace without projects.
       Json{{"slug", "solo"}, {"name", "Solo"}}});
}

class CloudRepositories : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces", "hosted/g"})
      fs::create_directories(root() / d);
    // Only g/site and g/api get a bare repository to clone from. The other paths of the layout
    // have none, which the g/gone case needs.
    for (const char* name : {"site", "api"}) {
      make_repo(root() / "work" / name);
      git_in(root(), {"clone", "-q", "--bare", (root() / "work" / name).string(),
                      (root() / "hosted" / "g" / (std::string(name) + ".git")).string()});
    }
    write_text(root() / "gitconfig", "[url \"file://" + (root() / "hosted").string() +
                                         "/\"]\n\tinsteadOf = https://code.example/\n");
    cloud_.on("GET", "/v1/workspaces/layout", Reply::json(layout()));
    // The first reply hands out the token for the clones that should work. The second is for the
    // one query that names g/denied, its slash encoded as %2F, so a single repository is refused
    // while the others still get a token.
    cloud_.on("GET", "/v1/credentials", Reply::json(Json{{"gitlab", {{"access_token", kToken}}}}));
    cloud_.on("GET", "/v1/credentials?purpose=clone&project=g%2Fdenied",
              Reply::error(403, "forbidden", "This account cannot read g/denied."));
    sign_in();
  }

  // The license key comes back as the bearer of the token request. Tests that need a signed-out
  // program overwrite this file with the cloud's address alone.
  void sign_in() {
    write_text(root() / "pelko.env",
               "PELKO_CLOUD_URL=" + cloud_.base_url() +
                   "\nPELKO_LICENSE_KEY=key-1\nPELKO_DESKTOP_MCP_TOKEN=mcp-1\n");
  }

  fs::path root() const { return root_.path(); }
  // Where a clone for acme belongs: workspaces, then the workspace's slug, the project's key and
  // the last part of the repository's path. g/site in web gives workspaces/acme/web/site. Folders
  // of beta are spelled out by the tests.
  fs::path folder(const std::string& project, const std::string& name) const {
    return root() / "workspaces" / "acme" / project / name;
  }

  IpcSession::Env env() const {
    auto e = IpcSession::private_env(root());
    // The git processes that pelko-ipc starts inherit these. The global config carries the address
    // rewrite, without which a clone would go out to the network, and the system config is left
    // out so the machine's own settings cannot change a result.
    e.insert(e.end(), {{"GIT_CONFIG_GLOBAL", (root() / "gitconfig").string()},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"PELKO_DESKTOP_NO_NOTIFICATIONS", "1"}});
    return e;
  }

  // The payloads of the "pelko-clone" events from line `from` on.
  static std::vector<Json> clone_events(IpcSession& ipc, std::size_t from = 0) {
    std::vector<Json> out;
    auto lines = ipc.lines();
    // Callers take line_count() before a call and pass it as `from`, so events of earlier calls
    // are not counted. A line without an "event" key, such as an answer, reads as an empty name
    // and is passed over.
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].value("event", "") == "pelko-clone") out.push_back(lines[i]["payload"]);
    return out;
  }

  // The "ok" value of a call's answer as pelko-ipc wrote it, keys in its order.
  static std::string ok_text(IpcSession& ipc, const std::string& cmd, const Json& args) {
    int id = ipc.call(cmd, args);
    ipc.answer(id);
    std::string line = ipc.answer_text(id);
    // For id 7 the line must start with {"id":7,"ok": and end with a brace. What lies between is
    // the value, hence the length less the head and one more for the brace.
    const std::string head = "{\"id\":" + std::to_string(id) + ",\"ok\":";
    EXPECT_TRUE(line.starts_with(head) && line.ends_with("}")) << line;
    // The expectation above does not stop the helper. An "err" answer is returned whole, so the
    // caller's comparison shows it and nothing is cut at a wrong place.
    if (!line.starts_with(head) || !line.ends_with("}")) return line;
    return line.substr(head.size(), line.size() - head.size() - 1);
  }

  // A missing "err" is recorded as a failure and gives an empty text, so a loop over several cases
  // goes on to the next one.
  static std::string err(const Json& answer) {
    EXPECT_TRUE(answer.contains("err")) << dump(answer);
    return answer.value("err", "");
  }

  testing::TempFolder root_;
  // New for each test, like the folder. SetUp registers replies but sends no request, so the
  // counts in a test start from zero.
  FakeCloud cloud_;
};

TEST_F(CloudRepositories, ClonesWithItsStepsThenAnswersTheProjectWithoutCloningAgain) {
  IpcSession ipc(env());
  // The layout spells it g/site, so the lookup must ignore letter case. The folder and the token
  // request below use the layout's spelling, while the events repeat the caller's.
  Json cloned =
      ipc.run("pelko_clone", {{"path", "G/Site"}, {"workspace", "acme"}, {"project", "web"}});
  ASSERT_TRUE(cloned.contains("ok")) << dump(cloned) << ipc.transcript();
  const Json project = cloned["ok"];
  EXPECT_EQ(project["name"], "site");
  EXPECT_EQ(project["path"], folder("web", "site").string());
  EXPECT_FALSE(project.contains("namespace")) << project;
  EXPECT_EQ(read_text(folder("web", "site") / "README"), "hello\n");

  // The steps, in order, each naming the path as the call gave it.
  auto steps = clone_events(ipc);
  // Two steps of ours, then git's own progress.
  ASSERT_GT(steps.size(), 2u) << ipc.transcript();
  EXPECT_EQ(dump(steps[0]), R"({"path":"G/Site","step":"Asking Pelko for a clone token"})");
  EXPECT_EQ(dump(steps[1]), R"({"path":"G/Site","step":"Cloning"})");
  // The whole step must match, so the phase and its percentage are all that may remain of git's
  // progress line: "Receiving objects 40%" passes, the same with object counts or a transfer rate
  // after it does not.
  const std::regex progress(
      "(Counting objects|Enumerating objects|Compressing objects|Receiving objects|Resolving "
      "deltas) [0-9]+%");
  for (std::size_t i = 2; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i]["path"], "G/Site");
    EXPECT_TRUE(std::regex_match(steps[i]["step"].get<std::string>(), progress)) << steps[i];
  }
  // The token was asked for the layout's path and reached git only: not its remote, not a line.
  auto asked = cloud_.requests("GET", "/v1/credentials");
  // One request is the base for the two later checks, which expect the count to stay at 1 when
  // nothing has to be cloned.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/v1/credentials?purpose=clone&project=g%2Fsite");
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer key-1");
  EXPECT_EQ(ipc.transcript().find(kToken), std::string::npos);
  EXPECT_EQ(read_text(folder("web", "site") / ".git" / "config").find(kToken), std::string::npos);
  // `--get` prints the stored value without the rewrite, so this proves that the clone kept the
  // cloud's address, with neither the local path nor the token in it.
  EXPECT_EQ(git_in(folder("web", "site"), {"config", "--get", "remote.origin.url"}),
            "https://code.example/g/site.git\n");

  // Linked to the pair it was chosen from.
  EXPECT_EQ(ok_text(ipc, "projects_pelko", Json::object()),
            R"([{"project_id":")" + project["id"].get<std::string>() +
                R"(","workspace":"Acme","slug":"acme","key":"web","name":"Web"}])");

  // Already a local project: the same answer, no event, no token.
  std::size_t from = ipc.line_count();
  // Neither workspace nor project is given, and the letter case differs again. The repository must
  // be recognised as the project from the first call, with every field of that answer unchanged.
  Json again = ipc.run("pelko_clone", {{"path", "g/SITE"}});
  EXPECT_EQ(again["ok"], project);
  EXPECT_TRUE(clone_events(ipc, from).empty());
  EXPECT_EQ(cloud_.requests("GET", "/v1/credentials").size(), 1u);

  // A folder that already holds the clone is registered without cloning or events.
  fs::create_directories(folder("web", "api").parent_path());
  git_in(root(), {"clone", "-q", (root() / "hosted" / "g" / "api.git").string(),
                  folder("web", "api").string()});
  // A clone made from the bare folder has that folder as its origin. It needs the cloud's address
  // to be recognised as g/api, since a folder with a different origin is refused as holding
  // another repository.
  git_in(folder("web", "api"), {"remote", "set-url", "origin", "https://code.example/g/api.git"});
  from = ipc.line_count();
  // An empty project makes the pair incomplete, so the place comes from the first g/api of the
  // layout, which is acme's web.
  Json found = ipc.run("pelko_clone", {{"path", "g/api"}, {"workspace", "acme"}, {"project", ""}});
  ASSERT_TRUE(found.contains("ok")) << dump(found);
  EXPECT_EQ(found["ok"]["path"], folder("web", "api").string());
  EXPECT_TRUE(clone_events(ipc, from).empty());
  EXPECT_EQ(cloud_.requests("GET", "/v1/credentials").size(), 1u);
  // Without a whole pair, no link was saved.
  EXPECT_EQ(ipc.run("projects_pelko", Json::object())["ok"].size(), 2u)
      << "the api clone is matched by its origin";
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(CloudRepositories, ThePairChoosesTheRepositoryAndIsSavedAsTheLink) {
  IpcSession ipc(env());
  // beta's web holds g/api too: the pair takes that one.
  Json beta =
      ipc.run("pelko_clone", {{"path", "g/api"}, {"workspace", "beta"}, {"project", "web"}});
  ASSERT_TRUE(beta.contains("ok")) << dump(beta);
  EXPECT_EQ(beta["ok"]["path"], (root() / "workspaces" / "beta" / "web" / "api").string());
  // beta and its project have no names in the layout. The slug stands in for the workspace's name,
  // while the project's name stays empty.
  EXPECT_EQ(ok_text(ipc, "projects_pelko", Json::object()),
            R"([{"project_id":")" + beta["ok"]["id"].get<std::string>() +
                R"(","workspace":"beta","slug":"beta","key":"web","name":""}])");
  // Both the project and its folder have to go. A g/api that is still a local project would be
  // answered as it is, and the next call would not clone.
  ipc.run("project_remove", {{"id", beta["ok"]["id"]}});
  fs::remove_all(root() / "workspaces" / "beta");

  // acme's "empty" project holds no g/api: the first g/api of the layout is cloned, and the
  // link still names the pair of the call.
  Json acme =
      ipc.run("pelko_clone", {{"path", "g/api"}, {"workspace", "acme"}, {"project", "empty"}});
  ASSERT_TRUE(acme.contains("ok")) << dump(acme);
  EXPECT_EQ(acme["ok"]["path"], folder("web", "api").string());
  Json linked = ipc.run("projects_pelko", Json::object());
  ASSERT_EQ(linked["ok"].size(), 1u) << dump(linked);
  // By its origin the clone would belong to web, where acme lists g/api. The saved pair takes
  // precedence, so "empty" is reported.
  EXPECT_EQ(linked["ok"][0]["key"], "empty");
  EXPECT_EQ(linked["ok"][0]["project_id"], acme["ok"]["id"]);
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(CloudRepositories, FailuresAreOneSentenceWithoutTheToken) {
  // The two targets are occupied before the session starts: api by a plain folder with a file in
  // it, site by a repository with a foreign origin. Neither may be overwritten.
  fs::create_directories(folder("web", "api"));
  write_text(folder("web", "api") / "notes.txt", "mine");
  make_repo(root() / "workspaces" / "acme" / "web" / "site", "https://code.example/g/other.git");
  struct Case {
    std::string path;
    std::string text;
  };
  // Each case stops for a different reason: not in the layout, a folder that is no repository, a
  // foreign origin, nothing at the address, an address form that is not accepted, and a token
  // refused with the cloud's own sentence carried into the message.
  const std::vector<Case> cases = {
      {"g/unknown", "This repository is not one Pelko can clone for your account."},
      {"g/api", "The folder " + folder("web", "api").string() +
                    " exists and is not a git repository; g/api was not cloned."},
      {"g/site", "The folder " + folder("web", "site").string() +
                     " holds another repository; g/site was not cloned."},
      {"g/gone",
       "The code host has no repository g/gone at the address Pelko knows. Check the link on "
       "pelko.example."},
      {"g/evil",
       "g/evil could not be cloned: Pelko clones only https, ssh and user@host:path "
       "addresses."},
      {"g/denied", "Pelko gave no token to clone g/denied: This account cannot read g/denied."},
  };
  IpcSession ipc(env());
  for (const auto& c : cases)
    EXPECT_EQ(err(ipc.run("pelko_clone", {{"path", c.path}})), c.text) << c.path;
  EXPECT_EQ(ipc.transcript().find(kToken), std::string::npos);
  EXPECT_EQ(read_text(folder("web", "api") / "notes.txt"), "mine");
  // A failed clone must leave no project behind, whichever of the six reasons stopped it.
  EXPECT_EQ(ipc.run("projects_list", Json::object())["ok"], Json::array());
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(CloudRepositories, ListsTheRepositoriesOfAProjectAndOfWorkspaces) {
  // g/site is a local project elsewhere (its origin in another letter case); api is cloned into
  // its folder but not a project; gone's folder is empty; denied's holds something else.
  make_repo(root() / "mine" / "site", "git@code.example:G/Site.git");
  fs::create_directories(folder("web", "api").parent_path());
  git_in(root(), {"clone", "-q", (root() / "hosted" / "g" / "api.git").string(),
                  folder("web", "api").string()});
  git_in(folder("web", "api"), {"remote", "set-url", "origin", "https://code.example/g/api.git"});
  fs::create_directories(folder("web", "gone"));
  fs::create_directories(folder("web", "denied"));
  write_text(folder("web", "denied") / "x", "x");

  IpcSession ipc(env());
  // Only site becomes a project. The api clone stays unregistered on disk, which is what separates
  // the states "project" and "folder" below.
  Json added = ipc.run("project_add", {{"path", (root() / "mine" / "site").string()}});
  ASSERT_TRUE(added.contains("ok")) << dump(added);
  const std::string site = added["ok"]["id"];

  // Both workspaces' "web" projects are listed.
  const std::string ws = (root() / "workspaces").string();
  // The key is matched in all workspaces, so acme's five and beta's two repositories give seven
  // rows, g/api twice with a different dir. The dir is the place a clone would take: g/site shows
  // workspaces/acme/web/site although its project lies in mine/site.
  EXPECT_EQ(ok_text(ipc, "pelko_repositories", {{"project", "web"}}),
            R"([{"path":"g/site","dir":")" + ws + R"(/acme/web/site","project_id":")" + site +
                R"("},{"path":"g/api","dir":")" + ws +
                R"(/acme/web/api","project_id":null},{"path":"g/gone","dir":")" + ws +
                R"(/acme/web/gone","project_id":null},{"path":"g/evil","dir":")" + ws +
                R"(/acme/web/evil","project_id":null},{"path":"g/denied","dir":")" + ws +
                R"(/acme/web/denied","project_id":null},{"path":"h/tool","dir":")" + ws +
                R"(/beta/web/tool","project_id":null},{"path":"g/api","dir":")" + ws +
                R"(/beta/web/api","project_id":null}])");
  // A key that no project has gives an empty list, not an error.
  EXPECT_EQ(ipc.run("pelko_repositories", {{"project", "nothing"}})["ok"], Json::array());

  const std::string acme_text =
      ok_text(ipc, "pelko_workspace_repositories", {{"workspace", "acme"}});
  EXPECT_THAT(acme_text,
              HasSubstr(R"({"workspace":"acme","workspace_name":"Acme","project":"empty",)"
                        R"("project_name":"Empty","repos":[]})"));
  EXPECT_THAT(acme_text, HasSubstr(R"({"path":"g/api","dir":")" + ws +
                                   R"(/acme/web/api","state":"folder","project_id":null,)"
                                   R"("folder":")" +
                                   ws + R"(/acme/web/api"})"));
  Json acme = Json::parse(acme_text);
  ASSERT_EQ(acme.size(), 2u) << acme_text;
  const Json& web = acme[0];
  EXPECT_EQ(web["workspace"], "acme");
  EXPECT_EQ(web["workspace_name"], "Acme");
  EXPECT_EQ(web["project"], "web");
  EXPECT_EQ(web["project_name"], "Web");
  std::vector<std::string> states;
  for (const auto& r : web["repos"]) states.push_back(r["state"]);
  // In layout order: site matches the added project though its origin is an ssh form in another
  // letter case, api is a clone without a project, gone is an empty folder and evil has none, so
  // both can be cloned, and denied holds a file.
  EXPECT_EQ(states, (std::vector<std::string>{"project", "folder", "clone", "clone", "other"}));
  EXPECT_EQ(web["repos"][0]["project_id"], site);
  // For a project this is where it really lies, which here is not its dir. For the unregistered
  // api clone the two are equal.
  EXPECT_EQ(web["repos"][0]["folder"], (root() / "mine" / "site").string());
  EXPECT_EQ(web["repos"][1]["folder"], web["repos"][1]["dir"]);

  Json all = ipc.run("pelko_workspace_repositories", {{"workspace", ""}});
  // An empty workspace asks for all of them: acme gives web and empty, beta gives web, and solo
  // has no projects and so no row.
  ASSERT_EQ(all["ok"].size(), 3u) << dump(all);
  EXPECT_EQ(all["ok"][2]["workspace_name"], "beta");
  EXPECT_EQ(all["ok"][2]["project_name"], "");
  EXPECT_EQ(ipc.run("pelko_workspace_repositories", {{"workspace", "nobody"}})["ok"],
            Json::array());
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(CloudRepositories, InspectsAndLinksALocalFolder) {
  const fs::path mine = root() / "mine" / "site";
  make_repo(mine, "https://code.example/g/site.git");
  // An untracked file is enough for the "clean":false expected below.
  write_text(mine / "new.txt", "dirty");
  // The reply is out of order on purpose: ops, which matches only through its group g, comes
  // before web, which lists the repository itself in another letter case. The answer must put the
  // exact match first and drop the entry without a workspace.
  cloud_.on_tool("find_projects_for_repository", [](const testing::RecordedRequest& r) {
    EXPECT_EQ(r.json()["params"]["arguments"], (Json{{"codeHost", "gitlab"}, {"path", "g/site"}}));
    return Reply::mcp_result(Json::array(
        {Json{{"workspaceSlug", "acme"},
              {"key", "ops"},
              {"name", "Ops"},
              {"repositories", Json::array({Json{{"kind", "group"}, {"path", "g"}}})}},
         Json{{"key", "no-workspace"}},
         Json{{"workspaceSlug", "acme"},
              {"key", "web"},
              {"name", "Web"},
              {"repositories", Json::array({Json{{"kind", "repository"}, {"path", "G/site"}}})}}}));
  });
  // The error for ops must show as null initiatives and not fail the inspection. For web the
  // answer counts two of these four.
  cloud_.on_tool("list_plan", [](const testing::RecordedRequest& r) {
    if (r.json()["params"]["arguments"]["project"] == "ops")
      return Reply::mcp_text("no plan", true);
    return Reply::mcp_result(
        Json{{"initiatives", Json::array({Json{{"status", "open"}}, Json{{"status", "done"}},
                                          Json{{"status", "archived"}}, Json::object()})}});
  });

  IpcSession ipc(env());
  EXPECT_EQ(
      ok_text(ipc, "repo_inspect", {{"path", mine.string()}}),
      R"({"path":")" + mine.string() +
          R"(","is_repo":true,"remote":"code.example/g/site","branch":"main","clean":false,)"
          R"("signed_in":true,"candidates":[)"
          R"({"workspace":"acme","workspace_name":"Acme","project":"web","project_name":"Web","initiatives":2,"role":"Owner","exact":true},)"
          R"({"workspace":"acme","workspace_name":"Acme","project":"ops","project_name":"Ops","initiatives":null,"role":"Owner","exact":false}],)"
          R"("project_id":null,"error":null,"origin":"https://code.example/g/site.git"})");
  // The plans were asked one after the other, in the candidates' order.
  auto plans = cloud_.tool_calls("list_plan");
  // Two calls for three search results: no plan is asked for the entry without a workspace.
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].json()["params"]["arguments"]["project"], "web");

  struct Refusal {
    Json args;
    std::string text;
  };
  // With an empty workspace there is no pair to check, so the first case gets as far as the
  // folder. The last one names a project that exists in acme but not in beta, so workspace and key
  // must be checked together.
  const std::vector<Refusal> refusals = {
      {{{"path", (root() / "none").string()}, {"workspace", ""}, {"project", ""}},
       (root() / "none").string() + " is not a folder of this machine."},
      // The workspace is checked before the folder.
      {{{"path", (root() / "none").string()}, {"workspace", "acme"}, {"project", "ops"}},
       "ops is not a project of the workspace acme for this account."},
      {{{"path", mine.string()}, {"workspace", "beta"}, {"project", "empty"}},
       "empty is not a project of the workspace beta for this account."},
  };
  for (const auto& r : refusals) EXPECT_EQ(err(ipc.run("repo_link", r.args)), r.text) << r.args;

  // acme's "empty" lists no repositories, and the link is accepted all the same: the pair must
  // exist but need not hold this repository. Linking also makes the folder a project, whose id the
  // next inspection returns.
  Json link =
      ipc.run("repo_link", {{"path", mine.string()}, {"workspace", "acme"}, {"project", "empty"}});
  ASSERT_TRUE(link.contains("ok")) << dump(link);
  EXPECT_EQ(link["ok"]["name"], "site");
  EXPECT_EQ(link["ok"]["path"], mine.string());
  const std::string id = link["ok"]["id"];
  EXPECT_EQ(ipc.run("projects_pelko", Json::object())["ok"][0]["key"], "empty");
  EXPECT_EQ(ipc.run("repo_inspect", {{"path", mine.string()}})["ok"]["project_id"], id);

  // Linked to no cloud project: the same row, and its origin no longer decides.
  Json none =
      ipc.run("repo_link", {{"path", mine.string()}, {"workspace", ""}, {"project", "web"}});
  EXPECT_EQ(none["ok"]["id"], id);
  EXPECT_EQ(ipc.run("projects_pelko", Json::object())["ok"], Json::array());

  // A folder that is no repository; a path that is no folder.
  fs::create_directories(root() / "plain");
  EXPECT_EQ(ok_text(ipc, "repo_inspect", {{"path", (root() / "plain").string()}}),
            R"({"path":")" + (root() / "plain").string() +
                R"(","is_repo":false,"remote":null,"branch":"","clean":false,"signed_in":false,)"
                R"("candidates":[],"project_id":null,"error":null,"origin":null})");
  EXPECT_EQ(err(ipc.run("repo_inspect", {{"path", (root() / "none").string()}})),
            (root() / "none").string() + " is not a folder of this machine.");
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(CloudRepositories, AFailedRepositorySearchFallsBackToTheLayout) {
  const fs::path mine = root() / "mine" / "site";
  make_repo(mine, "git@code.example:g/site.git");
  cloud_.on_tool("find_projects_for_repository", Reply::mcp_text("search is down", true));
  // An answered plan without initiatives counts as 0, unlike a failed request, which gives null.
  cloud_.on_tool("list_plan", Reply::mcp_result(Json::object()));
  IpcSession ipc(env());
  Json inspected = ipc.run("repo_inspect", {{"path", mine.string()}});
  ASSERT_TRUE(inspected.contains("ok")) << dump(inspected);
  EXPECT_EQ(inspected["ok"]["clean"], true);
  EXPECT_EQ(inspected["ok"]["remote"], "code.example/g/site");
  EXPECT_THAT(
      ok_text(ipc, "repo_inspect", {{"path", mine.string()}}),
      HasSubstr(R"("candidates":[{"workspace":"acme","workspace_name":"Acme","project":"web",)"
                R"("project_name":"Web","initiatives":0,"role":"Owner","exact":true}],)"));
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

// The origin shows in every form git takes; only a host and a repository path make a "remote",
// which is what the cloud is searched by.
TEST_F(CloudRepositories, AnInspectedFolderNamesItsOriginWhateverItsForm) {
  // Without a license key the cloud is not searched, so no tool replies are needed. Origin and
  // remote come from git alone.
  write_text(root() / "pelko.env", "PELKO_CLOUD_URL=" + cloud_.base_url() + "\n");
  fs::create_directories(root() / "bare" / "origin.git");
  git_in(root() / "bare" / "origin.git", {"init", "-q", "--bare"});
  struct Case {
    std::string origin;  // as `git remote add` is given it; empty for none
    Json remote;
  };
  // The relative origin resolves from bare/mine-0 to bare/origin.git. Neither local path has a
  // host, so both give null. The ssh address loses its user, port 2222 and the .git ending but
  // keeps the subgroup: code.example/g/sub/site.
  const std::vector<Case> cases = {
      {"../origin.git", nullptr},
      {(root() / "bare" / "origin.git").string(), nullptr},
      {"git@code.example:g/site.git", "code.example/g/site"},
      {"ssh://git@code.example:2222/g/sub/site.git", "code.example/g/sub/site"},
      {"", nullptr},
  };
  IpcSession ipc(env());
  int n = 0;
  for (const auto& c : cases) {
    // Every case needs its own folder, as git refuses to add a second remote named origin to the
    // same repository.
    const fs::path folder = root() / "bare" / ("mine-" + std::to_string(n++));
    make_repo(folder, c.origin);
    Json inspected = ipc.run("repo_inspect", {{"path", folder.string()}});
    ASSERT_TRUE(inspected.contains("ok")) << dump(inspected);
    EXPECT_EQ(inspected["ok"]["origin"], c.origin.empty() ? Json(nullptr) : Json(c.origin))
        << c.origin;
    EXPECT_EQ(inspected["ok"]["remote"], c.remote) << c.origin;
    EXPECT_EQ(inspected["ok"]["is_repo"], true) << c.origin;
  }
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

TEST_F(CloudRepositories, SignedOutAnswers) {
  // This replaces the file that SetUp wrote, before the session starts. The cloud's address stays,
  // so a request sent by mistake would reach the fake and be counted.
  write_text(root() / "pelko.env", "PELKO_CLOUD_URL=" + cloud_.base_url() + "\n");
  const fs::path mine = root() / "mine" / "site";
  make_repo(mine, "https://code.example/g/site.git");
  const std::string signed_out = "Sign in to Pelko first.";
  IpcSession ipc(env());
  EXPECT_EQ(err(ipc.run("pelko_clone", {{"path", "g/site"}})), signed_out);
  EXPECT_EQ(err(ipc.run("pelko_repositories", {{"project", "web"}})), signed_out);
  EXPECT_EQ(err(ipc.run("pelko_workspace_repositories", {{"workspace", ""}})), signed_out);
  EXPECT_EQ(err(ipc.run("repo_link",
                        {{"path", mine.string()}, {"workspace", "acme"}, {"project", "web"}})),
            signed_out);
  EXPECT_EQ(ipc.run("projects_pelko", Json::object())["ok"], Json::array());
  // Inspecting still succeeds when signed out: the sentence stands in the answer's "error" field
  // and not as the call's "err", so the folder's local facts remain available.
  Json inspected = ipc.run("repo_inspect", {{"path", mine.string()}});
  EXPECT_EQ(inspected["ok"]["signed_in"], false);
  EXPECT_EQ(inspected["ok"]["candidates"], Json::array());
  EXPECT_EQ(inspected["ok"]["error"], signed_out);
  // Linking to no cloud project needs no sign-in.
  Json link = ipc.run("repo_link", {{"path", mine.string()}, {"workspace", ""}, {"project", ""}});
  ASSERT_TRUE(link.contains("ok")) << dump(link);
  // Covers the whole test: not one of the commands above may contact the cloud, not even for the
  // layout.
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(ipc.close(), 0) << ipc.stderr_text();
}

}  // namespace
}  // namespace pelko
