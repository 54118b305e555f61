/*
 * Fixes the exact JSON text of each record type, the column lists behind the SQL, and how stored
 * rows are read back. The first tests build records in memory and compare the serialized string,
 * so key order and number format count as much as the values. The later ones use a temporary
 * database, filling it with SQL or insert_thread and reading through the load and list functions.
 * One of them stores malformed JSON on purpose to show that a bad column does not make the row
 * unreadable.
 */
#include "db/records.h"

#include <limits>

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/store.h"

namespace pelko::db::testing {
namespace {

TEST(RecordsJson, Project) {
  Project p{"p-1", "Site", "/home/me/site", 1700000000000, std::nullopt};
  EXPECT_EQ(dump(serialize_project(p)),
            R"({"id":"p-1","name":"Site","path":"/home/me/site","created_at":1700000000000})");
  // Without a namespace the key is left out altogether, as above; with one it comes last.
  p.namespace_ = "acme";
  EXPECT_EQ(
      dump(serialize_project(p)),
      R"({"id":"p-1","name":"Site","path":"/home/me/site","created_at":1700000000000,"namespace":"acme"})");
}

// A thread with every field set.
Thread full_thread() {
  Thread t;
  t.id = "t-1";
  t.project_id = "p-1";
  t.title = "Fix \"login\"";
  t.provider = "claude";
  t.model = "opus";
  t.effort = "high";
  t.access = "edit";
  t.cwd = "/w";
  t.branch = "pelko/fix";
  t.session_id = "s";
  t.status = "done";
  t.unread = true;
  // One eighth is exact in binary, so it prints as 0.125 with no rounding digits.
  t.cost_usd = 0.125;
  t.tokens_in = 12;
  t.tokens_out = 34;
  // The keys are given as page, kind but expected as kind, page: nested JSON is written with
  // sorted keys, unlike the record's own.
  t.origin = Json::parse(R"({"page":"x","kind":"ux"})");
  t.persona_id = "a-1";
  t.created_at = 1;
  t.updated_at = 2;
  return t;
}

TEST(RecordsJson, Thread) {
  Thread t = full_thread();
  EXPECT_EQ(
      dump(serialize_thread(t)),
      R"({"id":"t-1","project_id":"p-1","title":"Fix \"login\"","provider":"claude","model":"opus",)"
      R"("effort":"high","access":"edit","cwd":"/w","branch":"pelko/fix","session_id":"s",)"
      R"("status":"done","unread":true,"cost_usd":0.125,"tokens_in":12,"tokens_out":34,)"
      R"("origin":{"kind":"ux","page":"x"},"persona_id":"a-1","created_at":1,"updated_at":2})");

