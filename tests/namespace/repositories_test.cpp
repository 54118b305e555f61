/*
 * Exercises which repositories a namespace offers, how a thread's list is kept for offline use,
 * and which folder a thread may choose. Projects and threads are rows in the test store, their
 * folders are git repositories on disk, and a fake cloud serves the layout. A thread's list is
 * built from the layout or from the local projects, then stored in a setting of its own, and
 * folder choices are checked against it. Calling `offline()` halfway through a test shows what the
 * stored list can answer alone.
 */
#include "namespace/repositories.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/store.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "git/git_fixture.h"
#include "namespace/namespaces.h"

namespace pelko::namespaces {
namespace {

using pelko::testing::closed_port;
using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::init_repo;
using pelko::testing::Reply;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;
namespace fs = std::filesystem;

Json repo(const std::string& path) {
  return Json{{"kind", "repository"}, {"path", path}, {"cloneUrl", "u"}};
}

// Workspace "acme": project "web" with g/app and g/lib, project "api" listing G/App again.
Json acme_layout() {
  return Json::array(
      {Json{{"slug", "acme"},
            {"name", "Acme Inc"},
            {"projects",
             Json::array({Json{{"key", "web"},
                               {"name", "Web"},
                               {"repositories", Json::array({repo("g/app"), repo("g/lib")})}},
                          Json{{"key", "api"},
                               {"name", "Api"},
                               {"repositories", Json::array({repo("G/App")})}}})}},
       Json{{"slug", "other"},
            {"projects",
             Json::array({Json{{"key", "o"}, {"repositories", Json::array({repo("o/x")})}}})}}});
}

class RepositoriesTest : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    cloud_.on("GET", "/v1/workspaces/layout", Reply::json(acme_layout()));
  }
  db::Project add(const std::string& name, const std::string& origin = {}) {
    auto folder = tmp_.path() / "local" / name;
    init_repo(folder, origin);
    auto p = db::add_project(*db_, name, folder.string());
    EXPECT_TRUE(p) << p.error();
    return *p;
  }
  // A thread of `project`, launched for the workspace `slug` (none: this machine).
  std::string add_thread(const db::Project& project, const std::string& id,
                         const std::optional<std::string>& slug, const std::string& cwd = "/cwd") {
    // The quotes belong to the value because NULL has to go into the statement bare. Everything is
    // pasted in unescaped, so ids, slugs and paths must not contain a single quote.
    std::string origin = slug ? "'{\"workspace\":\"" + *slug + "\"}'" : "NULL";
    sql("INSERT INTO threads (id, project_id, title, provider, access, cwd, origin, created_at, "
        "updated_at) VALUES ('" +
        id + "', '" + project.id + "', 'T', 'claude', 'edit', '" + cwd + "', " + origin +
        ", 1, 1);");
    return id;
  }
  // Two layers are unwrapped: the outer result says whether the read worked, the inner optional
  // whether a value exists. A failed read is reported and then looks like no value.
  std::optional<std::string> stored(const std::string& thread) {
    auto v = db::get_setting(*db_, thread_repositories_key(thread));
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  // The key stays in the new environment, so later calls fail for want of a connection and not for
  // want of a sign-in.
  void offline() {
    cloud_env_.reset();
    cloud_env_.emplace("http://127.0.0.1:" + std::to_string(closed_port()),
                       std::vector<std::string>{"PELKO_LICENSE_KEY=k"});
  }
  fs::path ws(const std::string& rel) const { return tmp_.path() / "ws" / rel; }

  // Declared first because the environment members below build their paths from it.
  TempFolder tmp_;
  FakeCloud cloud_;
  ScopedEnv workspaces_{"PELKO_WORKSPACES", (tmp_.path() / "ws").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  // An optional, so that a test can swap the environment halfway. It starts signed in, and must
  // follow `cloud_`, which its constructor takes.
  std::optional<CloudEnv> cloud_env_{std::in_place, cloud_,
                                     std::vector<std::string>{"PELKO_LICENSE_KEY=k"}};
};

TEST_F(RepositoriesTest, ThisMachineListsPlainProjectsOnly) {
  db::Project b = add("b");
  db::Project a = add("a");
  // With its folder gone, `a` stays in the list but is no longer ready.
  fs::remove_all(a.path);
  // This adds a project row for the namespace itself, which the list below must leave out.
  ASSERT_TRUE(ensure_namespace_project(*db_, ""));
  auto list = build_namespace_repository_list(*db_, "", std::nullopt);
  ASSERT_TRUE(list) << list.error();
  // For this machine an entry's path is the project id and its project is the project name, unlike
  // cloud entries, which carry a repository path and a project key.
  const std::vector<Repository> want = {{a.id, "a", a.path, false}, {b.id, "b", b.path, true}};
  EXPECT_EQ(*list, want);
  // The keys come out here in the order path, project, dir, ready. The stored setting of a thread
  // has them sorted by name, so the two texts cannot be compared as strings.
  EXPECT_EQ(
      serialize_repository_entries({want[0]}),
      R"([{"path":")" + a.id + R"(","project":"a","dir":")" + a.path + R"(","ready":false}])");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(RepositoriesTest, CloudListPrefersLocalClonesAndListsAPathOnce) {
  // `G/App.git` matches the layout's `g/app`, so this clone supplies the folder although it lies
  // outside the workspaces root.
  db::Project local = add("mine", "https://code.example/G/App.git");
  auto list = build_namespace_repository_list(*db_, "acme", acme_layout());
  ASSERT_TRUE(list) << list.error();
  // The workspace lists three repositories, but `G/App` under `api` is the same path as `g/app`
  // under `web`. The first listing wins and keeps its spelling and project.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (Repository{"g/app", "web", local.path, true}));
  EXPECT_EQ((*list)[1].path, "g/lib");
  EXPECT_EQ((*list)[1].project, "web");
  EXPECT_TRUE((*list)[1].dir.starts_with(ws("acme").string())) << (*list)[1].dir;
  EXPECT_FALSE((*list)[1].ready);

  // Once the folder under the workspaces root holds the clone, it is ready.
  init_repo((*list)[1].dir, "git@code.example:g/lib.git");
  auto again = build_namespace_repository_list(*db_, "acme", acme_layout());
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)[1].ready);

  EXPECT_EQ(build_namespace_repository_list(*db_, "nope", acme_layout()).error(), kNotAccessible);
  EXPECT_EQ(build_namespace_repository_list(*db_, "acme", std::nullopt).error(), kNotAccessible);
  // A missing layout and one that is not an array give the same refusal as an unknown slug. The
  // malformed slug on the next line gets a different text, since it is validated before any
  // lookup.
  EXPECT_EQ(build_namespace_repository_list(*db_, "acme", Json::object()).error(), kNotAccessible);
  EXPECT_EQ(build_namespace_repository_list(*db_, "a/b", acme_layout()).error(), kChooseNamespace);
}

TEST_F(RepositoriesTest, ThreadListIsStoredThenAnsweredOffline) {
  db::Project p = add("p");
  const std::string t = add_thread(p, "t1", "acme");
  auto online = namespace_repositories_of_thread(*db_, t);
  ASSERT_TRUE(online) << online.error();
  ASSERT_EQ(online->size(), 2u);
  const std::string lib_dir = (*online)[1].dir;
  // The workspace is stored beside the entries so that a later read can tell whether the list
  // still belongs to the thread's namespace. Neither repository is cloned yet, hence `ready` is
  // false twice.
  EXPECT_EQ(stored(t),
            R"({"repositories":[{"dir":")" + (*online)[0].dir +
                R"(","path":"g/app","project":"web","ready":false},{"dir":")" + lib_dir +
                R"(","path":"g/lib","project":"web","ready":false}],"workspace":"acme"})");

  // Offline: the stored list, with `ready` looked at again, and nothing stored.
  offline();
  // The clone appears only after the list was stored with `ready` false, so a true answer can only
  // come from looking at the folder.
  init_repo(lib_dir, "https://code.example/g/lib");
  const auto before = stored(t);
  auto off = namespace_repositories_of_thread(*db_, t);
  ASSERT_TRUE(off) << off.error();
  ASSERT_EQ(off->size(), 2u);
  EXPECT_FALSE((*off)[0].ready);
  EXPECT_TRUE((*off)[1].ready);
  EXPECT_EQ(stored(t), before);

  // A list stored for another workspace, or one that cannot be read, is no list.
  const std::string cases[] = {
      R"({"workspace":"other","repositories":[]})",
      R"({"workspace":"acme","repositories":[{"path":"g/app","project":"web","dir":"/x"}]})",
      R"({"workspace":"acme","repositories":{}})",
      "not json",
  };
  // The second value has an entry without `ready`, and the third an object where the list belongs.
  // With no usable list and no cloud to ask, each case ends in the connection error.
  for (const auto& value : cases) {
    ASSERT_TRUE(db::set_setting(*db_, thread_repositories_key(t), value));
    auto got = namespace_repositories_of_thread(*db_, t);
    ASSERT_FALSE(got) << value;
    EXPECT_TRUE(got.error().ends_with(" did not answer. Check the connection and try again."))
        << got.error();
  }
  // The array form of an entry is read too.
  ASSERT_TRUE(db::set_setting(
      *db_, thread_repositories_key(t),
      R"({"workspace":"acme","repositories":[["g/lib","web",")" + lib_dir + R"(",false]]})"));
  // The positions stand for path, project, folder and ready. The stored `false` is again replaced
  // by what the folder shows.
  auto arrays = namespace_repositories_of_thread(*db_, t);
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(*arrays, (std::vector<Repository>{{"g/lib", "web", lib_dir, true}}));
}

