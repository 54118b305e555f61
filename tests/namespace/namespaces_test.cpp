/*
 * Exercises how a namespace slug is validated, how a project or thread resolves to one, and how
 * the project that stands for a namespace is created. The fixture points the workspaces and data
 * roots into a temporary folder and serves a workspace layout from a fake cloud. A test picks its
 * sign-in state by building a CloudEnv, then reads the request log to see whether the cloud was
 * asked. An empty slug means this machine, so it is a valid answer and not an error.
 */
#include "namespace/namespaces.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "workspaces/cloud_project.h"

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

// The two lists meet at the edges: 120 characters pass and 121 fail, and `-` and `_` are accepted
// inside a slug but not as its first character.
TEST(NamespaceSlug, Validity) {
  for (std::string ok :
       std::vector<std::string>{"", "acme", "Acme_2", "a-b", "9lives", std::string(120, 'a')})
    EXPECT_TRUE(validate_namespace_slug(ok)) << ok;
  for (std::string bad : std::vector<std::string>{"-acme", "_x", "a.b", "a b", "caf\u00e9", "a/b",
                                                  std::string(121, 'a')}) {
    auto r = validate_namespace_slug(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Choose a namespace from your Pelko workspaces.");
  }
}

// `bare` has neither a name nor projects, which lets a test see what is used when the layout gives
// no name.
Json acme_layout() {
  return Json::array(
      {Json{{"slug", "acme"},
            {"name", "Acme Inc"},
            {"projects",
             Json::array({Json{{"key", "web"},
                               {"name", "Web"},
                               {"repositories", Json::array({Json{{"kind", "repository"},
                                                                  {"path", "g/app"},
                                                                  {"cloneUrl", "u"}}})}}})}},
       Json{{"slug", "bare"}}});
}

class NamespaceTest : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    cloud_.on("GET", "/v1/workspaces/layout", Reply::json(acme_layout()));
  }
  // `origin` becomes the git remote of the new repository, which the layout matching reads. EXPECT
  // is used because gtest's ASSERT macros cannot appear in a function that returns a value.
  db::Project add(const std::string& name, const std::string& origin = {}) {
    auto folder = tmp_.path() / "local" / name;
    init_repo(folder, origin);
    auto p = db::add_project(*db_, name, folder.string());
    EXPECT_TRUE(p) << p.error();
    return *p;
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db::set_setting(*db_, key, value));
  }
  std::size_t layout_requests() const {
    return cloud_.requests("GET", "/v1/workspaces/layout").size();
  }

  // Must stay ahead of the two ScopedEnv members: their initialisers call `tmp_.path()`, and
  // members are initialised in the order they are declared.
  TempFolder tmp_;
  FakeCloud cloud_;
  ScopedEnv workspaces_{"PELKO_WORKSPACES", (tmp_.path() / "ws").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
};

TEST_F(NamespaceTest, StoredNamespaceDecidesWithoutAsking) {
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=k"});
  db::Project p = add("p");
  set(workspaces::project_link_key(p.id), R"({"workspace":"acme","project":"web"})");
  set(kWorkspacesKnown, "[]");
  // An empty stored value is a decision too. The link and the origin both name `acme`, and neither
  // may override it.
  p.namespace_ = "";
  EXPECT_EQ(resolve_project_namespace(*db_, p, Json{{"workspace", "acme"}}), "");
  p.namespace_ = "acme";
  EXPECT_EQ(resolve_project_namespace(*db_, p, std::nullopt), "acme");
  // A stored slug is still validated. A malformed one ends in an error and does not fall through
  // to the link, which would have given `acme`.
  p.namespace_ = "a b";
  EXPECT_EQ(resolve_project_namespace(*db_, p, std::nullopt).error(), kChooseNamespace);
  EXPECT_EQ(layout_requests(), 0u);
}