  t.origin.reset();
  t.persona_id.reset();
  // JSON has no way to write NaN, so the cost is expected as null.
  t.cost_usd = std::numeric_limits<double>::quiet_NaN();
  t.unread = false;
  OJson j = serialize_thread(t);
  // All 19 keys remain. An empty origin or persona_id is written as null, unlike a project's
  // namespace, whose key disappears.
  EXPECT_EQ(j.size(), 19u);
  EXPECT_TRUE(j["origin"].is_null());
  EXPECT_TRUE(j["persona_id"].is_null());
  EXPECT_TRUE(j["cost_usd"].is_null());
  EXPECT_EQ(j["unread"], false);
  t.cost_usd = 0;
  // A zero cost still prints as a floating-point number, "0.0" and not "0".
  EXPECT_EQ(dump(serialize_thread(t)["cost_usd"]), "0.0");
}

TEST(RecordsJson, ThreadItem) {
  ThreadItem i{7, "t-1", "tool",
               Json::parse(R"({"status":"running","name":"Bash","input":{"z":1,"a":2}})"), 99};
  EXPECT_EQ(
      dump(serialize_thread_item(i)),
      R"({"id":7,"thread_id":"t-1","kind":"tool","data":{"input":{"a":2,"z":1},"name":"Bash","status":"running"},"created_at":99})");
  // Null data keeps its key, so an item has the same five keys whatever it holds.
  i.data = nullptr;
  EXPECT_EQ(dump(serialize_thread_item(i)),
            R"({"id":7,"thread_id":"t-1","kind":"tool","data":null,"created_at":99})");
}

TEST(RecordsJson, Persona) {
  // The inner braces fill a nested part of the record, and the two values after it are is_default
  // and created_at. Values are matched by position, so reordering members of the struct would
  // shift them. The JSON order is separate: description ends the inner part but is written after
  // created_at.
  Persona p{{"a-1",
             "Reviewer",
             "QA",
             "accent",
             "R",
             "codex",
             "gpt",
             "high",
             "read",
             "Be careful.",
             {"Review this", "Find bugs"},
             "Reviews code"},
            true,
            5};
  EXPECT_EQ(
      dump(serialize_persona(p)),
      R"({"id":"a-1","name":"Reviewer","role":"QA","color":"accent","avatar":"R","provider":"codex",)"
      R"("model":"gpt","effort":"high","access":"read","instructions":"Be careful.",)"
      R"("suggestions":["Review this","Find bugs"],"is_default":true,"created_at":5,"description":"Reviews code"})");
}

TEST(RecordsJson, Subagent) {
  // Here only created_at, 6, stands outside the inner braces, yet it is written between played_by
  // and cap_cents. The JSON order cannot be read off the struct.
  Subagent s{{"s-1",
              "a-1",
              "Tester",
              "QA",
              "Runs tests",
              "",
              "low",
              "edit",
              "Test it.",
              "teammate",
              150,
              2,
              {"pytest"},
              "green",
              "u-1",
              "Ann"},
             6};
  EXPECT_EQ(
      dump(serialize_subagent(s)),
      R"({"id":"s-1","persona_id":"a-1","name":"Tester","role":"QA","description":"Runs tests",)"
      R"("model":"","effort":"low","access":"edit","instructions":"Test it.","played_by":"teammate",)"
      R"("created_at":6,"cap_cents":150,"max_parallel":2,"skills":["pytest"],"color":"green",)"
      R"("teammate_id":"u-1","teammate_name":"Ann"})");
}

// The tables are read and written through these lists, in this order.
TEST(RecordsColumns, ListsAreTheFixedOnes) {
  // These orders differ from the JSON ones: effort follows model in a thread's JSON but is the
  // last column here, and persona_id also sits near the end. Changing one order does not change
  // the other.
  struct Case {
    const char* list;
    const char* want;
  } cases[] = {
      {THREAD_COLUMNS,
       "id, project_id, title, provider, model, access, cwd, branch, session_id, status, unread, "
       "cost_usd, tokens_in, tokens_out, origin, created_at, updated_at, persona_id, effort"},
      {PERSONA_COLUMNS,
       "id, name, role, color, avatar, provider, model, access, instructions, suggestions, "
       "is_default, created_at, description, effort"},
      {SUBAGENT_COLUMNS,
       "id, persona_id, name, role, description, model, access, instructions, created_at, "
       "played_by, cap_cents, max_parallel, skills, color, teammate_id, teammate_name, effort"},
      {PROJECT_COLUMNS, "id, name, path, created_at, namespace"},
      {ITEM_COLUMNS, "id, thread_id, kind, data, created_at"},
  };
  // Compares characters; a plain equality check on two const char pointers would compare
  // addresses.
  for (const auto& c : cases) EXPECT_STREQ(c.list, c.want);
}

TEST(RecordsJson, StringListsFallBackToEmpty) {
  EXPECT_EQ(string_list_or_empty(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  // One element of the wrong type empties the whole list: ["a",1] gives nothing, not just "a".
  // Valid JSON that is no array, such as an object or a lone string, is treated like text that
  // does not parse.
  for (const char* bad : {"[1,2]", "[\"a\",1]", "{}", "not json", "\"a\""})
    EXPECT_TRUE(string_list_or_empty(bad).empty()) << bad;
}

// Rows as the readers see them, including the lenient JSON columns.
TEST_F(StoreTest, RowReadersAreLenientAboutJsonColumns) {
  // Each row has a value its reader must cope with: unread is 2, origin and the item's data do not
  // parse, suggestions is an array of numbers and skills is an object.
  sql(R"sql(
INSERT INTO projects (id, name, path, created_at, namespace) VALUES ('p', 'P', '/p', 1, 'ns');
INSERT INTO threads (id, project_id, title, provider, access, cwd, unread, origin, created_at, updated_at)
  VALUES ('t', 'p', 'T', 'claude', 'edit', '/p', 2, 'not json', 1, 2);
INSERT INTO items (thread_id, kind, data, created_at) VALUES ('t', 'user', '{oops', 3);
INSERT INTO personas (id, name, provider, access, created_at, suggestions) VALUES ('a', 'A', 'claude', 'read', 1, '[1,2]');
INSERT INTO subagents (id, persona_id, name, description, access, created_at, skills) VALUES ('s', 'a', 'S', 'd', 'read', 1, '{"x":1}');
)sql");
  auto p = load_project(*db_, "p");
  EXPECT_EQ(p->namespace_, std::optional<std::string>("ns"));
  auto t = load_thread(*db_, "t");
  ASSERT_TRUE(t);
  // The stored 2 reads as true, so the flag is not limited to 0 and 1.
  EXPECT_TRUE(t->unread);
  EXPECT_FALSE(t->origin);
  // An unreadable origin becomes an empty optional and is then written as null, the same as an
  // origin that was never set.
  EXPECT_TRUE(serialize_thread(*t)["origin"].is_null());
  auto items = list_thread_items(*db_, "t");
  ASSERT_EQ(items->size(), 1u);
  // The item is still listed and only its data is lost.
  EXPECT_TRUE((*items)[0].data.is_null());
  EXPECT_TRUE((*list_personas(*db_))[0].suggestions.empty());
  EXPECT_TRUE((*list_subagents(*db_, "a"))[0].skills.empty());
}

// A thread stored with every column reads back the same, its JSON form byte for byte.
TEST_F(StoreTest, AThreadReadsBackAsItWasInserted) {
  // Both threads carry the project_id "p-1", so this row gives them a project to belong to.
  sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p-1', 'P', '/w', 1)");
  Thread t = full_thread();
  for (bool empty : {false, true}) {
    if (empty) {
      // The first thread is still in the table, so the second pass needs an id of its own. It
      // covers the two optional fields when empty, after the first pass covered them when set.
      t.id = "t-2";
      t.origin.reset();
      t.persona_id.reset();
    }
    ASSERT_TRUE(insert_thread(*db_, t));
    auto back = load_thread(*db_, t.id);
    ASSERT_TRUE(back) << back.error();
    // Comparing the serialized text covers all 19 fields at once, since each of them has a key.
    EXPECT_EQ(dump(serialize_thread(*back)), dump(serialize_thread(t)));
  }
}

}  // namespace
}  // namespace pelko::db::testing