TEST_F(RepositoriesTest, ThisMachineThreadNeedsNoCloudAndForgetDropsTheList) {
  // Going offline before the first list is built shows that a thread of this machine never depends
  // on a stored cloud answer.
  offline();
  db::Project p = add("p");
  const std::string t = add_thread(p, "t2", std::nullopt);
  auto list = namespace_repositories_of_thread(*db_, t);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<Repository>{{p.id, "p", p.path, true}}));
  ASSERT_TRUE(stored(t));
  // A setting of another thread, there to show that forgetting removes one thread's key and leaves
  // the rest.
  ASSERT_TRUE(db::set_setting(*db_, thread_repositories_key("t-other"), "{}"));

  ASSERT_TRUE(forget_thread_repositories(*db_, t));
  EXPECT_FALSE(stored(t));
  EXPECT_TRUE(stored("t-other"));
  // Forgetting a list that is already gone succeeds, so callers need not check first.
  EXPECT_TRUE(forget_thread_repositories(*db_, t));

  EXPECT_EQ(namespace_repositories_of_thread(*db_, "gone").error(), db::kThreadGone);
}

TEST_F(RepositoriesTest, ThreadRepositoryWithoutAChoiceIsTheCwd) {
  db::Project p = add("p");
  const std::string t = add_thread(p, "t3", "acme", "/no/such/folder");
  // Without a choice the thread's cwd is returned as it was stored. The folder does not exist, so
  // it is evidently not checked on disk, and no repository list is fetched for it.
  EXPECT_EQ(resolve_thread_repository(*db_, t, std::nullopt), fs::path("/no/such/folder"));
  EXPECT_EQ(resolve_thread_repository(*db_, t, ""), fs::path("/no/such/folder"));
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(resolve_thread_repository(*db_, "gone", "/").error(), db::kThreadGone);
  // A folder that is chosen, unlike the cwd, has to exist, and the system's own text is passed on.
  EXPECT_EQ(resolve_thread_repository(*db_, t, (tmp_.path() / "missing").string()).error(),
            "No such file or directory");
}

