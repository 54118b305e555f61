/*
 * Checks how the JSON tree of workspaces, projects, groups and repositories becomes folders on
 * disk, and how those folders are then judged. Small builders make the tree. The parsing tests
 * pass it straight to the functions, while the cloud tests serve it from a fake server, so the
 * account key, the request and the error text are covered too. The last tests run real git
 * repositories in a temporary folder, and the final one takes the whole path: fetch, parse, create
 * folders, read local projects, classify.
 */
#include "workspaces/layout.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "git/git_fixture.h"

namespace pelko::workspaces {
namespace {

using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::git_in;
using pelko::testing::init_repo;
using pelko::testing::Reply;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;
namespace fs = std::filesystem;

Json repo(const std::string& path, const std::string& url = "") {
  return Json{{"kind", "repository"},
              {"path", path},
              {"cloneUrl", url.empty() ? "https://code.example/" + path + ".git" : url}};
}

// Sets no cloneUrl, which matters because a group that has one is treated as a repository in some
// places below.
Json group(const std::string& path, Json members) {
  return Json{{"kind", "group"}, {"path", path}, {"members", std::move(members)}};
}

Json project(const std::string& key, Json repositories, const std::string& name = "") {
  return Json{
      {"key", key}, {"name", name.empty() ? key : name}, {"repositories", std::move(repositories)}};
}

Json workspace(const std::string& slug, Json projects, const std::string& name = "") {
  return Json{
      {"slug", slug}, {"name", name.empty() ? slug : name}, {"projects", std::move(projects)}};
}

// Keeps the order of the repositories, so a comparison checks their order as well as their names.
std::vector<std::string> folders(const std::vector<LayoutRepository>& repos, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& r : repos) out.push_back(fs::relative(r.folder, root).string());
  return out;
}

// Each character outside the allowed set becomes one dash, however many bytes it takes: the
// two-byte "é" gives one, and the two Japanese characters give two. Dots are stripped from the
// ends only, and dashes there stay, so "-.x.-" is unchanged. When nothing is left, as with "..",
// the name is "unnamed", so a name can't climb out of its parent folder.
TEST(SafeFolderName, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"app", "app"},    {"My Team", "My-Team"}, {"caf\u00e9", "caf-"},  {"\u65e5\u672c", "--"},
      {"..", "unnamed"}, {"", "unnamed"},        {".hidden.", "hidden"}, {"a.b_c-d", "a.b_c-d"},
      {"a/b", "a-b"},    {"-.x.-", "-.x.-"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_folder_name(in), want) << in;
}

TEST(WorkspacesRoot, FromTheEnvironment) {
  {
    ScopedEnv w("PELKO_WORKSPACES", "/srv/ws");
    EXPECT_EQ(workspaces_root(), fs::path("/srv/ws"));
  }
  // An empty variable counts as not set. This one stays in force to the end of the test, so the
  // checks below reach the fallbacks.
  ScopedEnv w("PELKO_WORKSPACES", "");
  {
    ScopedEnv h("HOME", "/home/h");
    EXPECT_EQ(workspaces_root(), fs::path("/home/h/pelko"));
  }
  // With no home folder to build on, the result is a relative path.
  ScopedEnv h("HOME", std::nullopt), u("USERPROFILE", std::nullopt);
  EXPECT_EQ(workspaces_root(), fs::path("pelko"));
}

TEST(ParseLayout, FoldersFollowTheTree) {
  Json layout = Json::array({
      workspace("acme",
                Json::array({
                    project("web", Json::array({group("group/tools",
                                                      Json::array({repo("group/tools/app")})),
                                                repo("site/www")})),
                    project("dup", Json::array({repo("a/app"), repo("b/app"), repo("c/lib")})),
                    project("Case Key", Json::array({repo("x/app"), repo("x/APP"),
                                                     repo("../../etc"), repo("trail/")})),
                    project("empty", Json::array({Json{{"path", "no/url"}}})),
                })),
      workspace("..", Json::array({project("k", Json::array({repo("g/r")}))})),
      "not an object",
  });
  fs::path root = "/r";
  auto repos = parse_workspace_layout(layout, root);
  // Direct repositories come before group members, so "www" precedes "app" although the group is
  // listed first. Two repositories ending in "app" get their parent as a prefix, while "lib" is
  // unique and keeps its short name. "x/APP" is dropped as a repeat of "x/app", "../../etc" keeps
  // only its last part, and "trail/" has an empty last part, so it becomes "unnamed". The entry
  // without a URL and the plain string add nothing.
  EXPECT_EQ(folders(repos, root),
            (std::vector<std::string>{
                "acme/web/www", "acme/web/app", "acme/dup/a-app", "acme/dup/b-app", "acme/dup/lib",
                "acme/Case-Key/app", "acme/Case-Key/etc", "acme/Case-Key/unnamed", "unnamed/k/r"}));
  EXPECT_EQ(repos[1].workspace, "acme");
  EXPECT_EQ(repos[1].project, "web");
  EXPECT_EQ(repos[1].path, "group/tools/app");
  EXPECT_EQ(repos[1].clone_url, "https://code.example/group/tools/app.git");
  // A layout that isn't an array gives no repositories rather than an error.
  EXPECT_TRUE(parse_workspace_layout(Json::object(), root).empty());
}

