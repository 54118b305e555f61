// Thread search against the plain statements it replaces: over a corpus with wildcards, escapes,
// accents, Greek, CJK, emoji, mixed case, tied update times and more than 2000 matching items,
// every way of reading the items gives what one LIKE over every item, sorted, gives. Then the
// same after items are edited, re-kinded and deleted, and after an older file gets its index.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "db/db_fixture.h"
#include "db/item_grams.h"
#include "db/store.h"
#include "platform/text.h"
#include "threads/search.h"

namespace {

using namespace pelko;

// The search as two plain statements and the thread list: the reference answer.
std::string plain_item_text(const std::string& data) {
  auto value = parse_json(data);
  if (!value || !value->is_object()) return {};
  auto it = value->find("text");
  if (it == value->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::expected<std::vector<threads::SearchHit>, std::string> plain_search(db::Database& db,
                                                                         std::string_view query) {
  std::string_view trimmed = text::trim(query);
  if (text::char_count(trimmed) < threads::kMinQueryChars) return std::vector<threads::SearchHit>{};
  const std::string pattern = threads::like_pattern(trimmed);

  std::vector<std::string> title_hits;
  std::vector<std::pair<std::string, std::string>> item_rows;
  {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto titles = (*conn)->prepare(
        "SELECT id FROM threads WHERE title LIKE ?1 ESCAPE '\\' ORDER BY updated_at DESC");
    if (!titles) return std::unexpected(titles.error());
    titles->bind(1, pattern);
    auto ids = db::collect_rows(*titles, db::next_string_row);
    if (!ids) return std::unexpected(ids.error());
    title_hits = std::move(*ids);

    auto items = (*conn)->prepare(
        "SELECT i.thread_id, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE "
        "i.kind IN ('user', 'assistant') AND i.data LIKE ?1 ESCAPE '\\' ORDER BY t.updated_at "
        "DESC, i.id DESC LIMIT 2000");
    if (!items) return std::unexpected(items.error());
    items->bind(1, pattern);
    auto rows = db::collect_rows(*items, db::next_string_pair_row);
    if (!rows) return std::unexpected(rows.error());
    item_rows = std::move(*rows);
  }

  std::vector<threads::SearchHit> hits;
  std::unordered_set<std::string> listed;
  for (const auto& [thread_id, data] : item_rows) {
    if (listed.contains(thread_id)) continue;
    auto excerpt = threads::search_excerpt(plain_item_text(data), trimmed);
    if (!excerpt) continue;
    listed.insert(thread_id);
    hits.push_back({thread_id, std::move(*excerpt)});
  }
  for (auto& id : title_hits) {
    if (!listed.insert(id).second) continue;
    hits.push_back({std::move(id), ""});
  }

  auto all = db::list_threads(db);
  if (!all) return std::unexpected(all.error());
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < all->size(); ++i) position.emplace((*all)[i].id, i);
  auto rank = [&](const threads::SearchHit& h) {
    auto it = position.find(h.thread_id);
    return it == position.end() ? all->size() : it->second;
  };
  std::stable_sort(
      hits.begin(), hits.end(),
      [&](const threads::SearchHit& a, const threads::SearchHit& b) { return rank(a) < rank(b); });
  if (hits.size() > threads::kMaxResults) hits.resize(threads::kMaxResults);
  return hits;
}

// Pieces of message text; the corpus strings them together at random.
const char* const kWords[] = {
    "Login",
    "login",
    "LOGIN form",
    "100%",
    "50% off",
    "a_b",
    "snake_case",
    "C:\\temp",
    "\\%_",
    "back\\slash",
    "école",
    "École",
    "ÉCOLE",
    "ΟΔΟΣ",
    "οδός",
    "Οδός",
    "日本語テキスト",
    "本語",
    "😀 emoji",
    "🎉🎉",
    "Straße",
    "STRASSE",
    "İstanbul",
    "istanbul",
    "naïve",
    "NAÏVE",
    "ﬁle",
    "file",
    "\u212Aelvin",
    "kelvin",
    "coverage",
    "Coverage",
    "\"quoted\"",
    "tab\tsep",
    "line\nbreak",
    "text",
    "status",
    "ǅungla",
    "ǆungla",
    "x",
    "the",
    "über",
};

const char* const kTitleWords[] = {"Fix",    "login", "100%",     "a_b",      "École", "ΟΔΟΣ",
                                   "日本語", "😀",     "C:\\temp", "Coverage", "text",  "the"};

// Each takes another way of reading the items.
const threads::SearchTuning kTunings[] = {
    {},
    {.few_candidates = 0, .walk_budget = 0},  // threads in order only
    {.few_candidates = 0, .walk_budget = 1},  // gives up at once, then the index
    {.few_candidates = 0, .walk_budget = 1, .many_candidates = 0},     // then the plain statement
    {.few_candidates = 1'000'000, .first_walk = 0, .walk_budget = 0},  // the index only
    {.few_candidates = 50, .walk_budget = 300, .many_candidates = 500},
    {.few_candidates = 0, .walk_budget = 0, .thread_page = 1},  // threads a page each
    {.few_candidates = 0, .walk_budget = 0, .thread_page = 3},  // pages that split ties
    // A short reading in order first, then the index's candidates counted: few, so the index;
    // many, so on in order to the end, or to the budget and then the plain statement.
    {.few_candidates = 1'000'000, .surely_few = 0, .first_walk = 1, .walk_budget = 0},
    {.few_candidates = 1, .surely_few = 0, .first_walk = 1, .walk_budget = 0},
    {.few_candidates = 1,
     .surely_few = 0,
     .first_walk = 1,
     .walk_budget = 300,
     .many_candidates = 0,
     .thread_page = 3},
    // Threads updated since a time first (ties at it among them), the older ones when reached.
    {.few_candidates = 0, .walk_budget = 0, .threads_since = 60},
    {.few_candidates = 0, .walk_budget = 0, .thread_page = 3, .threads_since = 1000},
    {.threads_since = std::numeric_limits<std::int64_t>::max()},
};

std::string thread_ids(const std::vector<threads::SearchHit>& hits) {
  std::string out;
  for (const auto& h : hits) out += h.thread_id + (h.snippet.empty() ? "- " : " ");
  return out;
}

class SearchEqualityTest : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);");
    build_corpus();
  }

  // 300 threads, many sharing an update time (the top ones too), and 6000 items of every kind.
  void build_corpus() {
    std::mt19937 rng(20261219);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto c = db_->lock();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->exec("BEGIN"));
    for (int i = 0; i < 300; ++i) {
      std::string title = fmt::format("Thread {}", i);
      if (pick(3) == 0) title += std::string(" ") + kTitleWords[pick(std::size(kTitleWords))];
      // The newest 40 share one time, and pairs and triples share others.
      const std::int64_t updated = i < 40 ? 1000 : 1 + pick(120);
      auto s = (*c)->prepare(
          "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
          "updated_at) VALUES (?1, 'p', ?2, 'claude', 'edit', '/p', 1, ?3)");
      ASSERT_TRUE(s);
      // Ids out of insertion order, so the table's order is not the ids' order.
      s->bind(1, fmt::format("t{:03}", (i * 7919) % 300)).bind(2, title).bind(3, updated);
      ASSERT_TRUE(s->run());
    }
    const char* const kinds[] = {"user", "assistant", "assistant", "tool", "notice"};
    for (int i = 0; i < 6000; ++i) {
      std::string text;
      const std::size_t words = 1 + pick(12);
      for (std::size_t w = 0; w < words; ++w) {
        if (w) text += pick(8) == 0 ? "  " : " ";
        text += kWords[pick(std::size(kWords))];
      }
      // Half the items hold the common word, so it is in far more than 2000 of them.
      if (pick(2) == 0) text += " coverage report";
      if (pick(10) == 0) text = std::string(pick(120), 'y') + text + std::string(pick(120), 'z');
      std::string data;
      switch (pick(20)) {
        case 0:  // Stored by a writer that escapes every non-ASCII character.
          data = Json{{"text", text}}.dump(-1, ' ', true);
          break;
        case 1:  // No text: only its other fields can match.
          data = Json{{"status", text}}.dump();
          break;
        case 2:
          data = Json::array({text}).dump();
          break;
        default:
          data = Json{{"text", text}, {"status", "done"}}.dump();
      }
      auto s = (*c)->prepare(
          "INSERT INTO items (thread_id, kind, data, created_at) VALUES (?1, ?2, ?3, 1)");
      ASSERT_TRUE(s);
      s->bind(1, fmt::format("t{:03}", pick(300)))
          .bind(2, kinds[pick(std::size(kinds))])
          .bind(3, data);
      ASSERT_TRUE(s->run());
    }
    ASSERT_TRUE((*c)->exec("COMMIT"));
  }

  // Every query of the table, under tunings that take each way of reading the items.
  void expect_same_answers() {
    const std::string nul_query("co\0ve", 5);
    const std::string queries[] = {
        "login",
        "LOGIN",
        "Login form",
        "  Login  ",
        "100%",
        "0%",
        "%%",
        "%",
        "50% o",
        "_",
        "a_b",
        "_b",
        "e_c",
        "\\",
        "\\\\",
        "C:\\temp",
        "\\%_",
        "%_",
        "back\\",
        "école",
        "ÉCOLE",
        "École",
        "cole",
        "COLE",
        "ΟΔΟΣ",
        "οδοσ",
        "οδός",
        "ΟΔΌΣ",
        "日本",
        "日本語",
        "本語テ",
        "テキスト",
        "😀",
        "😀 e",
        "🎉🎉",
        "straße",
        "STRASSE",
        "strasse",
        "istanbul",
        "İstanbul",
        "İST",
        "naïve",
        "NAÏVE",
        "ﬁle",
        "fi",
        "file",
        "\u212Aelvin",
        "kelvin",
        "KELVIN",
        "coverage",
        "COVERAGE REPORT",
        "e r",
        "text",
        "\"text\"",
        "TEXT\":",
        "status",
        "done",
        "\"quoted",
        "quoted\"",
        "tab\tsep",
        "\\t",
        "\\n",
        "line\nbreak",
        "\\u00e9",
        "u00e9",
        "ǅungla",
        "ǆungla",
        "DŽUNGLA",
        "x",
        "xx",
        "ab",
        "Th",
        "Thread",
        "thread 1",
        "fix",
        "yyyyyyyyyy",
        "zzz",
        "nowhere at all",
        nul_query,
        "\u00a0\u00a0",
        "ü",
        std::string(300, 'y'),
        // Two characters: common, rare, nowhere, across a join, of other scripts, wildcards.
        "co",
        "CO",
        "t ",
        " c",
        "qj",
        "e\"",
        "ΟΔ",
        "οδ",
        "ÉC",
        "éc",
        "語テ",
        "%o",
        "_c",
        "\\t",
        // Pieces each in many messages, but not together.
        "coverage login",
        "report coverage",
        "the coverage text",
        "status done coverage",
        "école naïve",
        "LOGIN 100",
        "file kelvin",
    };
    for (const auto& q : queries) {
      auto want = plain_search(*db_, q);
      ASSERT_TRUE(want) << want.error();
      const std::string expected = dump(threads::serialize_search_hits(*want));
      for (std::size_t t = 0; t < std::size(kTunings); ++t) {
        auto got = threads::threads_search(*db_, q, kTunings[t]);
        ASSERT_TRUE(got) << got.error();
        // The thread lists first: a shorter message for the likelier fault.
        EXPECT_EQ(thread_ids(*got), thread_ids(*want)) << "query '" << q << "', tuning " << t;
        EXPECT_EQ(dump(threads::serialize_search_hits(*got)), expected)
            << "query '" << q << "', tuning " << t;
      }
    }
  }

  void reopen() {
    db_.reset();
    auto reopened = db::prepare_database(dir_.path());
    ASSERT_TRUE(reopened) << reopened.error();
    db_ = *reopened;
  }

  // The rows the index offers for the query's keys, and the conversation rows that hold it.
  std::int64_t index_count(const std::string& query) {
    std::string match;
    for (const auto& key : db::query_gram_keys(query)) {
      match += (match.empty() ? "\"" : " AND \"") + key + "\"";
    }
    return count("SELECT count(*) FROM items_search WHERE items_search MATCH '" + match + "'");
  }
  std::int64_t like_count(const std::string& query) {
    return count("SELECT count(*) FROM items WHERE kind IN ('user', 'assistant') AND data LIKE '%" +
                 query + "%'");
  }

  std::int64_t count(const std::string& statement) {
    auto c = db_->lock();
    auto s = (*c)->prepare(statement);
    EXPECT_TRUE(s);
    EXPECT_TRUE(*s->step());
    return *s->integer(0);
  }
};