TEST_F(RepositoriesTest, CloudThreadChoosesOnlyPreparedRepositories) {
  db::Project local = add("mine", "https://code.example/g/app.git");
  const std::string t = add_thread(local, "t4", "acme");
  // A link and a trailing "/" name the same folder; the answer is the canonical one.
  fs::create_directory_symlink(local.path, tmp_.path() / "link");
  auto chosen = resolve_thread_repository(*db_, t, (tmp_.path() / "link").string() + "/");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, fs::canonical(local.path));
  // The first choice found no stored list and had to ask. The count is kept to show that the next
  // choice adds no request.
  const auto asked = cloud_.requests("GET", "/v1/workspaces/layout").size();

  // From the stored list now, without asking the cloud.
  EXPECT_EQ(resolve_thread_repository(*db_, t, local.path), fs::canonical(local.path));
  EXPECT_EQ(cloud_.requests("GET", "/v1/workspaces/layout").size(), asked);

  // Not yet cloned, an arbitrary folder, a namespace's own folder: refused.
  auto stored_list = read_stored_namespace_repositories(*db_, t, "acme");
  ASSERT_EQ(stored_list.size(), 2u);
  // The folder must exist, or the refusal would be the missing-folder error and say nothing about
  // readiness.
  fs::create_directories(stored_list[1].dir);
  for (const auto& folder : {stored_list[1].dir, tmp_.path().string(), std::string("/")}) {
    auto refused = resolve_thread_repository(*db_, t, folder);
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error(), kChoosePreparedRepository) << folder;
  }
}