TEST(ParseLayout, DirectRepositoriesWinOverGroupMembers) {
  Json layout = Json::array({workspace(
      "acme", Json::array({project(
                  "web", Json::array({group("g", Json::array({repo("G/App", "member-url"),
                                                              Json{{"kind", "group"},
                                                                   {"path", "g/nested"},
                                                                   {"cloneUrl", "nested-url"}}})),
                                      repo("g/app", "direct-url")}))}))});
  auto repos = parse_workspace_layout(layout, "/r");
  ASSERT_EQ(repos.size(), 2u);
  // "G/App" and "g/app" are one repository because case is ignored. The direct entry is kept even
  // though the group comes first in the list.
  EXPECT_EQ(repos[0].clone_url, "direct-url");
  // A member is taken as it is, whatever its own kind.
  EXPECT_EQ(repos[1].path, "g/nested");
}

TEST(ProjectRepositoryPaths, GroupsAreNotExpanded) {
  Json layout = Json::array(
      {workspace("a", Json::array({project(
                          "web",
                          Json::array({repo("x/one"), group("g", Json::array({repo("g/in")}))}))})),
       workspace("b", Json::array({project(
                          "web", Json::array({Json{
                                     {"kind", "group"}, {"path", "h"}, {"cloneUrl", "u"}}}))}))});
  // Projects with the same key in different workspaces are merged: "x/one" comes from "a" and "h"
  // from "b". Group "g" has no clone URL and is left out along with its member, whereas "h" has
  // one and is listed like a repository.
  auto paths = project_repository_paths(layout, "web");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].first, "x/one");
  EXPECT_EQ(paths[1], (std::pair<std::string, std::string>{"h", "u"}));
}

TEST(WorkspaceLayout, FromTheCloudWithTheAccountKey) {
  FakeCloud cloud;
  Json layout = Json::array({workspace("acme", Json::array())});
  cloud.on("GET", "/v1/workspaces/layout", Reply::json(layout));
  {
    CloudEnv env(cloud);
    auto signed_out = workspace_layout();
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), "Sign in to Pelko first.");
    // Without a key the call fails before anything is sent. That also makes the signed-in request
    // below the first one recorded.
    EXPECT_TRUE(cloud.requests().empty());
  }
  CloudEnv env(cloud, {"PELKO_LICENSE_KEY=key-9"});
  auto got = workspace_layout();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, layout);
  EXPECT_EQ(cloud.requests()[0].header("Authorization"), "Bearer key-9");

  cloud.on("GET", "/v1/workspaces/layout", Reply::error(403, "forbidden", "No workspaces for you"));
  // The server's own message reaches the caller unchanged, and workspace_slug passes on the same
  // error.
  EXPECT_EQ(workspace_layout().error(), "No workspaces for you");
  EXPECT_EQ(workspace_slug().error(), "No workspaces for you");
}

TEST(WorkspaceSlug, OnlyTheFirstWorkspaceWithASlugCounts) {
  struct Case {
    Json layout;
    std::expected<std::string, std::string> want;
  };
  // Entries with a missing or empty slug and entries that aren't objects are passed over. The
  // first real slug then decides: "my team" is refused for its space, and the search doesn't go on
  // to "ok".
  const Case cases[] = {
      {Json::array({Json{{"name", "no slug"}}, Json{{"slug", ""}}, 3,
                    workspace("Acme_2-b", Json::array())}),
       "Acme_2-b"},
      {Json::array({workspace("my team", Json::array()), workspace("ok", Json::array())}),
       std::unexpected(kNoWorkspace)},
      {Json::array(), std::unexpected(kNoWorkspace)},
      {Json::object({{"slug", "acme"}}), std::unexpected(kNoWorkspace)},
      {Json(nullptr), std::unexpected(kNoWorkspace)},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    CloudEnv env(cloud, {"PELKO_LICENSE_KEY=k"});
    cloud.on("GET", "/v1/workspaces/layout", Reply::json(c.layout));
    EXPECT_EQ(workspace_slug(), c.want) << c.layout.dump();
  }
}

class FolderStates : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return tmp_.path() / name; }
  TempFolder tmp_;
};

