// Thread search pieces: the LIKE pattern, the excerpt rules counted in characters, the query's
// trimming, and the search index's set-up failing as a whole.
#include "threads/search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db_fixture.h"

namespace {

using namespace pelko;

TEST(LikePattern, EscapesTheWildcardsAndTheEscapeItself) {
  struct Case {
    const char* query;
    const char* pattern;
  } cases[] = {
      {"ab", "%ab%"},           {"100%", "%100\\%%"},
      {"a_b", "%a\\_b%"},       {"C:\\temp", "%C:\\\\temp%"},
      {"\\%_", "%\\\\\\%\\_%"}, {"é%", "%é\\%%"},
  };
  for (const auto& c : cases) EXPECT_EQ(threads::like_pattern(c.query), c.pattern) << c.query;
}

TEST(SearchExcerpt, MatchingAndCutting) {
  const std::string e41(41, 'e');
  std::string accented40;
  for (int i = 0; i < 40; ++i) accented40 += "é";
  struct Case {
    const char* name;
    std::string text;
    std::string query;
    std::optional<std::string> excerpt;
  } cases[] = {
      {"ascii case", "Fix the Login form", "login", "Fix the Login form"},
      {"non-ascii case", "ÄRGER im Büro", "ärger", "ÄRGER im Büro"},
      {"no match", "nothing", "zz", std::nullopt},
      // Every character lowered on its own: a capital sigma is always a small one.
      {"sigma", "ΟΔΟΣ", "οδοσ", "ΟΔΟΣ"},
      // "İ" lowers to two characters, so only text already in lowercase can match.
      {"length change keeps case", "İstanbul and istanbul", "ISTANBUL", "İstanbul and istanbul"},
      {"length change no lowercase", "İSTANBUL", "istanbul", std::nullopt},
      {"characters not bytes", accented40 + "match", "match", accented40 + "match"},
      {"one before too many", "é" + accented40 + "match", "MATCH", "…" + accented40 + "match"},
      {"after limit", "match" + std::string(80, 'y'), "match", "match" + std::string(80, 'y')},
      {"past after limit", "match" + std::string(81, 'y'), "match",
       "match" + std::string(80, 'y') + "…"},
      {"white space squeezed", " \n first\u00a0\u00a0line\r\nthe match\u3000 last \t", "match",
       "first line the match last"},
      {"cut inside white space", e41 + " match", "match", "…" + std::string(39, 'e') + " match"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threads::search_excerpt(c.text, c.query), c.excerpt) << c.name;
  }
}

class SearchTest : public db::testing::StoreTest {};

TEST_F(SearchTest, ShortQueriesFindNothingAndQueriesAreTrimmed) {
  sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'p', '/p', 1);"
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, updated_at) "
      "VALUES ('t', 'p', 'a b ab', 'claude', 'edit', '/p', 1, 1);"
      "INSERT INTO items (thread_id, kind, data, created_at) VALUES "
      "('t', 'user', '{\"text\":\"say ab here\"}', 1);");
  EXPECT_TRUE(threads::threads_search(*db_, "a")->empty());
  EXPECT_TRUE(threads::threads_search(*db_, " \u3000b\n")->empty());
  EXPECT_TRUE(threads::threads_search(*db_, "")->empty());

  auto hits = threads::threads_search(*db_, "\u00a0ab ");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(dump(threads::serialize_search_hits(*hits)),
            R"([{"thread_id":"t","snippet":"say ab here"}])");
}

TEST_F(SearchTest, AStatementFailureIsTheDatabaseText) {
  sql("DROP TABLE archived; DROP TABLE items;");
  auto hits = threads::threads_search(*db_, "anything");
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error(), "no such table: items");
}

TEST(SearchIndex, ASetUpThatFailsLeavesNothingHalfMade) {
  db::testing::TempDir dir;
  const auto file = dir.path() / "pelko-desktop.db";
  // A trigger of that name elsewhere: the index table and the first triggers are made by then.
  db::testing::run_sql(file,
                       "CREATE TABLE other (x); CREATE TRIGGER items_search_update AFTER INSERT "
                       "ON other BEGIN SELECT 1; END;");
  auto db = db::prepare_database(dir.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "trigger items_search_update already exists");

  auto c = db::Connection::open(file.string(), 1000);
  ASSERT_TRUE(c);
  auto left = c->prepare(
      "SELECT group_concat(name, ' ') FROM sqlite_master WHERE name LIKE 'items_search%'");
  ASSERT_TRUE(left);
  ASSERT_TRUE(*left->step());
  EXPECT_EQ(*left->text(0), "items_search_update");
}

}  // namespace
