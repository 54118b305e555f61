/*
 * Runs the project commands against a temporary database and a second temporary tree of real
 * folders and links. A test makes folders under root_, calls a command on the database, then
 * compares the returned JSON and counts the rows left behind. Rows that the commands do not create
 * themselves, such as threads and schedules, are written with plain SQL. Because root_ is
 * canonical, expected paths can be built from it and compared as strings.
 */
#include "db/project_commands.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/store.h"

namespace pelko::db::testing {
namespace {

namespace fs = std::filesystem;

class ProjectCommands : public StoreTest {
 protected:
  void SetUp() override {
    // The base opens the database first; without this call db_ would be empty and the helpers
    // below would dereference nothing.
    StoreTest::SetUp();
    // The system's temporary folder can itself lie behind a symlink. The commands answer resolved
    // paths, so an unresolved root would make the string comparisons fail.
    root_ = fs::canonical(folders_.path());
  }
  // Reads the first column of the first row, so the query must yield a row with an integer there.
  // A count(*) does so even on an empty table.
  std::int64_t count(const std::string& q) {
    auto c = db_->lock();
    auto s = (*c)->prepare(q);
    EXPECT_TRUE(*s->step());
    return *s->integer(0);
  }
  // Missing parents are made too, so "work/app" needs no earlier call, and a folder that already
  // exists is no error.
  fs::path make_dir(const std::string& name) {
    fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }
  // For paths that should succeed. A refusal is recorded as a test failure and an empty OJson
  // returned, so the test runs on; tests that expect a refusal call project_add directly.
  OJson add(const std::string& path) {
    auto r = project_add(*db_, path);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : OJson();
  }

  TempDir folders_;
  fs::path root_;
};

TEST_F(ProjectCommands, AddStoresCanonicalFolderAndName) {
  fs::path app = make_dir("work/app");
  OJson p = add(app.string());
  EXPECT_EQ(p["name"], "app");
  EXPECT_EQ(p["path"], app.string());
  EXPECT_EQ(p.size(), 4u) << "no namespace key without a namespace";
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison fixes the order of the keys as well as their
  // names.
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "created_at"}));

  // A trailing slash or a ".." resolves to the same canonical folder and project.
  make_dir("work/other");
  for (const std::string& alias : {app.string() + "/", (root_ / "work/other/../app").string(),
                                   (root_ / "work/./app/").string()}) {
    OJson again = add(alias);
    EXPECT_EQ(again["id"], p["id"]) << alias;
    EXPECT_EQ(again["path"], app.string()) << alias;
  }
  // Four adds, the plain path and three aliases, leave one row.
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
}

TEST_F(ProjectCommands, SymlinkResolvesAndFirstNameStays) {
  fs::path real = make_dir("real-folder");
  fs::create_directory_symlink(real, root_ / "alias");
  OJson via_link = add((root_ / "alias").string());
  // The name is the last part of the resolved folder, not of the link that was given.
  EXPECT_EQ(via_link["name"], "real-folder");
  EXPECT_EQ(via_link["path"], real.string());

  OJson direct = add(real.string());
  EXPECT_EQ(direct["id"], via_link["id"]);
  // An equal creation time shows that the second add answers the stored project instead of a new
  // one.
  EXPECT_EQ(direct["created_at"], via_link["created_at"]);

  // A second folder whose project was first added under another name keeps that name.
  fs::path b = make_dir("b");
  // Written by SQL so that the name differs from the folder's own, "b". Adding the link then
  // answers id "pb", which means the project is found by its resolved path and its name is not
  // refreshed.
  sql("INSERT INTO projects (id, name, path, created_at) VALUES ('pb', 'First name', '" +
      b.string() + "', 5)");
  fs::create_directory_symlink(b, root_ / "b-link");
  OJson linked = add((root_ / "b-link").string());
  EXPECT_EQ(linked["id"], "pb");
  EXPECT_EQ(linked["name"], "First name");
}

// The root has no last path component to take a name from, so the name is the path itself.
TEST_F(ProjectCommands, RootFolderKeepsGivenPathAsName) {
  OJson p = add("/");
  EXPECT_EQ(p["name"], "/");
  EXPECT_EQ(p["path"], "/");
}

TEST_F(ProjectCommands, NonUtf8FolderNameIsReplaced) {
  // The link has a UTF-8 name; the folder it points to does not.
  fs::path odd = root_ / std::string("caf\xe9-\xff");
  // The byte E9 opens a multi-byte UTF-8 sequence that "-" does not continue, and FF never occurs
  // in UTF-8. The file system must accept such raw bytes in names, as Linux ones do.
  fs::create_directory(odd);
  fs::create_directory_symlink(odd, root_ / "odd-link");
  OJson p = add((root_ / "odd-link").string());
  // Each bad byte becomes one U+FFFD, written EF BF BD in UTF-8, and the valid "-" between them
  // stays.
  EXPECT_EQ(p["name"], "caf\xEF\xBF\xBD-\xEF\xBF\xBD");
  EXPECT_EQ(p["path"], root_.string() + "/caf\xEF\xBF\xBD-\xEF\xBF\xBD");
}