TEST_F(SearchEqualityTest, EveryReadingGivesThePlainAnswer) {
  // The corpus reaches what the table means to cover.
  EXPECT_GT(count("SELECT count(*) FROM items WHERE kind IN ('user', 'assistant') AND data LIKE "
                  "'%coverage%'"),
            2000);
  EXPECT_GT(count("SELECT count(*) FROM (SELECT updated_at FROM threads GROUP BY updated_at "
                  "HAVING count(*) > 1)"),
            10);
  expect_same_answers();
}

TEST_F(SearchEqualityTest, EditsKindChangesAndDeletesKeepTheIndexExact) {
  // New text in place, items changing kind both ways, rows gone singly and by thread.
  sql("UPDATE items SET data = json_set(data, '$.text', 'Login naïve 日本語 moved ' || id) "
      "WHERE id % 7 = 0 AND json_valid(data) AND json_type(data) = 'object'");
  sql("UPDATE items SET kind = 'tool' WHERE id % 11 = 0 AND kind = 'user'");
  sql("UPDATE items SET kind = 'assistant' WHERE id % 13 = 0 AND kind IN ('tool', 'notice')");
  sql("UPDATE items SET id = id + 100000 WHERE id % 17 = 0");
  sql("DELETE FROM items WHERE id % 5 = 0");
  sql("DELETE FROM threads WHERE id IN ('t001', 't002', 't150')");
  sql("UPDATE threads SET updated_at = 1000 WHERE id IN ('t010', 't011')");
  sql("INSERT INTO items (thread_id, kind, data, created_at) SELECT thread_id, 'user', "
      "'{\"text\":\"late ÉCOLE 100% coverage\"}', 2 FROM items WHERE id % 9 = 1");
  EXPECT_EQ(count("SELECT count(*) FROM items WHERE thread_id IN ('t001', 't002', 't150')"), 0);
  expect_same_answers();
  sql("INSERT INTO items_search (items_search) VALUES ('integrity-check')");
}