// Pins the order when the project has no stored namespace: the origin's workspace, then the
// project link, then this machine.
TEST_F(NamespaceTest, OriginThenLinkThenNothing) {
  // The cloud cannot be reached at all.
  CloudEnv env("http://127.0.0.1:" + std::to_string(closed_port()), {"PELKO_LICENSE_KEY=k"});
  db::Project p = add("p");
  EXPECT_EQ(resolve_project_namespace(*db_, p, std::nullopt), "");
  set(workspaces::project_link_key(p.id), R"({"workspace":"linked","project":"x"})");
  EXPECT_EQ(resolve_project_namespace(*db_, p, std::nullopt), "linked");
  EXPECT_EQ(resolve_project_namespace(*db_, p, Json{{"workspace", "from-origin"}}), "from-origin");
  // An empty workspace in the origin counts as no answer, so the link decides. A malformed one is
  // an error, even with a good link to fall back on.
  EXPECT_EQ(resolve_project_namespace(*db_, p, Json{{"workspace", ""}}), "linked");
  EXPECT_EQ(resolve_project_namespace(*db_, p, Json{{"workspace", "bad slug"}}).error(),
            kChooseNamespace);
  set(workspaces::project_link_key(p.id), R"({"workspace":"","project":""})");
  EXPECT_EQ(resolve_project_namespace(*db_, p, std::nullopt), "");
  set(workspaces::project_link_key(p.id), R"({"workspace":"-bad","project":""})");
  EXPECT_EQ(resolve_project_namespace(*db_, p, std::nullopt).error(), kChooseNamespace);
}

TEST_F(NamespaceTest, KnownWorkspacesLetTheOriginDecide) {
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=k"});
  // The layout lists `g/app`. This remote differs in case and ends in `.git`, so a match shows
  // that both differences are ignored.
  db::Project matching = add("matching", "https://code.example/G/App.git");
  db::Project other = add("other", "https://code.example/g/elsewhere.git");
  // Never saw a workspace: the layout is not even fetched.
  EXPECT_EQ(resolve_project_namespace(*db_, matching, std::nullopt), "");
  EXPECT_EQ(layout_requests(), 0u);

  set(kWorkspacesKnown, R"([{"slug":"acme","name":"Acme Inc"}])");
  // With a workspace known, the layout is consulted and the path of the git remote decides:
  // `g/app` belongs to `acme`, while `g/elsewhere` is listed nowhere and stays with this machine.
  EXPECT_EQ(resolve_project_namespace(*db_, matching, std::nullopt), "acme");
  EXPECT_EQ(resolve_project_namespace(*db_, other, std::nullopt), "");

  // Signed out: the layout fails, so the namespace is this machine's.
  env.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url()});
  EXPECT_EQ(resolve_project_namespace(*db_, matching, std::nullopt), "");
}

TEST_F(NamespaceTest, ThreadNamespaceGoesThroughItsProject) {
  CloudEnv env(cloud_);
  db::Project p = add("p");
  db::Thread t;
  t.project_id = p.id;
  t.origin = Json{{"workspace", "acme"}, {"kind", "ux"}};
  EXPECT_EQ(load_thread_namespace(*db_, t), "acme");
  // Without an origin, the project has no stored namespace and no link to offer, so the answer is
  // this machine.
  t.origin.reset();
  EXPECT_EQ(load_thread_namespace(*db_, t), "");
  t.project_id = "gone";
  EXPECT_EQ(load_thread_namespace(*db_, t).error(), "This project no longer exists.");
}

