/*
 * Runs the store functions against a SQLite file and checks both what they return and the rows
 * they leave. Each test starts from three projects and two threads inserted as plain SQL, and
 * count looks at the tables without going through the function under test. Results hold a value or
 * an error text, so one star unwraps the result and a further one an optional inside it. The plain
 * forms lock the database for each call, while the batch forms work on a Transaction that keeps
 * the lock until it commits or ends.
 */
#include "db/store.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "platform/clock.h"
#include "support/wait.h"

namespace pelko::db::testing {
namespace {

class Store : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The times are tiny on purpose: an update that stamps the current clock always ends above
    // 200. The project names are inserted out of alphabetical order so that sorting shows.
    sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'beta', '/b', 1), "
        "('p2', 'Alpha', '/a', 2), ('p3', 'gamma', '/g', 3);"
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
        "updated_at) "
        "VALUES ('t1', 'p1', 'one', 'claude', 'edit', '/b', 10, 100), "
        "('t2', 'p2', 'two', 'codex', 'read', '/a', 20, 200);");
  }
  // Returns the first column of the first row, so it also reads single values such as an archive
  // time. It takes the lock itself and must not be called while a test holds it.
  std::int64_t count(const std::string& q) {
    auto c = db_->lock();
    auto s = (*c)->prepare(q);
    EXPECT_TRUE(*s->step());
    return *s->integer(0);
  }
};

TEST_F(Store, Settings) {
  // A missing key is a success without a value, not an error.
  EXPECT_EQ(*get_setting(*db_, "never"), std::nullopt);
  ASSERT_TRUE(set_setting(*db_, "k", "one"));
  ASSERT_TRUE(set_setting(*db_, "k", "two"));
  EXPECT_EQ(*get_setting(*db_, "k"), std::optional<std::string>("two"));
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'k'"), 1);

  // The call takes no key. With only "k" stored it removes 0 rows, and 1 once launched_work_active
  // exists, so other settings are left alone.
  EXPECT_EQ(*delete_setting(*db_), 0);
  ASSERT_TRUE(set_setting(*db_, "launched_work_active", "[]"));
  EXPECT_EQ(*delete_setting(*db_), 1);
  EXPECT_EQ(*get_setting(*db_, "launched_work_active"), std::nullopt);

  ASSERT_TRUE(save_project_workspace_link(*db_, "p1", "ws", "cp"));
  // The key is built from the project id, and the whole JSON text is compared, key order included.
  EXPECT_EQ(*get_setting(*db_, "workspace.project.p1"),
            std::optional<std::string>(R"({"workspace":"ws","project":"cp"})"));
}