TEST_F(ProjectCommands, AddRefusesWhatIsNoFolder) {
  fs::path file = root_ / "file.txt";
  { std::ofstream(file) << "x"; }
  // This link leads nowhere, while the next one resolves to something that exists but is a regular
  // file. Both must be refused just like a missing path.
  fs::create_directory_symlink(root_ / "gone", root_ / "dangling");
  fs::create_symlink(file, root_ / "file-link");
  // In the last path the length 11 covers the NUL and the ten characters of "/elsewhere". Cut at
  // the NUL it would name root_, an existing folder, so it is refused only if the whole string
  // counts.
  for (const std::string& path :
       {file.string(), (root_ / "missing").string(), (root_ / "dangling").string(),
        (root_ / "file-link").string(), std::string(), (file / "sub").string(),
        root_.string() + std::string("\0/elsewhere", 11)}) {
    auto r = project_add(*db_, path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "This folder does not exist.") << path;
  }
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
}

TEST_F(ProjectCommands, ListOrdersByNameIgnoringCase) {
  // With no projects the answer is an empty array, not null.
  EXPECT_EQ(*projects_list(*db_), OJson::array());
  for (const char* name : {"beta", "Alpha", "gamma"}) add(make_dir(name).string());
  OJson list = *projects_list(*db_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "Alpha");
  EXPECT_EQ(list[1]["name"], "beta");
  EXPECT_EQ(list[2]["name"], "gamma");
}

TEST_F(ProjectCommands, RemoveStopsRunsThenDeletesEverythingOfTheProject) {
  fs::path folder = make_dir("proj");
  std::string id = add(folder.string())["id"];
  std::string other = add(make_dir("other").string())["id"];
  // Threads t1 and t2 belong to the project to be removed and t3 to the other one. Their
  // updated_at values 3, 2 and 1 fix the expected list order. t2 is already done, yet it is
  // reported to the callback as well.
  sql("INSERT INTO threads (id, project_id, title, provider, access, cwd, status, created_at, "
      "updated_at) VALUES ('t1', '" +
      id +
      "', 'one', 'claude', 'edit', '/x', 'running', 1, 3), "
      "('t2', '" +
      id +
      "', 'two', 'codex', 'read', '/x', 'done', 1, 2), "
      "('t3', '" +
      other +
      "', 'three', 'codex', 'read', '/x', 'running', 1, 1);"
      "INSERT INTO items (thread_id, kind, data, created_at) VALUES ('t1', 'user', '{}', 1), "
      "('t3', 'user', '{}', 1);"
      "INSERT INTO archived (thread_id, at) VALUES ('t2', 1);"
      "INSERT INTO schedules (id, project_id, input, enabled, next_at) VALUES "
      "('s1', '" +
      id + "', '{}', 1, 5), ('s2', '" + other + "', '{}', 1, 5);");

  std::vector<std::string> stopped;
  // The callback gets a view, so the id is copied into a string that is still valid after the
  // call.
  auto r = project_remove(*db_, id, [&](std::string_view t) { stopped.emplace_back(t); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  // Every thread of the project, in list order (latest update first), and no other.
  EXPECT_EQ(stopped, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM threads"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM items"), 1);
  // The only archived row was that of t2, so nothing is left, while the other tables keep the one
  // row of the other project.
  EXPECT_EQ(count("SELECT count(*) FROM archived"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM schedules WHERE id = 's2'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM schedules"), 1);
  EXPECT_TRUE(fs::is_directory(folder)) << "folders on disk stay";
}

TEST_F(ProjectCommands, RemoveUnknownIdChangesNothing) {
  std::string id = add(make_dir("p").string())["id"];
  int calls = 0;
  // The last id is a true prefix of the stored one, which shows that ids are matched whole. An
  // unknown id is answered like a successful removal, with null.
  for (const std::string& unknown : {std::string("nope"), std::string(""), id.substr(0, 8)}) {
    auto r = project_remove(*db_, unknown, [&](std::string_view) { ++calls; });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
}

TEST_F(ProjectCommands, StoreFailuresAnswerTheirText) {
  std::string id = add(make_dir("p").string())["id"];
  // The projects table stays for now, so that the count below can show the project survived the
  // failed removal.
  sql("DROP TABLE archived; DROP TABLE items; DROP TABLE schedules; DROP TABLE threads;");
  int calls = 0;
  auto removed = project_remove(*db_, id, [&](std::string_view) { ++calls; });
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "no such table: threads");
  // The failure came before a thread was reported, so a failed removal stops no runs.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1) << "nothing removed";

  sql("DROP TABLE projects");
  auto listed = projects_list(*db_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "no such table: projects");
  // root_ is an existing folder, so the add gets past the folder check and the error comes from
  // the database.
  auto added = project_add(*db_, root_.string());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "no such table: projects");
}

}  // namespace
}  // namespace pelko::db::testing