TEST_F(SearchEqualityTest, AFileWithoutTheIndexGetsItFilledOnOpen) {
  sql("DROP TRIGGER items_search_insert; DROP TRIGGER items_search_delete; "
      "DROP TRIGGER items_search_update; DROP TABLE items_search;");
  sql("INSERT INTO items (thread_id, kind, data, created_at) SELECT thread_id, kind, "
      "'{\"text\":\"written before the index ' || id || '\"}', 3 FROM items WHERE id % 4 = 0");
  reopen();
  EXPECT_EQ(index_count("before the index"), like_count("before the index"));
  EXPECT_GT(like_count("before the index"), 100);
  expect_same_answers();
}

// A file whose index holds three-character pieces only, as earlier versions made it, with rows
// written through its triggers: opening replaces it, filled with every row.
TEST_F(SearchEqualityTest, AFileWithTheEarlierIndexGetsTheNewOneOnOpen) {
  sql("DROP TRIGGER items_search_insert; DROP TRIGGER items_search_delete; "
      "DROP TRIGGER items_search_update; DROP TABLE items_search;");
  sql(R"sql(
CREATE VIRTUAL TABLE items_search USING fts5(
  data, content='', columnsize=0, detail=none, tokenize='trigram case_sensitive 0'
);
CREATE TRIGGER items_search_insert AFTER INSERT ON items
WHEN new.kind IN ('user', 'assistant') BEGIN
  INSERT INTO items_search (rowid, data) VALUES (new.id, new.data);
END;
CREATE TRIGGER items_search_delete AFTER DELETE ON items
WHEN old.kind IN ('user', 'assistant') BEGIN
  INSERT INTO items_search (items_search, rowid, data) VALUES ('delete', old.id, old.data);
END;
CREATE TRIGGER items_search_update AFTER UPDATE ON items
WHEN old.kind IN ('user', 'assistant') OR new.kind IN ('user', 'assistant') BEGIN
  INSERT INTO items_search (items_search, rowid, data)
    SELECT 'delete', old.id, old.data WHERE old.kind IN ('user', 'assistant');
  INSERT INTO items_search (rowid, data)
    SELECT new.id, new.data WHERE new.kind IN ('user', 'assistant');
END;
INSERT INTO items_search (rowid, data) SELECT id, data FROM items WHERE kind IN ('user', 'assistant');
)sql");
  sql("INSERT INTO items (thread_id, kind, data, created_at) SELECT thread_id, 'user', "
      "'{\"text\":\"kept by the earlier index ' || id || '\"}', 3 FROM items WHERE id % 4 = 0");
  sql("DELETE FROM items WHERE id % 6 = 0");
  reopen();
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'items_search' AND sql LIKE "
                  "'%trigram%'"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                  "'items_search_%'"),
            3);
  EXPECT_EQ(index_count("earlier index"), like_count("earlier index"));
  EXPECT_GT(like_count("earlier index"), 100);
  // The new index's triggers keep it after the change too.
  sql("INSERT INTO items (thread_id, kind, data, created_at) VALUES ('t005', 'user', "
      "'{\"text\":\"after the change qj\"}', 4)");
  expect_same_answers();
  sql("INSERT INTO items_search (items_search) VALUES ('integrity-check')");
}