TEST_F(Store, MutedProjects) {
  // A project is muted only if the value is an array made up of strings that holds its exact id.
  // One number in the list voids all of it, and "P1" does not match p1. Whatever cannot be read
  // this way leaves notifications on.
  struct Case {
    const char* value;  // nullptr: key absent
    bool on;
  } cases[] = {
      {nullptr, true},
      {"not json", true},
      {"{\"p1\":1}", true},
      {"[\"p1\"]", false},
      {"[\"p2\",\"p1\"]", false},
      {"[\"P1\"]", true},
      {"[\"p1\", 3]", true},
      {"[]", true},
  };
  for (const auto& c : cases) {
    // Clears the value of the previous case, so that the absent key really is absent.
    sql("DELETE FROM settings");
    if (c.value) ASSERT_TRUE(set_setting(*db_, "notify.muted", c.value));
    EXPECT_EQ(project_muted(*db_, "p1"), !c.on) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(Store, AccessLevels) {
  // Names match exactly: other casing and empty text are refused with one fixed message that does
  // not repeat the value.
  for (const char* ok : {"read", "edit", "full"}) EXPECT_TRUE(parse_access_level(ok)) << ok;
  for (const char* bad : {"Read", "EDIT", "Full", "write", ""}) {
    auto r = parse_access_level(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown access level.");
  }
}

TEST_F(Store, ThreadReadsAndUpdates) {
  auto missing = load_thread(*db_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This thread no longer exists.");

  auto list = list_threads(*db_);
  ASSERT_EQ(list->size(), 2u);
  // Newest updated_at first, 200 before 100.
  EXPECT_EQ((*list)[0].id, "t2");

  // A column update also stamps updated_at, which lifts t1 from 100 past t2 and to the top of the
  // list.
  ASSERT_TRUE(update_thread_column(*db_, "t1", ThreadColumn::title, "renamed"));
  auto t1 = load_thread(*db_, "t1");
  EXPECT_EQ(t1->title, "renamed");
  EXPECT_GT(t1->updated_at, 200);
  EXPECT_EQ((*list_threads(*db_))[0].id, "t1");

  // Unread does not move a thread in the list.
  ASSERT_TRUE(set_thread_unread(*db_, "t2", true));
  EXPECT_TRUE(load_thread(*db_, "t2")->unread);
  EXPECT_EQ(load_thread(*db_, "t2")->updated_at, 200);

  ASSERT_TRUE(update_thread_model(*db_, "t2", "gpt", "full", std::string("high")));
  // Without an effort the stored one stays: model and access change, "high" remains.
  ASSERT_TRUE(update_thread_model(*db_, "t2", "gpt-2", "edit", std::nullopt));
  auto t2 = load_thread(*db_, "t2");
  EXPECT_EQ(t2->model, "gpt-2");
  EXPECT_EQ(t2->access, "edit");
  EXPECT_EQ(t2->effort, "high");
  EXPECT_GT(t2->updated_at, 200);

  // Stored as a JSON value and not as the given text, so the keys come back sorted, a before z.
  ASSERT_TRUE(set_thread_origin(*db_, "t2", Json::parse(R"({"z":1,"a":[true]})")));
  EXPECT_EQ(dump(*load_thread(*db_, "t2")->origin), R"({"a":[true],"z":1})");

  // Updates of a thread that does not exist succeed and change nothing.
  EXPECT_TRUE(update_thread_column(*db_, "ghost", ThreadColumn::status, "done"));
  EXPECT_TRUE(update_thread_model(*db_, "ghost", "m", "read", std::nullopt));
  EXPECT_EQ(count("SELECT count(*) FROM threads"), 2);

  // The result is the number of thread rows deleted. t1 then gets an item and an archive mark, so
  // the cascade has something to remove in both tables.
  EXPECT_EQ(*delete_thread_row(*db_, "ghost"), 0);
  ASSERT_TRUE(insert_item(*db_, "t1", "user", Json::object()));
  ASSERT_TRUE(set_thread_archived(*db_, true, "t1"));
  EXPECT_EQ(*delete_thread_row(*db_, "t1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM items"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM archived"), 0);
}

// An item written deeper than the readers' bound (a bounded value wrapped once more) or stored by
// other means reads back as its text; text that is not JSON reads as null. The thread stays whole.
TEST_F(Store, ItemsNestedTooDeepReadBackAsTheirText) {
  // The empty array is one level and each pass adds another, so wrapped ends exactly at the bound
  // and the object around it goes one over. With a bound of 3 the loop runs twice: three arrays,
  // and four levels in all.
  Json wrapped = Json::array();
  for (std::size_t i = 1; i < kMaxJsonDepth; ++i) wrapped = Json::array({wrapped});
  // Writing does not apply the bound, so this succeeds and the depth shows only when the item is
  // read.
  auto written = insert_item(*db_, "t1", "tool", Json{{"input", wrapped}});
  ASSERT_TRUE(written) << written.error();
  const std::string written_text = dump(Json{{"input", wrapped}});

  // The first text is valid JSON but far too deep. The second is never closed, yet it passes the
  // bound long before its end, so it too comes back as text and not as null.
  const std::string far = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string unclosed = std::string(100'000, '[');
  sql("INSERT INTO items (thread_id, kind, data, created_at) VALUES "
      "('t1', 'tool', '" +
      far + "', 1), ('t1', 'tool', '" + unclosed +
      "', 2), "
      "('t1', 'user', 'not json', 3), ('t1', 'user', '{\"text\":\"hi\"}', 4);");

  auto items = list_thread_items(*db_, "t1");
  ASSERT_TRUE(items) << items.error();
  // The item written first has the current time and the others have 1 to 4, yet it stays at index
  // 0: items come in order of id, not of created_at.
  ASSERT_EQ(items->size(), 5u);
  // Compared as booleans: a failure would print the whole text.
  EXPECT_TRUE((*items)[0].data == written_text);
  // Equal only if data is a JSON string with this very text.
  EXPECT_TRUE((*items)[1].data == far);
  EXPECT_TRUE((*items)[2].data == unclosed);
  EXPECT_TRUE((*items)[3].data.is_null());
  EXPECT_EQ((*items)[4].data["text"], "hi");
}

TEST_F(Store, Items) {
  std::int64_t before = now_millis();
  auto a = insert_item(*db_, "t1", "user", Json::parse(R"({"text":"hi","b":1})"));
  ASSERT_TRUE(a) << a.error();
  auto b = insert_item(*db_, "t1", "browser", Json::parse(R"({"url":"x"})"));
  auto c = insert_item(*db_, "t1", "browser", Json::parse(R"({"url":"y"})"));
  auto d =
      insert_item(*db_, "t2", "approval", Json::parse(R"({"request_id":"r9","status":"pending"})"));
  ASSERT_TRUE(b && c && d);
  EXPECT_GE(a->created_at, before);
  EXPECT_LT(a->id, b->id);
  // Ids grow across threads, not within each one: d belongs to t2 and still comes after c.
  EXPECT_LT(c->id, d->id);
  EXPECT_EQ(a->data["text"], "hi");

  auto items = list_thread_items(*db_, "t1");
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].id, a->id);
  EXPECT_EQ((*items)[2].id, c->id);

  // Of two browser items the later one wins. A thread with none gives an empty optional, unlike
  // the approval lookup below, where no match is an error.
  EXPECT_EQ((*latest_browser_item(*db_, "t1"))->id, c->id);
  EXPECT_EQ(*latest_browser_item(*db_, "t2"), std::nullopt);

  // Found by the request_id inside the JSON data, with no thread given.
  EXPECT_EQ(find_approval_item(*db_, "r9")->id, d->id);
  auto none = find_approval_item(*db_, "r0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Query returned no rows");

  // The new data replaces the old as a whole, so "b" is gone, while kind and created_at stay.
  auto updated = update_item_data(*db_, a->id, Json::parse(R"({"text":"edited"})"));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->kind, "user");
  EXPECT_EQ(updated->created_at, a->created_at);
  EXPECT_EQ(dump(updated->data), R"({"text":"edited"})");
  // An unknown item id is an error here, although updates of an unknown thread succeed.
  auto ghost = update_item_data(*db_, 9999, Json::object());
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error(), "Query returned no rows");
  // Three items in t1 and one in t2; the updates added none.
  EXPECT_EQ(count("SELECT count(*) FROM items"), 4);

  // An item of a thread that does not exist fails with SQLite's message.
  auto orphan = insert_item(*db_, "ghost", "user", Json::object());
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

// The batch forms write nothing another connection can see until the commit, and nothing at all
// when the transaction goes without one.
TEST_F(Store, BatchFormsLandTogetherOnCommitOnly) {
  // A connection sees its own uncommitted writes, so whether they are visible to others can only
  // be checked from a second one.
  auto other = Connection::open((dir_.path() / kDatabaseFile).string(), 1000);
  ASSERT_TRUE(other) << other.error();
  auto seen = [&](const std::string& q) {
    // The statement ends with each call and its read with it, so the next call sees the latest
    // commit. In WAL mode such a read does not wait for the open write transaction.
    auto s = other->prepare(q);
    EXPECT_TRUE(s && *s->step()) << q;
    return *s->text(0);
  };
  // Folds the item count and the thread's fields into one text, so a single comparison covers
  // every write below.
  const std::string state =
      "SELECT (SELECT count(*) FROM items) || ' ' || status || ' ' || unread || ' ' || cost_usd || "
      "' ' || tokens_in || ' ' || tokens_out || ' ' || session_id FROM threads WHERE id = 't1'";
  const std::string before = seen(state);
  auto write = [&](Transaction& tx) {
    auto item = insert_item(tx, "t1", "result", Json{{"status", "done"}});
    ASSERT_TRUE(item) << item.error();
    ASSERT_TRUE(update_item_data(tx, item->id, Json{{"status", "stopped"}}));
    ASSERT_TRUE(update_thread_column(tx, "t1", ThreadColumn::status, "done"));
    ASSERT_TRUE(update_thread_column(tx, "t1", ThreadColumn::session_id, "s-1"));
    ASSERT_TRUE(set_thread_unread(tx, "t1", true));
    ASSERT_TRUE(add_thread_usage(tx, "t1", 0.25, 3, 4));
    // Usage is added to what is stored: 0.25 + 0.5 = 0.75, 3 + 10 = 13 and 4 + 20 = 24.
    ASSERT_TRUE(add_thread_usage(tx, "t1", 0.5, 10, 20));
    // A failed lookup does not end the transaction: the second round has the same failure and
    // still commits.
    auto gone = update_item_data(tx, 9999, Json::object());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Query returned no rows");
  };
  {
    // Leaving this scope without a commit rolls the writes back and frees the lock for the next
    // begin.
    auto tx = Transaction::begin(*db_);
    ASSERT_TRUE(tx) << tx.error();
    write(*tx);
    EXPECT_EQ(seen(state), before);
  }
  EXPECT_EQ(seen(state), before);

  auto tx = Transaction::begin(*db_);
  ASSERT_TRUE(tx) << tx.error();
  write(*tx);
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(seen(state), "1 done 1 0.75 13 24 s-1");
  EXPECT_EQ(seen("SELECT data FROM items"), R"({"status":"stopped"})");
  // The commit let go of the lock.
  EXPECT_TRUE(load_thread(*db_, "t1"));
}

TEST_F(Store, Projects) {
  auto list = list_projects(*db_);
  ASSERT_EQ(list->size(), 3u);
  // beta was inserted before Alpha, so the list goes by name and not by insertion.
  EXPECT_EQ((*list)[0].name, "Alpha");
  EXPECT_EQ((*list)[1].name, "beta");

  auto added = add_project(*db_, "first", "/new");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->id.size(), 36u);
  // A UUID has 36 characters. Its version digit follows 8 + 1 + 4 + 1 = 14 others, so it sits at
  // index 14 and is 4 for a random one.
  EXPECT_EQ(added->id[14], '4');
  // A known path returns the stored project unchanged, and the new name is dropped.
  auto again = add_project(*db_, "second", "/new");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, added->id);
  EXPECT_EQ(again->name, "first");
  EXPECT_EQ(again->created_at, added->created_at);

  auto missing = load_project(*db_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This project no longer exists.");
}

TEST_F(Store, AddProjectRacingForOnePathGivesOneProject) {
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed around the vectors.
  std::vector<std::string> ids(16);
  std::vector<std::string> errors(16);
  {
    // The jthreads join when this scope ends, before the results are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&, i] {
        auto p = add_project(*db_, "n" + std::to_string(i), "/raced");
        if (p)
          ids[i] = p->id;
        else
          errors[i] = p.error();
      });
    }
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(ids[i], ids[0]);
  }
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE path = '/raced'"), 1);
}

TEST_F(Store, ArchiveMarks) {
  ASSERT_TRUE(set_thread_archived(*db_, true, "t1"));
  std::int64_t first = count("SELECT at FROM archived WHERE thread_id = 't1'");
  // Marked again once the clock has moved on.
  ASSERT_TRUE(pelko::testing::wait_for(
      std::chrono::seconds(1), [&] { return now_millis() > first; }, std::chrono::milliseconds(1)));
  ASSERT_TRUE(set_thread_archived(*db_, true, "t1"));
  EXPECT_EQ(count("SELECT count(*) FROM archived"), 1);
  // Marking again moves the time of the one row forward instead of adding a second.
  EXPECT_GT(count("SELECT at FROM archived WHERE thread_id = 't1'"), first);
  ASSERT_TRUE(set_thread_archived(*db_, false, "t1"));
  // Clearing a mark that was never set succeeds.
  ASSERT_TRUE(set_thread_archived(*db_, false, "t2"));
  EXPECT_EQ(count("SELECT count(*) FROM archived"), 0);
}

TEST_F(Store, SpendByProjectSince) {
  sql("INSERT INTO items (thread_id, kind, data, created_at) VALUES "
      "('t1', 'result', '{\"cost_usd\":0.5}', 1000), ('t1', 'result', '{\"cost_usd\":0.25}', "
      "2000), "
      "('t1', 'result', '{}', 3000), ('t1', 'assistant', '{\"cost_usd\":9}', 3000), "
      "('t2', 'result', '{\"cost_usd\":7}', 10);");
  // From 1500 on, only the 0.25 at 2000 counts for p1: the result without a cost adds nothing and
  // the assistant item is not a result. p2 spent before that time and is left out instead of
  // listed with 0. From 0 on, both appear.
  auto spend = spend_by_project_since(*db_, 1500);
  ASSERT_TRUE(spend);
  ASSERT_EQ(spend->size(), 1u);
  EXPECT_EQ((*spend)[0].first, "p1");
  EXPECT_DOUBLE_EQ((*spend)[0].second, 0.25);
  auto all = spend_by_project_since(*db_, 0);
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(Store, PersonasAndSubagentsInOrder) {
  sql("INSERT INTO personas (id, name, provider, access, created_at, is_default) VALUES "
      "('a', 'zed', 'claude', 'read', 1, 0), ('b', 'Bob', 'claude', 'read', 2, 0), "
      "('c', 'yan', 'codex', 'edit', 3, 1);"
      "INSERT INTO subagents (id, persona_id, name, description, access, created_at) VALUES "
      "('s2', 'a', 'late', 'd', 'read', 20), ('s1', 'a', 'early', 'd', 'read', 10);");
  auto personas = list_personas(*db_);
  ASSERT_EQ(personas->size(), 3u);
  // The default persona leads although it was created last. The others follow by name, Bob before
  // zed, not by creation.
  EXPECT_EQ((*personas)[0].id, "c");
  EXPECT_EQ((*personas)[1].id, "b");
  EXPECT_EQ((*personas)[2].id, "a");
  auto subs = list_subagents(*db_, "a");
  ASSERT_EQ(subs->size(), 2u);
  EXPECT_EQ((*subs)[0].id, "s1");
}

TEST_F(Store, UnreadableRowFailsTheWholeList) {
  // SQLite keeps text that is not a number as text even in an INTEGER column, so the insert works
  // and the typed read fails. That one row then fails the list for t1 and t2 as well.
  sql("INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, updated_at) "
      "VALUES ('bad', 'p1', 'x', 'claude', 'edit', '/b', 'not a number', 50)");
  auto list = list_threads(*db_);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find("Invalid column type"), std::string::npos) << list.error();
  EXPECT_EQ(load_thread(*db_, "bad").error(), "This thread no longer exists.");
}

TEST_F(Store, PoisonedLockFailsEveryOperation) {
  try {
    // The guard is released while the exception unwinds, and that marks the database as poisoned.
    // The mark stays, so every call below meets it.
    auto guard = db_->lock();
    throw std::runtime_error("a task failed while holding the database");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(list_threads(*db_).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(get_setting(*db_, "k").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(add_project(*db_, "n", "/x").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(Transaction::begin(*db_).error(), "poisoned lock: another task failed inside");
  // These two give their "no longer exists" text for any failure, so the lock error does not show
  // through.
  EXPECT_EQ(load_thread(*db_, "t1").error(), "This thread no longer exists.");
  EXPECT_EQ(load_project(*db_, "p1").error(), "This project no longer exists.");
  // The result has no room for an error: a failed read counts as not muted.
  EXPECT_FALSE(project_muted(*db_, "p1"));
}

}  // namespace
}  // namespace pelko::db::testing