TEST_F(RepositoriesTest, AFolderThatNowHoldsAnotherRepositoryIsRefused) {
  db::Project local = add("mine", "https://code.example/g/app.git");
  const std::string t = add_thread(local, "t5", "acme");
  // Stores the list while the folder still matches `g/app`.
  ASSERT_TRUE(namespace_repositories_of_thread(*db_, t));
  // The stored list says ready, but the folder now holds another repository.
  pelko::testing::git_in(local.path, {"remote", "set-url", "origin", "https://code.example/x/y"});
  // The remote is read again at the moment of choosing, because a stored `ready` can be out of
  // date.
  auto refused = resolve_thread_repository(*db_, t, local.path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kChoosePreparedRepository);

  // Offline with no stored list: the layout's text.
  offline();
  // The stored list has to go first. It would otherwise be used, and the connection error would
  // never show.
  ASSERT_TRUE(forget_thread_repositories(*db_, t));
  auto down = resolve_thread_repository(*db_, t, local.path);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().ends_with(" did not answer. Check the connection and try again."))
      << down.error();
  cloud_env_.reset();
  // Back on the reachable cloud but without a key, so the error changes from the connection text
  // to the sign-in text.
  cloud_env_.emplace(cloud_);
  EXPECT_EQ(resolve_thread_repository(*db_, t, local.path).error(), "Sign in to Pelko first.");
}

TEST_F(RepositoriesTest, ThisMachineThreadChoosesPlainProjectFolders) {
  db::Project plain = add("plain");
  auto ns = ensure_namespace_project(*db_, "");
  ASSERT_TRUE(ns) << ns.error();
  const std::string t = add_thread(plain, "t6", std::nullopt);
  EXPECT_EQ(resolve_thread_repository(*db_, t, plain.path), fs::canonical(plain.path));
  // The namespace's own folder belongs to a stored project, but it is not among the plain projects
  // that this machine offers, so it cannot be chosen.
  auto refused = resolve_thread_repository(*db_, t, ns->path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kChoosePreparedRepository);
}

}  // namespace
}  // namespace pelko::namespaces