TEST_F(NamespaceTest, SignedOutThreadsLandInThisMachine) {
  CloudEnv env(cloud_);
  db::Project plain = add("plain");
  auto slug = resolve_project_namespace(*db_, plain, std::nullopt);
  // Has to be an ASSERT: `*slug` is read next and would be invalid if the result held an error.
  ASSERT_EQ(slug, "");
  auto ns = ensure_namespace_project(*db_, *slug);
  ASSERT_TRUE(ns) << ns.error();
  EXPECT_EQ(ns->name, "This machine");
  EXPECT_EQ(ns->namespace_, "");
  // `fs::canonical` throws on a missing path, so this can only run after the call above has
  // created the data folder.
  fs::path want = fs::canonical(tmp_.path() / "data") / "com.pelko.desktop" / "namespace";
  EXPECT_EQ(ns->path, want.string());
  EXPECT_TRUE(fs::is_directory(want));
  EXPECT_TRUE(cloud_.requests().empty());

  // The same id and creation time show that the existing row is found again, not replaced.
  auto again = ensure_namespace_project(*db_, "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, ns->id);
  EXPECT_EQ(again->created_at, ns->created_at);
}

TEST_F(NamespaceTest, SignedInNamespaceProjectFromTheLayout) {
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=k"});
  // The workspaces root is reached through a link; the project keeps the resolved path.
  fs::create_directories(tmp_.path() / "real-ws");
  fs::create_directory_symlink(tmp_.path() / "real-ws", tmp_.path() / "ws");
  auto ns = ensure_namespace_project(*db_, "acme");
  ASSERT_TRUE(ns) << ns.error();
  EXPECT_EQ(ns->name, "Acme Inc");
  EXPECT_EQ(ns->namespace_, "acme");
  EXPECT_EQ(ns->path, (tmp_.path() / "real-ws" / "acme").string());
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "real-ws" / "acme"));

  auto again = ensure_namespace_project(*db_, "acme");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, ns->id);

  // The layout gives no name here, so the slug serves as the project's name.
  auto bare = ensure_namespace_project(*db_, "bare");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->name, "bare");

  auto list = db::list_projects(*db_);
  ASSERT_TRUE(list);
  // Three calls leave two rows, because the repeated `acme` call added none.
  EXPECT_EQ(list->size(), 2u);
}

// The workspace folder is already registered as an ordinary project. Its row is adopted: the id
// and creation time stay, while the name and namespace are overwritten.
TEST_F(NamespaceTest, ExistingLocalProjectOfTheFolderIsTakenOver) {
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=k"});
  fs::create_directories(tmp_.path() / "ws" / "acme");
  auto local = db::add_project(*db_, "my folder", (tmp_.path() / "ws" / "acme").string());
  ASSERT_TRUE(local);
  auto ns = ensure_namespace_project(*db_, "acme");
  ASSERT_TRUE(ns) << ns.error();
  EXPECT_EQ(ns->id, local->id);
  EXPECT_EQ(ns->created_at, local->created_at);
  EXPECT_EQ(ns->name, "Acme Inc");
  EXPECT_EQ(ns->namespace_, "acme");
}

TEST_F(NamespaceTest, CreationRefusals) {
  {
    CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=k"});
    EXPECT_EQ(ensure_namespace_project(*db_, "nope").error(), kNotAccessible);
    // The refusal must come before any folder is made, or an unknown slug would leave an empty one
    // behind.
    EXPECT_FALSE(fs::exists(tmp_.path() / "ws" / "nope"));
    // The slug becomes a folder name under the workspaces root, so `../up` is turned down as
    // malformed and not merely as missing from the layout.
    EXPECT_EQ(ensure_namespace_project(*db_, "../up").error(), kChooseNamespace);
  }
  {
    CloudEnv env(cloud_);
    EXPECT_EQ(ensure_namespace_project(*db_, "acme").error(), "Sign in to Pelko first.");
  }
  // Both are unset because HOME is the usual fallback when XDG_DATA_HOME is missing.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
  EXPECT_EQ(ensure_namespace_project(*db_, "").error(), kNoDataFolder);
  EXPECT_EQ(app_data_folder("").error(), kNoDataFolder);

  // A folder that cannot be made: the root is a file.
  ScopedEnv ws("PELKO_WORKSPACES", (tmp_.path() / "file").string());
  pelko::testing::write_text(tmp_.path() / "file", "x");
  CloudEnv env(cloud_, {"PELKO_LICENSE_KEY=k"});
  // `acme` is in the layout, so the failure comes from making `file/acme` below a plain file, and
  // the system's own text is passed on.
  EXPECT_EQ(ensure_namespace_project(*db_, "acme").error(), "Not a directory");
}

// No CloudEnv is set up: the folder follows from the slug and the two environment variables.
TEST_F(NamespaceTest, FoldersOfNamespaces) {
  EXPECT_EQ(app_data_folder("acme"), tmp_.path() / "ws" / "acme");
  EXPECT_EQ(app_data_folder(""), tmp_.path() / "data" / "com.pelko.desktop" / "namespace");
  EXPECT_EQ(app_data_folder("a b").error(), kChooseNamespace);
}

}  // namespace
}  // namespace pelko::namespaces
