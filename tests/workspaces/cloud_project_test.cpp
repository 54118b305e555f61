/*
 * Checks how a local folder finds its project in a cloud workspace, by a stored link or by the
 * path of its git origin. The first tests run the matching on plain JSON; those on
 * CloudProjectTest create repositories, enter them in a store, write links as settings and read
 * the result back through the same rules. Most tests share sample_layout, so a change to it shifts
 * the expected values of several at once.
 */
#include "workspaces/cloud_project.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/store.h"
#include "fakes/cloud_env.h"
#include "git/git_fixture.h"

namespace pelko::workspaces {
namespace {

using pelko::testing::init_repo;
using pelko::testing::TempFolder;

Json repo(const std::string& path) {
  return Json{{"kind", "repository"}, {"path", path}, {"cloneUrl", "u:" + path}};
}
Json group(const std::string& path, Json members = Json::array()) {
  return Json{{"kind", "group"}, {"path", path}, {"members", std::move(members)}};
}

// Workspace acme ("Acme Inc") with projects A (group g/sub, and member x/app) and B (g/sub/lib
// directly); workspace beta with project C holding g/sub/lib again; a workspace without slug.
Json sample_layout() {
  // Some entries lack fields on purpose: project `nothing` has neither name nor repositories, and
  // workspace beta and project C have no name. G/Sub/Lib is in mixed case because paths are
  // matched without regard to case.
  return Json::array({
      Json{{"slug", "acme"},
           {"name", "Acme Inc"},
           {"projects",
            Json::array({Json{{"key", "A"},
                              {"name", "Alpha"},
                              {"repositories",
                               Json::array({group("g/sub", Json::array({repo("x/app")}))})}},
                         Json{{"key", "B"},
                              {"name", "Beta"},
                              {"repositories", Json::array({repo("G/Sub/Lib")})}},
                         Json{{"key", "nothing"}}})}},
      Json{{"slug", "beta"},
           {"projects",
            Json::array({Json{{"key", "C"}, {"repositories", Json::array({repo("g/sub/lib")})}}})}},
      Json{{"name", "No slug"},
           {"projects", Json::array({Json{{"key", "D"},
                                          {"name", "Delta"},
                                          {"repositories", Json::array({repo("only/here")})}}})}},
  });
}

std::vector<std::string> keys(const std::vector<RepoCandidate>& cs) {
  std::vector<std::string> out;
  // An exact match is marked with `!`, so acme/B! is a repository found by its own path and acme/A
  // one found through a group.
  for (const auto& c : cs) out.push_back(c.workspace + "/" + c.project + (c.exact ? "!" : ""));
  return out;
}

TEST(LayoutCandidates, ExactFirstThenLayoutOrder) {
  Json layout = sample_layout();
  // A comes first in the layout but matches just through its group g/sub, so the exact matches in
  // B and C go ahead of it. Between those two the layout's order holds.
  EXPECT_EQ(keys(layout_candidates(layout, "g/sub/LIB")),
            (std::vector<std::string>{"acme/B!", "beta/C!", "acme/A"}));
  // Inside a group's path, or one of its members.
  EXPECT_EQ(keys(layout_candidates(layout, "g/sub/deeper/repo")),
            (std::vector<std::string>{"acme/A"}));
  EXPECT_EQ(keys(layout_candidates(layout, "X/App")), (std::vector<std::string>{"acme/A"}));
  // g/subway begins with the letters of g/sub but is not inside it: a group matches at a whole
  // path segment.
  EXPECT_TRUE(layout_candidates(layout, "g/subway").empty());
  EXPECT_TRUE(layout_candidates(Json::object(), "g/sub/lib").empty());

  auto c = layout_candidates(layout, "g/sub/lib").front();
  EXPECT_EQ(
      dump(OJson(c)),
      R"({"workspace":"acme","workspace_name":"Acme Inc","project":"B","project_name":"Beta",)"
      R"("initiatives":null,"role":"Owner","exact":true})");
}

TEST(MatchLayoutProject, RulesInOrder) {
  Json layout = sample_layout();
  auto dumped = [](const ProjectAssignment& a) { return dump(OJson(a)); };
  // An empty link workspace means "no cloud project", even when the origin matches.
  EXPECT_EQ(
      dumped(match_layout_project("p", "g/sub/lib", ProjectLink{"", ""}, &layout)),
      R"({"project_id":"p","workspace":null,"project":null,"project_name":null,"chosen":true})");
  EXPECT_EQ(
      dumped(match_layout_project("p", std::nullopt, ProjectLink{"acme", "Z"}, nullptr)),
      R"({"project_id":"p","workspace":"acme","project":"Z","project_name":null,"chosen":true})");
  EXPECT_EQ(
      dumped(match_layout_project("p", std::nullopt, ProjectLink{"acme", "A"}, &layout)),
      R"({"project_id":"p","workspace":"acme","project":"A","project_name":"Alpha","chosen":true})");
  // A link the layout no longer has falls back to the origin.
  EXPECT_EQ(
      dumped(match_layout_project("p", "g/sub/lib", ProjectLink{"acme", "gone"}, &layout)),
      R"({"project_id":"p","workspace":"acme","project":"B","project_name":"Beta","chosen":false})");
  EXPECT_EQ(
      dumped(match_layout_project("p", "nowhere/x", std::nullopt, &layout)),
      R"({"project_id":"p","workspace":null,"project":null,"project_name":null,"chosen":false})");
  EXPECT_EQ(
      dumped(match_layout_project("p", "g/sub/lib", std::nullopt, nullptr)),
      R"({"project_id":"p","workspace":null,"project":null,"project_name":null,"chosen":false})");
}

class CloudProjectTest : public db::testing::StoreTest {
 protected:
  db::Project add(const std::string& name, const std::string& origin = {}) {
    auto folder = tmp_.path() / name;
    init_repo(folder, origin);
    auto p = db::add_project(*db_, name, folder.string());
    EXPECT_TRUE(p) << p.error();
    return *p;
  }
  void link(const db::Project& p, const std::string& value) {
    ASSERT_TRUE(db::set_setting(*db_, project_link_key(p.id), value));
  }
  TempFolder tmp_;
};

TEST_F(CloudProjectTest, ReadProjectLink) {
  db::Project p = add("p");
  EXPECT_FALSE(read_project_link(*db_, p.id));
  for (const char* bad :
       {"not json", "[]", R"({"workspace":"acme"})", R"({"workspace":1,"project":"x"})"}) {
    link(p, bad);
    EXPECT_FALSE(read_project_link(*db_, p.id)) << bad;
  }
  link(p, R"({"workspace":"acme","project":"web","extra":true})");
  auto l = read_project_link(*db_, p.id);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->workspace, "acme");
  EXPECT_EQ(l->project, "web");
}

TEST_F(CloudProjectTest, CloudProjectOfAFolder) {
  Json layout = sample_layout();
  db::Project by_origin = add("by-origin", "https://code.example/g/sub/lib.git");
  db::Project linked = add("linked", "https://code.example/g/sub/lib.git");
  link(linked, R"({"workspace":"acme","project":"A"})");
  db::Project unlinked = add("unlinked", "https://code.example/g/sub/lib.git");
  link(unlinked, R"({"workspace":"","project":""})");
  db::Project slugless = add("slugless", "https://code.example/only/here.git");
  db::Project plain = add("plain");

  auto m = cloud_project_of_folder(*db_, by_origin.id, by_origin.path, layout);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->workspace_name, "Acme Inc");
  EXPECT_EQ(m->workspace, "acme");
  EXPECT_EQ(m->project, "B");
  EXPECT_EQ(m->project_name, "Beta");
  auto l = cloud_project_of_folder(*db_, linked.id, linked.path, layout);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->project, "A");
  EXPECT_FALSE(cloud_project_of_folder(*db_, unlinked.id, unlinked.path, layout));
  // The origin matches a workspace the layout cannot name.
  EXPECT_FALSE(cloud_project_of_folder(*db_, slugless.id, slugless.path, layout));
  EXPECT_FALSE(cloud_project_of_folder(*db_, plain.id, plain.path, layout));

  auto all = link_local_projects({by_origin, unlinked, linked, plain}, *db_, layout);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first.id, by_origin.id);
  EXPECT_EQ(all[1].first.id, linked.id);
}