// A client without the index's tokenizer (the sqlite3 shell, another program) still writes items:
// its changes wait in the queue, and the next search sees them.
TEST_F(SearchEqualityTest, WritesOfAClientWithoutTheTokenizerAreFoundByTheNextSearch) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_.path() / db::kDatabaseFile).c_str(), &raw, SQLITE_OPEN_READWRITE,
                            nullptr),
            SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(
      raw,
      "INSERT INTO items (thread_id, kind, data, created_at) SELECT thread_id, 'assistant', "
      "'{\"text\":\"written outside qj ' || id || '\"}', 5 FROM items WHERE id % 3 = 0;"
      "UPDATE items SET data = '{\"text\":\"changed outside\"}' WHERE id % 10 = 1;"
      "DELETE FROM items WHERE id % 8 = 0;",
      nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(raw);
  EXPECT_GT(count("SELECT count(*) FROM items_search_queue"), 1000);
  for (const char* q : {"outside qj", "qj", "changed outside", "coverage"}) {
    auto want = plain_search(*db_, q);
    ASSERT_TRUE(want);
    auto got = threads::threads_search(*db_, q);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(dump(threads::serialize_search_hits(*got)),
              dump(threads::serialize_search_hits(*want)))
        << q;
  }
  EXPECT_EQ(count("SELECT count(*) FROM items_search_queue"), 0);
  EXPECT_EQ(index_count("changed outside"), like_count("changed outside"));
  sql("INSERT INTO items_search (items_search) VALUES ('integrity-check')");
}

