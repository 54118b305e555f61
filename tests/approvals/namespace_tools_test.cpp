// The namespace tools over real HTTP: the fake cloud gives the namespace "acme" and a clone token,
// and https://code.example/ leads (url.insteadOf in the test's git config) to local bare copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "approvals/namespace_tools.h"
#include "endpoint_support.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "git/git_fixture.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;
using testing::CloudEnv;
using testing::FakeCloud;
using testing::git_in;
using testing::init_repo;
using testing::Reply;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_text;

// SetUp stores this thread with "acme" as its workspace, and call uses it unless told otherwise.
constexpr const char* kNsThread = "33333333-3333-4333-8333-333333333333";
// The fake cloud hands this out as the GitLab token, and the refusal test searches each answer for
// it.
constexpr const char* kToken = "tok-secret-123";

Json repo(const std::string& path, const std::string& url) {
  return Json{{"kind", "repository"}, {"path", path}, {"cloneUrl", url}};
}

Json acme_layout() {
  // One entry for each outcome: g/p has a bare copy and can be cloned, the address of g/evil
  // starts with a dash as a git option does, and g/gone has a good address with no copy behind it.
  return Json::array({Json{
      {"slug", "acme"},
      {"name", "Acme"},
      {"projects",
       Json::array({Json{{"key", "web"},
                         {"name", "Web"},
                         {"repositories",
                          Json::array({repo("g/p", "https://code.example/g/p.git"),
                                       repo("g/evil", "-uupload-pack=touch /tmp/x"),
                                       repo("g/gone", "https://code.example/g/gone.git")})}}})}}});
}

struct ToolAnswer {
  std::string text;
  bool is_error = false;
};

// Joins the endpoint fixture with a fake cloud and a git setup of its own. Tests call tools
// through the endpoint and see the effects in the answers, in the folders under tmp_ and in the
// notices of sink_.
class NamespaceTools : public testing::EndpointTest {
 protected:
  void SetUp() override {
    init_repo(tmp_.path() / "work");
    fs::create_directories(tmp_.path() / "hosted" / "g");
    git_in(tmp_.path(), {"clone", "-q", "--bare", (tmp_.path() / "work").string(),
                         (tmp_.path() / "hosted" / "g" / "p.git").string()});
    write_text(tmp_.path() / "gitconfig", "[url \"file://" + (tmp_.path() / "hosted").string() +
                                              "/\"]\n\tinsteadOf = https://code.example/\n");
    cloud_.on("GET", "/v1/workspaces/layout", Reply::json(acme_layout()));
    cloud_.on("GET", "/v1/credentials", Reply::json(Json{{"gitlab", {{"access_token", kToken}}}}));
    // The repositories, git config and cloud replies are in place before the endpoint is set up.
    // The thread row follows it, since db_ belongs to the base fixture.
    EndpointTest::SetUp();
    testing::exec_sql(
        *db_,
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, origin, "
        "created_at, updated_at) VALUES ('" +
            std::string(kNsThread) +
            "', 'p1', 'Ns', 'claude', 'edit', '/tmp', '{\"workspace\":\"acme\"}', 1, 1);");
  }

