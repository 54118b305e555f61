// Project and schedule commands through the dispatcher, and that failed calls leave the database
// as it was.
#include <gtest/gtest.h>

#include <cstdio>

#include "app_fixture.h"
#include "platform/json.h"

namespace pelko::testing {
namespace {

// Sends project and schedule commands by name with their arguments as JSON text, then reads the
// answers back as JSON. One test follows a project and its schedule from creation to removal. The
// other stores one of each, runs a list of calls that must fail and compares a full SQL dump taken
// before them with one taken after. Both add the directory that SetUp creates under the fixture's
// root.
class StoreCommands : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    set_up_app();
    project_dir_ = root_ / "project-one";
    std::filesystem::create_directories(project_dir_);
  }

  // Runs the sqlite3 shell on the database file, so that program must be on the PATH. If it is
  // missing, popen still succeeds, because it starts a shell, and the result is empty text.
  std::string dump_database() {
    std::string cmd = "sqlite3 '" + (data_dir() / "pelko-desktop.db").string() + "' .dump";
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return "popen failed";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
  }

  // Uses EXPECT because ASSERT cannot return from a non-void function. Text that does not parse
  // gives a null Json.
  Json ok_json(const host::Answer& a) {
    EXPECT_TRUE(a.ok) << a.value;
    auto j = parse_json(a.value);
    EXPECT_TRUE(j) << a.value;
    return j ? *j : Json();
  }

  std::filesystem::path project_dir_;
};

TEST_F(StoreCommands, ProjectsAndSchedulesRoundTrip) {
  Json project = ok_json(call("project_add", Json{{"path", project_dir_.string()}}.dump()));
  std::string id = project["id"];
  EXPECT_EQ(project["name"], "project-one");
  EXPECT_EQ(ok_json(call("projects_list")).size(), 1u);

  Json input = {{"name", " Nightly "},  {"project_id", id}, {"prompt", "Check the build"},
                {"provider", "claude"}, {"access", "read"}, {"next_at", 32503680000000},
                {"repeat", "daily"}};
  host::Answer created = call("schedule_create", Json{{"input", input}}.dump());
  Json schedule = ok_json(created);
  EXPECT_EQ(schedule["name"], "Nightly");
  EXPECT_EQ(schedule["enabled"], true);
  // Keys in the record's declared order.
  EXPECT_TRUE(created.value.starts_with(R"({"id":)"));

  // The schedule is deleted before its project, so each list is seen to become empty through its
  // own command.
  std::string sid = schedule["id"];
  EXPECT_EQ(call("schedule_enable", Json{{"id", sid}, {"enabled", false}}.dump()).value, "null");
  EXPECT_EQ(ok_json(call("schedules_list"))[0]["enabled"], false);
  EXPECT_EQ(call("schedule_delete", Json{{"id", sid}}.dump()).value, "null");
  EXPECT_EQ(ok_json(call("schedules_list")).size(), 0u);

  EXPECT_EQ(call("project_remove", Json{{"id", id}}.dump()).value, "null");
  EXPECT_EQ(call("projects_list").value, "[]");
}

TEST_F(StoreCommands, FailedCallsChangeNothing) {
  Json project = ok_json(call("project_add", Json{{"path", project_dir_.string()}}.dump()));
  std::string id = project["id"];
  Json good = {{"name", "n"},         {"project_id", id}, {"prompt", "p"},
               {"provider", "codex"}, {"access", "edit"}, {"next_at", 32503680000000},
               {"repeat", "once"}};
  ok_json(call("schedule_create", Json{{"input", good}}.dump()));
  const std::string before = dump_database();
  // Two empty dumps, or two "popen failed" texts, would also compare equal; this stops the test
  // before that could pass.
  ASSERT_NE(before.find("CREATE TABLE"), std::string::npos);

  // Copies the accepted input and replaces one key, so the replaced value is what the call must
  // refuse.
  auto with = [&](const char* key, Json value) {
    Json in = good;
    in[key] = std::move(value);
    return Json{{"input", in}}.dump();
  };
  // Written as text because a Json object holds a key once, so the second "name" would be lost.
  std::string dup_input =
      R"({"input":{"name":"a","name":"b","project_id":")" + id +
      R"(","prompt":"p","provider":"codex","access":"edit","next_at":32503680000000,"repeat":"once"}})";
  const std::vector<std::pair<std::string, std::string>> failing = {
      {"project_add", Json{{"path", (root_ / "missing").string()}}.dump()},
      {"project_add", R"({"path":7})"},
      {"project_add", "{}"},
      {"project_remove", R"({"id":null})"},
      {"schedule_create", dup_input},
      {"schedule_create", with("next_at", 1000)},
      {"schedule_create", with("repeat", "monthly")},
      {"schedule_create", with("provider", "other")},
      {"schedule_create", with("project_id", "no-such-project")},
      {"schedule_create", with("next_at", 3.5)},
      {"schedule_create", R"({"input":[1]})"},
      {"schedule_enable", R"({"id":"x"})"},
      {"schedule_enable", R"({"enabled":true,"id":5})"},
      {"schedule_delete", "[]"},
  };
  for (const auto& [command, args] : failing) {
    host::Answer a = call(command, args);
    EXPECT_FALSE(a.ok) << command << " " << args << " -> " << a.value;
  }
  EXPECT_EQ(dump_database(), before);
}

}  // namespace
}  // namespace pelko::testing
