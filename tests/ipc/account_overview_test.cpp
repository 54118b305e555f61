// The workspaces overview over a real store and the fake cloud: the memory of known workspaces,
// the assignments of local projects and their spend.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands_account.h"
#include "db/database.h"
#include "db/store.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"

namespace pelko::app::commands {
namespace {

using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::Reply;
using pelko::testing::TempFolder;

// Calls the overview function directly on a fresh database, with a fake cloud supplying the
// account and the layout. The state that ties the calls together is the setting workspaces.known:
// a test seeds it, asks for an overview and reads it back. A workspace found in the layout is
// signed_in, a remembered one that the layout lacks is gone, and without a usable layout the
// remembered ones are signed_out. Assignments and spend come from local projects, settings and
// stored items instead.
Json ws(const std::string& slug, const std::string& name, Json projects = Json::array()) {
  return Json{{"slug", slug}, {"name", name}, {"projects", projects}};
}

// A test seeds the memory and, if it wants an account, calls sign_in() before asking for an
// overview; without a key the overview is a signed-out one.
class Overview : public ::testing::Test {
 protected:
  // A fatal failure here keeps GoogleTest from running the test body, so the tests can use db_
  // without checking it.
  void SetUp() override {
    auto db = db::prepare_database(tmp_.path() / "data");
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
  }

  // Scripts both reads and writes a key. Tests that need a refused key or a failing layout set up
  // these parts themselves.
  void sign_in(const Json& layout) {
    cloud_.on("GET", "/v1/me", Reply::json(me_));
    cloud_.on("GET", "/v1/workspaces/layout", Reply::json(layout));
    env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url(), "PELKO_LICENSE_KEY=pk_live_1"});
  }

  // Stores the text as given, without parsing it, so that a malformed memory can be seeded as
  // well.
  void remember(const std::string& known) {
    ASSERT_TRUE(db::set_setting(*db_, "workspaces.known", known));
  }

  // A setting that was never stored reads as "", which differs from "[]", the text of a memory
  // that was emptied.
  std::string known() { return db::get_setting(*db_, "workspaces.known").value().value_or(""); }

  // Writes the answer out and parses it again, so the tests look at what a reader of the text
  // would get. A failed call is recorded and gives a null value. `day` and `month` are the starts
  // from which spend is counted.
  Json overview(std::int64_t day = 0, std::int64_t month = 0) {
    auto got = overview_of_workspaces(*db_, day, month);
    EXPECT_TRUE(got) << got.error();
    return got ? Json::parse(dump(*got)) : Json();
  }

  // Keeps the written text, for a test that also fixes the order of the keys.
  std::string overview_text(std::int64_t day = 0, std::int64_t month = 0) {
    auto got = overview_of_workspaces(*db_, day, month);
    EXPECT_TRUE(got) << got.error();
    return got ? dump(*got) : std::string();
  }

  // The lock is held until this helper returns, so the overview called afterwards does not meet
  // it.
  void exec(const std::string& sql) {
    auto conn = db_->lock();
    ASSERT_TRUE(conn) << conn.error();
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << done.error();
  }

  TempFolder tmp_;
  FakeCloud cloud_;
  // Built from cloud_, so it must stay declared after it: members are constructed in the order of
  // declaration and destroyed in reverse.
  CloudEnv env_{cloud_};
  db::DatabasePtr db_;
  // sign_in() writes a key that begins with this prefix. Its created_at of 1.7e9 seconds is the
  // 2023-11-14T22:13:20Z expected as key_since.
  Json me_{{"account", {{"display_name", "Ada"}}},
           {"license_keys", Json::array({Json{{"prefix", "pk_live"}, {"created_at", 1.7e9}}})}};
};

// Compares the whole text: the remembered order is kept, and the role is filled in although the
// memory holds just slug and name.
TEST_F(Overview, SignedOutShowsTheMemoryAndWritesNothing) {
  remember(R"([{"slug":"a","name":"A"},{"slug":"b","name":"B"}])");
  EXPECT_EQ(overview_text(),
            R"({"signed_in":false,"host":")" + cloud_.base_url() +
                R"(","account":"","error":null,"key_since":null,"workspaces":[)"
                R"({"slug":"a","name":"A","role":"Owner","state":"signed_out","projects":[]},)"
                R"({"slug":"b","name":"B","role":"Owner","state":"signed_out","projects":[]}],)"
                R"("assignments":[],"spend":[]})");
  EXPECT_EQ(known(), R"([{"slug":"a","name":"A"},{"slug":"b","name":"B"}])");
  EXPECT_TRUE(cloud_.requests().empty());
}