  ToolAnswer call(const std::string& name, const Json& arguments,
                  const std::string& thread = kNsThread) {
    auto r = rpc(testing::tool_call(name, arguments), thread);
    EXPECT_EQ(r.status, 200) << r.body;
    auto body = parse_json(r.body);
    EXPECT_TRUE(body) << r.body;
    // An answer without a result, such as a JSON-RPC error, is returned whole and marked as an
    // error, so the caller can still compare and print it.
    if (!body || !body->contains("result")) return {r.body, true};
    const Json& result = (*body)["result"];
    // Every routed tool says whether it failed, success included.
    EXPECT_TRUE(result.contains("isError") && result["isError"].is_boolean()) << r.body;
    // A missing flag counts as a failure.
    return {result["content"][0]["text"].get<std::string>(), result.value("isError", true)};
  }
  Json call_json(const std::string& name, const Json& arguments) {
    // For calls that must succeed. On failure it records the error and gives a null value, so the
    // test goes on from there.
    auto answer = call(name, arguments);
    EXPECT_FALSE(answer.is_error) << answer.text;
    auto parsed = parse_json(answer.text);
    EXPECT_TRUE(parsed) << answer.text;
    return parsed.value_or(Json());
  }
  fs::path folder_of(const std::string& path) {
    // Takes the folder from the list, which names it before anything is cloned, so tests can fill
    // or inspect the place without knowing how it is built.
    Json listed = call_json("namespace_repositories", Json::object());
    for (const auto& r : listed["repositories"])
      if (r["path"] == path) return r["dir"].get<std::string>();
    ADD_FAILURE() << "no " << path;
    return {};
  }
  std::size_t notices() {
    std::size_t n = 0;
    for (const auto& item : sink_->items()) n += item.kind == "notice";
    return n;
  }

  // Must stay ahead of the environment members: members are set up in this order and those below
  // use its path. They are destroyed in reverse, so the variables are restored before the folder
  // goes.
  TempFolder tmp_;
  FakeCloud cloud_;
  ScopedEnv workspaces_{"PELKO_WORKSPACES", (tmp_.path() / "ws").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  // The file need not exist yet: SetUp writes it before git has to clone through it.
  ScopedEnv git_global_{"GIT_CONFIG_GLOBAL", (tmp_.path() / "gitconfig").string()};
  // Keeps the machine's system-wide git config from changing what the tests see.
  ScopedEnv git_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  CloudEnv cloud_env_{cloud_, std::vector<std::string>{"PELKO_LICENSE_KEY=k"}};
};

TEST_F(NamespaceTools, ListsTheNamespaceThenClonesOnceWithOneNotice) {
  Json listed = call_json("namespace_repositories", Json::object());
  // g/evil and g/gone are listed too: an address is judged when the repository is opened, not when
  // it is listed.
  ASSERT_EQ(listed["repositories"].size(), 3u) << listed;
  EXPECT_EQ(listed["repositories"][0]["path"], "g/p");
  EXPECT_EQ(listed["repositories"][0]["ready"], false);
  fs::path folder = listed["repositories"][0]["dir"].get<std::string>();
  EXPECT_TRUE(folder.is_absolute());
  // The text writes each repository in its record's key order, as thread_repositories does.
  EXPECT_TRUE(call("namespace_repositories", Json::object())
                  .text.starts_with(R"({"repositories":[{"path":"g/p","project":"web","dir":")" +
                                    folder.string() + R"(","ready":false},)"));

  // The path in another letter case finds the entry; the answer writes it as the list does.
  auto opened_text = call("namespace_open_repository", {{"path", "G/P"}});
  // The whole text is compared, so a changed key order or an extra key fails here.
  EXPECT_EQ(opened_text.text, R"({"repository":{"path":"g/p","project":"web","dir":")" +
                                  folder.string() + R"(","ready":true},"cloned":true})");
  Json opened = parse_json(opened_text.text).value_or(Json());
  EXPECT_EQ(opened["cloned"], true);
  EXPECT_EQ(opened["repository"],
            (Json{{"path", "g/p"}, {"project", "web"}, {"dir", folder.string()}, {"ready", true}}));
  EXPECT_TRUE(fs::exists(folder / "README"));
  // Listing gave no notice, so the one counted comes from the clone. Its text keeps the caller's
  // spelling, G/P, while the answer uses the list's g/p.
  ASSERT_EQ(notices(), 1u);
  EXPECT_EQ(sink_->items()[0].data["text"], "Preparing G/P in namespace acme\u2026");
  // The clone leaves no temporary folder next to the finished one.
  for (const auto& e : fs::directory_iterator(folder.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".pelko-clone-")) << e.path();

  // Now ready: answered at once, without a notice.
  Json again = call_json("namespace_open_repository", {{"path", "g/p"}});
  EXPECT_EQ(again["cloned"], false);
  EXPECT_EQ(again["repository"]["ready"], true);
  EXPECT_EQ(notices(), 1u);
}