TEST_F(FolderStates, WhatAFolderHolds) {
  fs::create_directories(at("empty"));
  fs::create_directories(at("hidden"));
  pelko::testing::write_text(at("hidden") / ".keep", "");
  pelko::testing::write_text(at("file"), "x");
  init_repo(at("same"), "git@code.example:Group/App.git");
  init_repo(at("different"), "https://code.example/group/other.git");
  init_repo(at("no-origin"));
  git_in(at("same"), {"worktree", "add", "-q", at("linked").string()});
  // Makes sure the linked worktree really has a .git file instead of a folder, or the check on it
  // below would prove nothing new.
  ASSERT_TRUE(fs::is_regular_file(at("linked") / ".git"));

  // A folder that doesn't exist counts as empty, but a single hidden file is enough to make one
  // Other.
  EXPECT_EQ(folder_repository_state(at("missing"), "group/app"), FolderRepositoryState::Empty);
  EXPECT_EQ(folder_repository_state(at("empty"), "group/app"), FolderRepositoryState::Empty);
  EXPECT_EQ(folder_repository_state(at("hidden"), "group/app"), FolderRepositoryState::Other);
  EXPECT_EQ(folder_repository_state(at("file"), "group/app"), FolderRepositoryState::Other);
  // The origin is in the git@host:path form with different case and a .git ending, and still
  // matches "group/app".
  EXPECT_EQ(folder_repository_state(at("same"), "group/app"),
            FolderRepositoryState::ThisRepository);
  EXPECT_EQ(folder_repository_state(at("linked"), "GROUP/APP"),
            FolderRepositoryState::ThisRepository);
  EXPECT_EQ(folder_repository_state(at("different"), "group/app"), FolderRepositoryState::Other);
  EXPECT_EQ(folder_repository_state(at("no-origin"), "group/app"), FolderRepositoryState::Other);
}

// A layout from the fake cloud becomes folders under PELKO_WORKSPACES, each with its state.
TEST_F(FolderStates, ClassifiesEveryRepositoryOfAProject) {
  FakeCloud cloud;
  CloudEnv env(cloud, {"PELKO_LICENSE_KEY=k"});
  ScopedEnv root_var("PELKO_WORKSPACES", at("ws").string());
  cloud.on("GET", "/v1/workspaces/layout",
           Reply::json(Json::array({workspace(
               "acme", Json::array({project("web", Json::array({repo("g/cloned"), repo("g/free"),
                                                                repo("g/taken"), repo("g/held"),
                                                                repo("g/twice")})),
                                    project("other", Json::array({repo("g/elsewhere")}))}))})));
  auto layout = workspace_layout();
  ASSERT_TRUE(layout) << layout.error();
  auto repos = parse_workspace_layout(*layout, workspaces_root());
  // Five repositories from "web" and one from "other". The indexes used below follow the order of
  // the layout.
  ASSERT_EQ(repos.size(), 6u);
  EXPECT_EQ(repos[0].folder, at("ws") / "acme" / "web" / "cloned");

  // The folders are made only now because their paths come from the parsed layout. They must exist
  // before local_projects_of runs, since a project here carries just an id and a path and its
  // origin has to be found in the folder.
  init_repo(repos[0].folder, "https://code.example/g/cloned.git");
  fs::create_directories(repos[2].folder / "stuff");
  init_repo(at("held-somewhere"), "https://code.example/g/held.git");
  init_repo(at("twice-a"), "https://code.example/g/twice.git");
  init_repo(repos[4].folder, "https://code.example/G/Twice.git");

  auto locals = local_projects_of({
      db::Project{.id = "p-held", .path = at("held-somewhere").string()},
      db::Project{.id = "p-twice-a", .path = at("twice-a").string()},
      db::Project{.id = "p-twice-b", .path = repos[4].folder.string()},
      db::Project{.id = "p-plain", .path = at("missing").string()},
  });
  EXPECT_FALSE(locals[3].origin);

  auto rows = classify_workspace_folder(repos, "acme", "web", locals);
  // The repository of project "other" is left out, so five of the six remain.
  ASSERT_EQ(rows.size(), 5u);
  // Comparing the whole text also fixes the order of the keys and that absent values are written
  // as null.
  auto row_json = [&](int i) { return dump(OJson(rows[i])); };
  auto dir = [&](int i) { return repos[i].folder.string(); };
  EXPECT_EQ(row_json(0), R"({"path":"g/cloned","dir":")" + dir(0) +
                             R"(","state":"folder","project_id":null,"folder":")" + dir(0) + "\"}");
  EXPECT_EQ(row_json(1), R"({"path":"g/free","dir":")" + dir(1) +
                             R"(","state":"clone","project_id":null,"folder":null})");
  EXPECT_EQ(row_json(2), R"({"path":"g/taken","dir":")" + dir(2) +
                             R"(","state":"other","project_id":null,"folder":null})");
  // A local project is found by its origin, even when its folder lies outside the workspace tree.
  EXPECT_EQ(rows[3].state, "project");
  EXPECT_EQ(rows[3].project_id, "p-held");
  EXPECT_EQ(rows[3].folder, at("held-somewhere").string());
  // Two local projects hold the repository: the one in the repository's own folder wins.
  EXPECT_EQ(rows[4].project_id, "p-twice-b");
  EXPECT_TRUE(classify_workspace_folder(repos, "acme", "nope", locals).empty());
  // Unlike repository paths, the workspace name must match in case.
  EXPECT_TRUE(classify_workspace_folder(repos, "ACME", "web", locals).empty());
}

}  // namespace
}  // namespace pelko::workspaces