TEST_F(CloudProjectTest, AssignmentRows) {
  Json layout = sample_layout();
  db::Project here = add("here");
  here.namespace_ = "";
  db::Project ns = add("ns");
  ns.namespace_ = "acme";
  db::Project linked = add("linked");
  link(linked, R"({"workspace":"beta","project":"C"})");
  db::Project by_origin = add("by-origin", "git@code.example:x/app.git");

  auto rows = assignment_rows({here, ns, linked, by_origin}, *db_, &layout);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].workspace);
  EXPECT_TRUE(rows[0].chosen);
  EXPECT_EQ(rows[1].workspace, "acme");
  EXPECT_FALSE(rows[1].project);
  EXPECT_TRUE(rows[1].chosen);
  EXPECT_EQ(rows[2].project, "C");
  EXPECT_EQ(rows[2].project_name, "");
  EXPECT_TRUE(rows[2].chosen);
  EXPECT_EQ(rows[3].project, "A");
  EXPECT_FALSE(rows[3].chosen);

  auto offline = assignment_rows({linked, by_origin}, *db_, nullptr);
  EXPECT_EQ(offline[0].workspace, "beta");
  EXPECT_FALSE(offline[1].workspace);
}

TEST(SearchCandidates, FromAToolAnswer) {
  Json layout = sample_layout();
  Json answer = Json::array({
      Json{{"workspaceSlug", "acme"},
           {"key", "B"},
           {"name", "Beta"},
           {"repositories", Json::array({group("g/sub/lib"), repo("G/SUB/LIB")})}},
      Json{{"workspaceSlug", "elsewhere"},
           {"key", "Q"},
           {"repositories", Json::array({group("g/sub/lib")})}},
      Json{{"key", "no-slug"}},
      Json{{"workspaceSlug", "acme"}},
  });
  auto cs = search_candidates(answer, "g/sub/lib", layout);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].workspace_name, "Acme Inc");
  EXPECT_TRUE(cs[0].exact);
  EXPECT_EQ(cs[1].workspace_name, "elsewhere");
  EXPECT_EQ(cs[1].project_name, "");
  EXPECT_FALSE(cs[1].exact);
  EXPECT_TRUE(search_candidates(Json::object(), "g/sub/lib", layout).empty());
}