TEST_F(NamespaceTools, TwoConcurrentCallsCloneOnce) {
  auto open = [this] { return call("namespace_open_repository", {{"path", "g/p"}}); };
  // The async policy is needed: deferred calls would run one after the other inside get.
  auto first = std::async(std::launch::async, open);
  auto second = std::async(std::launch::async, open);
  std::vector<ToolAnswer> answers = {first.get(), second.get()};
  int cloned = 0;
  for (const auto& a : answers) {
    ASSERT_FALSE(a.is_error) << a.text;
    auto parsed = parse_json(a.text);
    ASSERT_TRUE(parsed);
    // Adds 1 for an answer that says it cloned. Both calls must succeed, but only one may report
    // the clone; the other finds the repository ready.
    cloned += (*parsed)["cloned"] == true;
  }
  EXPECT_EQ(cloned, 1);
  EXPECT_EQ(notices(), 1u);
}

TEST_F(NamespaceTools, APlantedFolderIsLeftUnchanged) {
  fs::path folder = folder_of("g/p");
  fs::create_directories(folder);
  write_text(folder / "mine.txt", "keep");
  auto answer = call("namespace_open_repository", {{"path", "g/p"}});
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.text, folder.string() +
                             " already contains another folder or repository; it was left "
                             "unchanged.");
  EXPECT_EQ(testing::read_text(folder / "mine.txt"), "keep");
  // Exactly one entry, mine.txt: no .git folder or other remains were added.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // The refusal comes before the notice, so the person is not told of a clone that does not start.
  EXPECT_EQ(notices(), 0u);
}

TEST_F(NamespaceTools, RefusalsComeBackAsToolErrors) {
  struct Case {
    std::string name;
    Json arguments;
    std::string text;
  };
  // A path that is missing, empty or not a string gets the same answer as arguments that are not
  // an object. A proper path outside the list gets another one. The empty text of g/gone means
  // that the text is checked further down, not that it is empty.
  std::vector<Case> cases = {
      {"namespace_other", Json::object(), "Unknown namespace tool."},
      {"namespace_open_repository", Json::object(), approvals::kChooseFromList},
      {"namespace_open_repository", {{"path", ""}}, approvals::kChooseFromList},
      {"namespace_open_repository", {{"path", 5}}, approvals::kChooseFromList},
      {"namespace_open_repository", Json::array({"g/p"}), approvals::kChooseFromList},
      {"namespace_open_repository", {{"path", "g/other"}}, approvals::kNotInNamespace},
      // The address is refused before git runs, and the token never shows.
      {"namespace_open_repository",
       {{"path", "g/evil"}},
       "g/evil could not be cloned: Pelko clones only https, ssh and user@host:path addresses."},
      {"namespace_open_repository", {{"path", "g/gone"}}, ""},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.arguments);
    EXPECT_TRUE(answer.is_error) << c.name << " " << c.arguments;
    if (!c.text.empty()) EXPECT_EQ(answer.text, c.text) << c.arguments;
    EXPECT_EQ(answer.text.find(kToken), std::string::npos) << answer.text;
  }
  // A second try gives the same kind of refusal, because the first left nothing in the way.
  auto gone = call("namespace_open_repository", {{"path", "g/gone"}});
  EXPECT_EQ(gone.text,
            "The code host has no repository g/gone at the address Pelko knows. Check the link on "
            "pelko.example.");
  // Neither failed clone left a folder or a temporary folder behind.
  for (const char* path : {"g/evil", "g/gone"}) {
    fs::path folder = folder_of(path);
    EXPECT_FALSE(fs::exists(folder)) << folder;
    // The parent folder may never have been made, and directory_iterator throws on a missing
    // folder.
    if (!fs::exists(folder.parent_path())) continue;
    for (const auto& e : fs::directory_iterator(folder.parent_path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".pelko-clone-")) << e.path();
  }
}

