// Typed reads of a row's columns: each gives its value for the type it reads and names the
// column and what it held for any other.
#include <gtest/gtest.h>

#include <string>

#include "db/sqlite.h"
#include "support/temp_folder.h"

namespace pelko::db {
namespace {

// A single row with one column of each storage class serves every check, and the typed reads leave
// the row in place, so one column can be read several times as different types.
TEST(ColumnReads, GiveTheValueOrNameWhatTheColumnHeld) {
  pelko::testing::TempFolder dir;
  auto conn = Connection::open((dir.path() / "db.sqlite").string(), 1000);
  ASSERT_TRUE(conn) << conn.error();
  // The text in column 2 is three bytes with a NUL in the middle. The expected values below pass
  // the length 3, since a bare "a\0b" would end at the NUL.
  auto s = conn->prepare(
      "SELECT 7 AS i, 1.5 AS r, 'a' || char(0) || 'b' AS t, x'00ff' AS b, NULL AS n, '' AS e");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(*s->step());

  auto error = [](const char* held, int col, const char* name, const char* wanted) {
    return std::string("Invalid column type ") + held + " at index: " + std::to_string(col) +
           ", name: " + name + " (expected " + wanted + ")";
  };
  EXPECT_EQ(*s->integer(0), 7);
  EXPECT_EQ(*s->text_view(2), std::string_view("a\0b", 3));
  EXPECT_EQ(*s->text(2), std::string("a\0b", 3));
  EXPECT_EQ(*s->text_view(5), "");
  EXPECT_EQ(*s->real(1), 1.5);
  // An integer column may be read as a real, 7 giving 7.0, but the loop below shows that the real
  // 1.5 is refused as an integer.
  EXPECT_EQ(*s->real(0), 7.0);
  EXPECT_EQ(*s->optional_text(4), std::nullopt);

  struct {
    int col;
    const char* name;
    const char* held;
  } others[] = {{0, "i", "Integer"}, {1, "r", "Real"}, {3, "b", "Blob"}, {4, "n", "Null"}};
  for (const auto& c : others) {
    EXPECT_EQ(s->text_view(c.col).error(), error(c.held, c.col, c.name, "Text")) << c.name;
    EXPECT_EQ(s->text(c.col).error(), error(c.held, c.col, c.name, "Text")) << c.name;
  }
  // Column 0 is left out because it holds the integer. Both arrays are indexed by column number,
  // so they keep an entry for it.
  for (int col : {1, 2, 3, 4}) {
    const char* names[] = {"i", "r", "t", "b", "n"};
    const char* held[] = {"Integer", "Real", "Text", "Blob", "Null"};
    EXPECT_EQ(s->integer(col).error(), error(held[col], col, names[col], "Integer")) << col;
  }
  EXPECT_FALSE(*s->step());
}

}  // namespace
}  // namespace pelko::db
