/*
 * Checks how one table of field descriptions drives the column list, the insert statement, the
 * binding of parameters, the reading of rows and the JSON form of a record. A sample record is
 * described by its own RecordTable, and the fixture creates a matching database table. Tests send
 * records through insert and read_back and compare the result with what went in; the last test
 * needs no database.
 */
#include "db/record_table.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/records.h"

namespace pelko::db {

namespace testing_table {

// A record of every kind of field, whose JSON keys come in another order than its columns.
struct Sample {
  std::string id;
  std::optional<std::int64_t> at;
  std::vector<std::string> tags;
  bool on = false;
  double sum = 0;
  std::optional<std::string> note;
  // Has a column but no JSON key, so comparing JSON does not cover it and tests check it
  // separately.
  std::optional<std::string> hidden;
  Json data;
};

}  // namespace testing_table

// A specialization has to stand in the namespace of its template and before the first use for this
// type. That is why testing_table is closed above and opened again below.
template <>
struct RecordTable<testing_table::Sample> {
  using Sample = testing_table::Sample;
  using F = FieldsOf<Sample>;
  static constexpr const char* table = "samples";
  // This order is the column order: it sets the select list, the parameter numbers and the
  // positions read back. The member on is stored as "on_flag", so a column name need not equal the
  // member's.
  static constexpr std::array fields = {PELKO_FIELDS(id, at, tags) F::of<&Sample::on>("on_flag"),
                                        PELKO_FIELDS(sum)
                                            F::of<&Sample::note, OmittedWhenNone>("note"),
                                        F::column<&Sample::hidden>("hidden"), PELKO_FIELDS(data)};
  // Seven keys for eight fields, because hidden has none. A new field with a JSON form needs an
  // entry here as well as in fields.
  static constexpr std::array<std::string_view, 7> keys = {"data", "id",  "note", "on_flag",
                                                           "tags", "sum", "at"};
};

namespace testing_table {
namespace {

class RecordTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open((dir_.path() / "t.db").string(), 1000);
    ASSERT_TRUE(c) << c.error();
    conn_ = std::move(*c);
    // No column is NOT NULL, so empty optionals can be stored.
    ASSERT_TRUE(
        conn_.exec("CREATE TABLE samples (id TEXT, at INTEGER, tags TEXT, on_flag "
                   "INTEGER, sum REAL, note TEXT, hidden TEXT, data TEXT)"));
  }

  void insert(const Sample& s) {
    auto stmt = conn_.prepare(insert_sql<Sample>());
    ASSERT_TRUE(stmt) << stmt.error();
    bind_all(*stmt, s);
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error();
  }

  // Returns failures as a Result because ASSERT macros work only in functions returning void. A
  // failed statement, a missing row and an unreadable column all reach the caller as an error.
  Result<Sample> read_back(const std::string& id) {
    auto stmt =
        conn_.prepare(fmt::format("SELECT {} FROM samples WHERE id = ?1", select_list<Sample>()));
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string(kNoRows));
    return read_row<Sample>(*stmt);
  }

  // Declared before conn_, so it is destroyed after it: the connection closes before its folder is
  // removed.
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(RecordTableTest, StatementsNameTheColumnsInTableOrder) {
  EXPECT_STREQ(select_list<Sample>(), "id, at, tags, on_flag, sum, note, hidden, data");
  EXPECT_EQ(insert_sql<Sample>(),
            "INSERT INTO samples (id, at, tags, on_flag, sum, note, hidden, data) VALUES "
            "(?1,?2,?3,?4,?5,?6,?7,?8)");
}

// What is bound is what is read back, for every kind of field, set and empty.
TEST_F(RecordTableTest, ARowReadsBackAsItWasBound) {
  Sample full{"a", 7, {"x", "y"}, true, 1.25, "n", "h", Json::parse(R"({"k":[1,2]})")};
  Sample empty{"b", std::nullopt, {}, false, 0, std::nullopt, std::nullopt, nullptr};
  for (const Sample& s : {full, empty}) {
    SCOPED_TRACE(s.id);
    insert(s);
    auto back = read_back(s.id);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(dump(record_json(*back)), dump(record_json(s)));
    EXPECT_EQ(back->hidden, s.hidden);
  }
}

// Skipped fields are left out of the numbering, so the rest are bound as 1, 2, ... in order.
TEST_F(RecordTableTest, SkippedFieldsLeaveTheNumberingConsecutive) {
  insert(Sample{"a", 1, {"old"}, false, 0, "old", "old", nullptr});
  Sample changed{"a", 2, {"new"}, true, 5, "new", "new", Json::object()};
  // With at and hidden skipped, id is bound as 1, tags as 2, on as 3, sum as 4, note as 5 and data
  // as 6, matching the UPDATE below. If at were still counted, tags would land on ?3.
  constexpr std::array<std::string_view, 2> kept = {"at", "hidden"};
  auto stmt = conn_.prepare(
      "UPDATE samples SET tags = ?2, on_flag = ?3, sum = ?4, note = ?5, data = ?6 WHERE id = ?1");
  ASSERT_TRUE(stmt) << stmt.error();
  bind_all(*stmt, changed, kept);
  ASSERT_TRUE(stmt->run());
  auto back = read_back("a");
  ASSERT_TRUE(back) << back.error();
  // The changed record says 2 here and "new" for hidden; the old values show that skipped fields
  // were not written.
  EXPECT_EQ(back->at, 1);
  EXPECT_EQ(back->hidden, "old");
  EXPECT_EQ(back->tags, std::vector<std::string>{"new"});
  EXPECT_TRUE(back->on);
  EXPECT_EQ(back->sum, 5);
  EXPECT_EQ(back->note, "new");
  EXPECT_EQ(back->data, Json::object());
}

TEST_F(RecordTableTest, ReadingFailsAtTheFirstUnreadableColumn) {
  // SQLite keeps 'soon' as text in an INTEGER column, since it does not convert to a number. Later
  // columns are unreadable too, such as 'yes' for the flag, but only the first, at, is named in
  // the error.
  ASSERT_TRUE(conn_.exec("INSERT INTO samples VALUES ('a', 'soon', 3, 'yes', 'x', 1, 2, '{')"));
  auto back = read_back("a");
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "Invalid column type Text at index: 1, name: at (expected Integer)");
}

// Keys in the order the table gives, a column-only field left out, an empty optional omitted
// only where its codec says so, and a sum that is not a number written as null.
TEST(RecordTableJson, KeysFollowTheKeyOrder) {
  Sample s{"a", 7, {"x"}, true, 1.5, "n", "h", Json::parse(R"({"z":1,"a":2})")};
  // The outer keys follow the table's order, while those inside data come out sorted, "a" before
  // "z".
  EXPECT_EQ(dump(record_json(s)),
            R"({"data":{"a":2,"z":1},"id":"a","note":"n","on_flag":true,"tags":["x"],)"
            R"("sum":1.5,"at":7})");
  Sample empty{"b",          std::nullopt, {},     false, std::numeric_limits<double>::infinity(),
               std::nullopt, std::nullopt, nullptr};
  OJson j = record_json(empty);
  EXPECT_EQ(dump(j), R"({"data":null,"id":"b","on_flag":false,"tags":[],"sum":null,"at":null})");
  // Checks the value itself, since a writer could also print a stored infinity as null and the
  // text alone would not tell the two apart.
  EXPECT_TRUE(j["sum"].is_null());
}

}  // namespace
}  // namespace testing_table
}  // namespace pelko::db
