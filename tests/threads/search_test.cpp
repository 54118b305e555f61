// Thread search pieces: the LIKE pattern, the excerpt rules counted in characters, the query's
// trimming, the search index's keys against the LIKE, and its set-up failing as a whole.
#include "threads/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/db_fixture.h"
#include "db/item_grams.h"
#include "platform/text.h"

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

// Every key the index keeps for a text, as its tokenizer gives them.
std::set<std::string> document_keys(std::string_view text) {
  const auto chars = db::like_chars(text);
  std::set<std::string> keys;
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) keys.insert(db::gram_key(&chars[i], 2));
  db::for_each_long_gram(chars, [&](std::size_t begin, std::size_t length) {
    keys.insert(db::gram_key(&chars[begin], length));
  });
  return keys;
}

// The index may only leave out what the LIKE leaves out: whenever SQLite's own LIKE finds the
// query in a text, the text holds every key of the query. Texts hold ASCII of both cases, accents,
// CJK, emoji, and malformed sequences SQLite still reads as characters (a lone continuation byte,
// an overlong form, a cut sequence).
TEST(SearchIndexKeys, EveryTextTheLikeMatchesHoldsTheQuerysKeys) {
  auto conn = db::Connection::open(":memory:", 1000);
  ASSERT_TRUE(conn) << conn.error();
  const std::vector<std::string> pieces = {
      "a",    "B",  "c",    "D",  " ",   "_",  "%",    "\\",       "\"",
      "é",    "É",  "日",   "本", "😀",   "\t", "\xa9", "\xc2\xa9", "\xe0\x83\xa9",
      "\xc3", "ab", "the ", "Th", "e t", "ΟΔ", "ς",    "\xf0\x9f", "0",
      "9"};
  std::mt19937 rng(31);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int matched = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (std::size_t n = 1 + pick(40); n > 0; --n) text += pieces[pick(pieces.size())];
    const auto keys = document_keys(text);
    for (int q = 0; q < 30; ++q) {
      // Mostly pieces of the text itself, in another case now and then; some made up.
      std::string query;
      if (pick(4) != 0) {
        const std::size_t from = pick(text.size());
        query = text.substr(from, 1 + pick(std::min<std::size_t>(24, text.size() - from)));
        for (char& ch : query) {
          if (pick(3) == 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
      } else {
        for (std::size_t n = 1 + pick(4); n > 0; --n) query += pieces[pick(pieces.size())];
      }
      if (!text::is_valid_utf8(query)) continue;
      auto like = conn->prepare("SELECT ?1 LIKE ?2 ESCAPE '\\'");
      ASSERT_TRUE(like);
      auto r = like->bind(1, text).bind(2, threads::like_pattern(query)).step();
      ASSERT_TRUE(r && *r);
      const bool hit = *like->integer(0) == 1;
      if (!hit) continue;
      ++matched;
      for (const auto& key : db::query_gram_keys(query)) {
        ASSERT_TRUE(keys.contains(key)) << "query '" << query << "' in '" << text << "'";
      }
    }
  }
  EXPECT_GT(matched, 3000);
}

TEST(SearchIndexKeys, QueriesGetKeysFromTwoCharactersOn) {
  EXPECT_TRUE(db::query_gram_keys("").empty());
  EXPECT_TRUE(db::query_gram_keys("é").empty());
  EXPECT_EQ(db::query_gram_keys("éX").size(), 1u);
  EXPECT_EQ(db::query_gram_keys("éX"), db::query_gram_keys("éx"));
  EXPECT_NE(db::query_gram_keys("éX"), db::query_gram_keys("Éx"));
  EXPECT_EQ(db::query_gram_keys("abc").size(), 1u);
  // A long query is narrowed by its long pieces, not by every three characters of it.
  const auto keys = db::query_gram_keys("the coverage report is written to the output folder");
  EXPECT_GT(keys.size(), 4u);
  EXPECT_LE(keys.size(), 12u);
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