// A 401 still gives an overview: signed_in is false, the cloud's sentence stands in `error`, and
// the remembered workspace is shown as signed_out.
TEST_F(Overview, ARefusedKeyIsNotAnErrorAndReadsNoLayout) {
  remember(R"([{"slug":"a","name":"A"}])");
  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url(), "PELKO_LICENSE_KEY=k"});
  cloud_.on("GET", "/v1/me", Reply::error(401, "unauthorized", "This key was revoked."));
  Json o = overview();
  EXPECT_EQ(o["signed_in"], false);
  EXPECT_EQ(o["error"], "This key was revoked.");
  EXPECT_EQ(o["workspaces"][0]["state"], "signed_out");
  // The layout is not asked for once the key has been refused.
  EXPECT_TRUE(cloud_.requests("GET", "/v1/workspaces/layout").empty());
}

// The memory knows a and b, but the layout has only a, under a new name. This follows both through
// three overviews.
TEST_F(Overview, SignedInRemembersWhatTheLayoutHoldsAndForgetsWhatIsGone) {
  remember(R"([{"slug":"a","name":"A"},{"slug":"b","name":"B"}])");
  // The second project has no key and a number for its name; it stays in the list with both as
  // empty strings.
  sign_in(Json::array(
      {ws("a", "Alpha", Json::array({Json{{"key", "WEB"}, {"name", "Web"}}, Json{{"name", 5}}}))}));
  Json o = overview();
  EXPECT_EQ(o["signed_in"], true);
  EXPECT_EQ(o["account"], "Ada");
  EXPECT_EQ(o["key_since"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(o["workspaces"],
            Json::parse(R"([{"slug":"a","name":"Alpha","role":"Owner","state":"signed_in",)"
                        R"("projects":[{"key":"WEB","name":"Web"},{"key":"","name":""}]},)"
                        R"({"slug":"b","name":"B","role":"Owner","state":"gone","projects":[]}])"));
  // The call that reports b as gone also drops it from the memory, so the next overview no longer
  // shows it. Projects are not remembered.
  EXPECT_EQ(known(), R"([{"slug":"a","name":"Alpha"}])");

  // Once gone, then forgotten.
  Json again = overview();
  ASSERT_EQ(again["workspaces"].size(), 1u);
  EXPECT_EQ(again["workspaces"][0]["slug"], "a");

  // Signed out again: the memory shows, as it was.
  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url()});
  // With no key line the name still reads Alpha, from the memory, but the projects are empty
  // because the memory has none.
  Json out = overview();
  EXPECT_EQ(out["workspaces"],
            Json::parse(R"([{"slug":"a","name":"Alpha","role":"Owner","state":"signed_out",)"
                        R"("projects":[]}])"));
  EXPECT_EQ(known(), R"([{"slug":"a","name":"Alpha"}])");
}

// Layouts that are read without trouble but are not in the expected form, each against a memory
// that holds k.
TEST_F(Overview, LayoutOddities) {
  struct Case {
    const char* name;
    Json layout;
    std::vector<std::pair<std::string, std::string>> shown;  // slug, state
    std::string memory;
  };
  // In the first case the empty name becomes the slug, the second "a" is dropped as a repeat, and
  // the entries with a missing or empty slug are skipped. In the second an object counts as a
  // layout without workspaces, so k is gone and the memory ends as "[]".
  const Case cases[] = {
      {"empty name and a repeated slug",
       Json::array({ws("a", ""), ws("a", "Again"), Json{{"name", "no slug"}}, ws("", "E")}),
       {{"a", "signed_in"}, {"k", "gone"}},
       R"([{"slug":"a","name":"a"}])"},
      {"an object", Json{{"slug", "a"}}, {{"k", "gone"}}, "[]"},
  };
  for (const auto& c : cases) {
    // Local to the round, so the replies of one case are not there for the next.
    FakeCloud cloud;
    CloudEnv env(cloud, {"PELKO_LICENSE_KEY=k"});
    cloud.on("GET", "/v1/me", Reply::json(Json::object()));
    cloud.on("GET", "/v1/workspaces/layout", Reply::json(c.layout));
    // Needed in each round, because the overview of the round before rewrote the memory.
    remember(R"([{"slug":"k","name":"K"}])");
    Json o = overview();
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& w : o["workspaces"]) shown.emplace_back(w["slug"], w["state"]);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(known(), c.memory) << c.name;
    // The second case shows k first, so the name is checked just where a leads the list.
    if (!o["workspaces"].empty() && o["workspaces"][0]["slug"] == "a")
      EXPECT_EQ(o["workspaces"][0]["name"], "a") << c.name;
  }
}