TEST(CloneIntoNamespaceTask, RefusesFoldersOutsideTheirNamespace) {
  TempFolder tmp;
  fs::create_directories(tmp.path() / "ns");
  fs::create_directories(tmp.path() / "elsewhere");
  // The link lies inside ns but leads out of it, so ns/web/p would really be created as
  // elsewhere/p.
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "ns" / "web");
  const std::string address = "https://code.example/g/p.git";
  struct Case {
    fs::path folder;
    std::string text;
  };
  // The three are refused for different reasons: the first leaves its namespace through the link,
  // the second is a relative path, and the third sits directly under the root, with no namespace
  // folder above it.
  std::vector<Case> cases = {
      {tmp.path() / "ns" / "web" / "p", approvals::kLeavesNamespace},
      {"p", approvals::kInvalidRepositoryDir},
      {"/p", approvals::kInvalidNamespaceDir},
  };
  for (const auto& c : cases) {
    auto done = approvals::clone_into_namespace_task("g/p", address, c.folder, {});
    ASSERT_FALSE(done) << c.folder;
    EXPECT_EQ(done.error(), c.text) << c.folder;
  }
  // The refusal came before anything was written through the link.
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));

  // A folder that already holds this repository is kept as it is.
  fs::path existing = tmp.path() / "ns" / "api" / "p";
  // The repository is set up with the same address that is asked for below.
  init_repo(existing, address);
  auto done = approvals::clone_into_namespace_task("g/p", address, existing, {});
  ASSERT_TRUE(done) << done.error();
  // A value of false is success without a clone.
  EXPECT_FALSE(*done);
}

TEST(CloneFailureText, MasksTheTokenAndKeepsTheLastLine) {
  struct Case {
    std::string failure;
    std::string token;
    std::string text;
  };
  // In the first case the fixed opening is dropped, the blank lines at the end are passed over and
  // "tok" becomes an ellipsis. When the opening is all there is, even twice, no reason is left and
  // the sentence ends after "cloned". An empty token masks nothing. "timed out; not found" fits
  // two groups, and the one for an unreachable host is tried first.
  std::vector<Case> cases = {
      {"The repository could not be cloned: fatal: bad tok\n\n", "tok",
       "g/p could not be cloned: fatal: bad \u2026"},
      {"", "tok", "g/p could not be cloned."},
      {"The repository could not be cloned: The repository could not be cloned:", "",
       "g/p could not be cloned."},
      {"first\n  last line  \r\n", "", "g/p could not be cloned: last line"},
      {"fatal: Authentication failed for 'https://x'", "",
       "The code host refused Pelko's clone "
       "token for g/p. Check that your GitLab account can read it, then try again."},
      {"The requested URL returned error: 403", "",
       "The code host refused Pelko's clone token "
       "for g/p. Check that your GitLab account can read it, then try again."},
      {"fatal: Could not resolve host: x", "",
       "The code host of g/p could not be reached. Check "
       "the connection and try again."},
      {"repository 'https://x/' not found", "",
       "The code host has no repository g/p at the "
       "address Pelko knows. Check the link on pelko.example."},
      // Searched in the Unicode lower case: the Kelvin sign is a "k".
      {"fatal: networ\u212A is unreachable", "",
       "The code host of g/p could not be reached. Check the connection and try again."},
      // The groups are searched in this order.
      {"timed out; not found", "",
       "The code host of g/p could not be reached. Check the "
       "connection and try again."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(approvals::clone_failure_text("g/p", c.failure, c.token), c.text) << c.failure;
}

}  // namespace
}  // namespace pelko