// Where the 2000 rows end: rows whose stored data matches but whose text does not still count,
// and rows of threads updated at the same time count newest item first, whichever thread.
TEST(SearchWindow, TheTwoThousandRowsEndWhereThePlainStatementEnds) {
  struct Insert {
    const char* thread;
    const char* data;
    int copies;
  };
  struct Case {
    const char* name;
    int tied_threads;  // t01.. updated at 100, inserted in that order
    std::vector<Insert> inserts;
    const char* want;
  } cases[] = {
      {"the 2001st row is left out",
       1,
       {{"old", R"({"text":"a marker"})", 1}, {"t01", R"({"status":"marker"})", 2000}},
       ""},
      {"the 2000th row is kept",
       1,
       {{"old", R"({"text":"a marker"})", 1}, {"t01", R"({"status":"marker"})", 1999}},
       "old "},
      {"tied threads merge by item",
       12,
       {{"t01", R"({"status":"marker"})", 250},
        {"t02", R"({"status":"marker"})", 250},
        {"t03", R"({"status":"marker"})", 250},
        {"t04", R"({"status":"marker"})", 250},
        {"t05", R"({"status":"marker"})", 250},
        {"t06", R"({"status":"marker"})", 250},
        {"t07", R"({"status":"marker"})", 250},
        {"t08", R"({"status":"marker"})", 250},
        {"t12", R"({"text":"a marker"})", 1}},
       "t12 "},
      {"tied threads past the window",
       12,
       {{"t12", R"({"text":"a marker"})", 1},
        {"t01", R"({"status":"marker"})", 1000},
        {"t08", R"({"status":"marker"})", 1000}},
       ""},
  };
  for (const auto& c : cases) {
    db::testing::TempDir dir;
    auto db = db::prepare_database(dir.path());
    ASSERT_TRUE(db) << db.error();
    std::string setup =
        "BEGIN; INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
        "updated_at) VALUES ('old', 'p', 'old', 'claude', 'edit', '/p', 1, 50);";
    for (int i = 1; i <= c.tied_threads; ++i) {
      setup += fmt::format(
          "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
          "updated_at) VALUES ('t{:02}', 'p', 'tied', 'claude', 'edit', '/p', 1, 100);",
          i);
    }
    for (const auto& in : c.inserts) {
      setup += fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT "
          "INTO items (thread_id, kind, data, created_at) SELECT '{}', 'user', '{}', 1 FROM n;",
          in.copies, in.thread, in.data);
    }
    {
      auto conn = (*db)->lock();
      ASSERT_TRUE((*conn)->exec(setup + "COMMIT;"));
    }
    auto want = plain_search(**db, "marker");
    ASSERT_TRUE(want);
    EXPECT_EQ(thread_ids(*want), c.want) << c.name;
    for (std::size_t t = 0; t < std::size(kTunings); ++t) {
      auto got = threads::threads_search(**db, "marker", kTunings[t]);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(thread_ids(*got), c.want) << c.name << ", tuning " << t;
    }
  }
}

}  // namespace
