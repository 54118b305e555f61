// Statements kept prepared by the connection: each use starts clean, and a statement still lent
// out is never handed out twice.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/sqlite.h"
#include "support/temp_folder.h"

namespace pelko::db {
namespace {

// Each test gets one connection to a new file and a table whose primary key makes a repeated k
// fail. The tests share one insert text because lending is decided between requests for the same
// SQL.
class StatementCache : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open((dir_.path() / "db.sqlite").string(), 1000);
    ASSERT_TRUE(c) << c.error();
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)"));
  }
  // Lets go of the open connection and its kept statements while the folder still exists.
  void TearDown() override { conn_ = Connection(); }

  // Sorted by k, so the result shows which value went with which key, not the order of the
  // inserts.
  std::vector<std::string> values() {
    std::vector<std::string> out;
    auto s = conn_.prepare("SELECT coalesce(v, 'NULL') FROM t ORDER BY k");
    while (*s->step()) out.push_back(*s->text(0));
    return out;
  }

  static constexpr const char* kInsert = "INSERT INTO t (k, v) VALUES (?1, ?2)";
  pelko::testing::TempFolder dir_;
  Connection conn_;
};

TEST_F(StatementCache, EachUseStartsWithNothingBound) {
  {
    // The closing brace ends the loan, and only then can the next request get this statement back.
    auto s = conn_.prepare_cached(kInsert);
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->bind(1, "a").bind(2, "first").run());
  }
  {
    // The values of the last use are gone: ?2 is NULL unless bound again.
    auto s = conn_.prepare_cached(kInsert);
    ASSERT_TRUE(s->bind(1, "b").run());
  }
  EXPECT_EQ(values(), (std::vector<std::string>{"first", "NULL"}));
}

TEST_F(StatementCache, AStatementStillLentIsNotLentAgain) {
  auto outer = conn_.prepare_cached(kInsert);
  auto inner = conn_.prepare_cached(kInsert);
  ASSERT_TRUE(outer && inner);
  outer->bind(1, "a").bind(2, "outer");
  inner->bind(1, "b").bind(2, "inner");
  // Run in the opposite order to the binding. Were both the same statement, "b" would have
  // replaced "a" and the second run would fail on the primary key.
  ASSERT_TRUE(inner->run());
  ASSERT_TRUE(outer->run());
  EXPECT_EQ(values(), (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(StatementCache, AFailedStepLeavesTheStatementUsable) {
  {
    auto s = conn_.prepare_cached(kInsert);
    ASSERT_TRUE(s->bind(1, "a").bind(2, "x").run());
  }
  {
    auto s = conn_.prepare_cached(kInsert);
    // The second "a" breaks the primary key. The statement goes back after a failed step and must
    // still work for "b".
    auto r = s->bind(1, "a").bind(2, "again").run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "UNIQUE constraint failed: t.k");
  }
  auto s = conn_.prepare_cached(kInsert);
  EXPECT_TRUE(s->bind(1, "b").bind(2, "y").run());
  EXPECT_EQ(values(), (std::vector<std::string>{"x", "y"}));
}

TEST_F(StatementCache, TextThatDoesNotPrepareGivesSqlitesMessage) {
  auto s = conn_.prepare_cached("SELECT nope FROM t");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no such column: nope");
  // Nothing was kept: the same text fails the same way.
  EXPECT_EQ(conn_.prepare_cached("SELECT nope FROM t").error(), "no such column: nope");
}

TEST_F(StatementCache, KeptStatementsSurviveAMoveOfTheConnection) {
  { ASSERT_TRUE(conn_.prepare_cached(kInsert)->bind(1, "a").bind(2, "x").run()); }
  // The statement was first prepared through conn_. It is used through the new owner, then the
  // connection moves back because values() and TearDown read conn_.
  Connection moved = std::move(conn_);
  { ASSERT_TRUE(moved.prepare_cached(kInsert)->bind(1, "b").bind(2, "y").run()); }
  conn_ = std::move(moved);
  EXPECT_EQ(values(), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace pelko::db