// A layout that fails with 500 is not an empty one: the account stays signed in, no error is
// shown, and k is kept in the memory as signed_out instead of being forgotten as gone.
TEST_F(Overview, AFailingLayoutCountsAsNone) {
  remember(R"([{"slug":"k","name":"K"}])");
  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url(), "PELKO_LICENSE_KEY=k"});
  cloud_.on("GET", "/v1/me", Reply::json(Json::object()));
  cloud_.on("GET", "/v1/workspaces/layout", Reply::error(500, "oops", "Broken."));
  Json o = overview();
  EXPECT_EQ(o["signed_in"], true);
  EXPECT_EQ(o["error"], nullptr);
  EXPECT_EQ(o["workspaces"][0]["state"], "signed_out");
  EXPECT_EQ(known(), R"([{"slug":"k","name":"K"}])");
}

TEST_F(Overview, AMalformedMemoryIsAnEmptyOne) {
  // Text that is not JSON, an object where a list belongs, and a list whose entries are a number
  // and an object without a slug.
  for (const char* stored : {"not json", R"({"slug":"a"})", R"([5,{"name":"x"}])"}) {
    remember(stored);
    EXPECT_EQ(overview()["workspaces"], Json::array()) << stored;
    EXPECT_EQ(known(), stored) << "signed out, nothing is written";
  }
}

TEST_F(Overview, SpendAndAssignmentsPerLocalProject) {
  auto p1 = db::add_project(*db_, "one", (tmp_.path() / "one").string());
  auto p2 = db::add_project(*db_, "two", (tmp_.path() / "two").string());
  ASSERT_TRUE(p1 && p2);
  // Items belong to a thread and the thread to a project, so this row is what makes the spend
  // below count for the first project.
  exec(
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
      "updated_at) VALUES ('t1', '" +
      p1->id + "', 'T', 'claude', 'edit', '/x', 1, 1)");
  // The times lie around the starts used below, 1000 for the day and 500 for the month.
  exec(R"(INSERT INTO items (thread_id, kind, data, created_at) VALUES
       ('t1', 'result', '{"cost_usd":0.5}', 500),
       ('t1', 'result', '{"cost_usd":0.25}', 2000),
       ('t1', 'result', '{}', 2500),
       ('t1', 'assistant', '{"cost_usd":9}', 3000),
       ('t1', 'result', '{"cost_usd":1}', 100))");
  // The assignment holds just the two keys; the name "Web" expected below has to come from the
  // layout.
  ASSERT_TRUE(
      db::set_setting(*db_, "workspace.project." + p2->id, R"({"workspace":"a","project":"WEB"})"));
  sign_in(Json::array({ws("a", "A", Json::array({Json{{"key", "WEB"}, {"name", "Web"}}}))}));

  // Today counts 0.25 at 2000, and the result without a cost adds nothing. The month adds 0.5 at
  // exactly 500, so a start is included, which makes 0.75. The result at 100 is too early, and the
  // 9 is left out because its item is not a result. The project without threads is listed with
  // zeros.
  Json o = overview(1000, 500);
  EXPECT_EQ(o["spend"], Json::parse(R"([{"project_id":")" + p1->id +
                                    R"(","today_usd":0.25,"month_usd":0.75},{"project_id":")" +
                                    p2->id + R"(","today_usd":0.0,"month_usd":0.0}])"));
  ASSERT_EQ(o["assignments"].size(), 2u);
  // A project with no stored assignment is still listed, with nulls and chosen false.
  EXPECT_EQ(
      o["assignments"][0],
      Json::parse(R"({"project_id":")" + p1->id +
                  R"(","workspace":null,"project":null,"project_name":null,"chosen":false})"));
  EXPECT_EQ(
      o["assignments"][1],
      Json::parse(R"({"project_id":")" + p2->id +
                  R"(","workspace":"a","project":"WEB","project_name":"Web","chosen":true})"));
}

}  // namespace
}  // namespace pelko::app::commands