TEST(SmallRows, SpendEntriesAndHosts) {
  std::vector<db::Project> projects = {db::Project{.id = "a"}, db::Project{.id = "b"}};
  auto spend = spend_rows(projects, {{"b", 1.5}, {"b", 9.0}}, {{"a", 2.25}});
  EXPECT_EQ(dump(OJson(spend[0])), R"({"project_id":"a","today_usd":0.0,"month_usd":2.25})");
  EXPECT_EQ(spend[1].today_usd, 1.5);
  EXPECT_EQ(spend[1].month_usd, 0.0);

  EXPECT_EQ(dump(project_entries(Json::array({Json{{"key", "k"}, {"name", 3}}, 7}))),
            R"([{"key":"k","name":""},{"key":"","name":""}])");
  EXPECT_EQ(dump(project_entries(Json::object())), "[]");

  EXPECT_EQ(remote_host(" https://User@GitLab.Example.COM:8443/g/r.git "), "gitlab.example.com");
  EXPECT_EQ(remote_host("git@Code.Example:g/r.git"), "code.example");
  EXPECT_EQ(remote_host("ssh://git@host.example/g/r"), "host.example");
  EXPECT_EQ(remote_host("/srv/repos/r"), std::nullopt);
  EXPECT_EQ(remote_host("https:///path"), std::nullopt);
  EXPECT_EQ(dump(OJson(Known{"acme", "Acme"})), R"({"slug":"acme","name":"Acme"})");
}

}  // namespace
}  // namespace pelko::workspaces
