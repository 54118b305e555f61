/*
 * Checks how a CSV file on disk becomes a table of columns, rows and a count of rows left out.
 * Most parsing rules are covered by one parametrised test that writes the given bytes to a
 * temporary file, reads them with read_csv_source and compares the table's JSON form. Separate
 * tests cover the row and size limits, paths that cannot be read as text, and special files that
 * would block or never end. The last one calls the line splitter directly.
 */
#include "sources/csv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "fakes/cloud_env.h"

namespace pelko::sources {
namespace {

using testing::TempFolder;

// Binary mode keeps line ends and invalid bytes as given. The stream closes on return, so the
// content is on disk before the caller reads the file.
void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores, as GoogleTest demands.
struct CsvCase {
  const char* name;
  std::string content;
  std::string table;  // the JSON form expected
};

class CsvFixtures : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvFixtures, ReadAsTheTable) {
  TempFolder dir;
  auto file = dir.path() / "data.csv";
  write_bytes(file, GetParam().content);
  auto table = read_csv_source(file);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(source_table_json(*table), GetParam().table);
}

// The header chooses the separator: a comma anywhere in it wins, even inside quotes, then a
// semicolon. Rows are fitted to the header's width, so with three columns "1" gains two empty
// cells and a fourth cell is dropped. Lines are split before quotes are read: "one\ntwo",3 in
// quotes gives "one", then a second record in which the closing quote opens a new one and takes in
// the comma, leaving "two,3". Byte order marks are removed from the header, repeated ones too, but
// stay in a row.
INSTANTIATE_TEST_SUITE_P(
    Files, CsvFixtures,
    ::testing::Values(
        CsvCase{"semicolons", "a;b;c\n1;2;3\n",
                R"({"columns":["a","b","c"],"rows":[["1","2","3"]],"more":0})"},
        CsvCase{"comma_wins_over_semicolon", "a,b;c\n1,2;3\n",
                R"({"columns":["a","b;c"],"rows":[["1","2;3"]],"more":0})"},
        CsvCase{"neither_gives_one_column", "name\nx,y\n",
                R"({"columns":["name"],"rows":[["x"]],"more":0})"},
        CsvCase{"quoted_comma_still_chooses_comma", "\"a,b\";c\n1;2\n",
                R"({"columns":["a,b;c"],"rows":[["1;2"]],"more":0})"},
        CsvCase{"byte_order_mark_off_the_header_only",
                "\xEF\xBB\xBF\xEF\xBB\xBFid,v\n\xEF\xBB\xBFx,1\n",
                "{\"columns\":[\"id\",\"v\"],\"rows\":[[\"\xEF\xBB\xBFx\",\"1\"]],\"more\":0}"},
        CsvCase{"blank_lines_skipped", "\n  \n\ta,b\n\n1,2\n \t\n3,4",
                R"({"columns":["a","b"],"rows":[["1","2"],["3","4"]],"more":0})"},
        CsvCase{"ragged_rows", "a,b,c\n1\n1,2,3,4,5\n",
                R"({"columns":["a","b","c"],"rows":[["1","",""],["1","2","3"]],"more":0})"},
        CsvCase{"doubled_quotes_and_trim", "h\n \"b \"\"c\"\" \" \n",
                R"({"columns":["h"],"rows":[["b \"c\""]],"more":0})"},
        CsvCase{"trailing_and_empty_fields", "a,b,c\n1,,\n",
                R"({"columns":["a","b","c"],"rows":[["1","",""]],"more":0})"},
        CsvCase{"open_quote_runs_to_line_end", "a,b\n\"x,y\n",
                R"({"columns":["a","b"],"rows":[["x,y",""]],"more":0})"},
        CsvCase{"quoted_line_break_cuts_the_record", "a,b\n\"one\ntwo\",3\n",
                R"({"columns":["a","b"],"rows":[["one",""],["two,3",""]],"more":0})"},
        CsvCase{"crlf_like_lf", "a,b\r\n1,2\r\n",
                R"({"columns":["a","b"],"rows":[["1","2"]],"more":0})"},
        CsvCase{"lone_carriage_return_stays", "a\nx\ry\n",
                "{\"columns\":[\"a\"],\"rows\":[[\"x\\ry\"]],\"more\":0}"},
        CsvCase{"only_a_header", "a,b\n", R"({"columns":["a","b"],"rows":[],"more":0})"},
        CsvCase{"empty_file", "", R"({"columns":[],"rows":[],"more":0})"},
        CsvCase{"only_blank_lines", "\n \r\n\u3000\n", R"({"columns":[],"rows":[],"more":0})"},
        CsvCase{"unicode_white_space_trimmed", "\u00A0a\u2003,b\n",
                R"({"columns":["a","b"],"rows":[],"more":0})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvSource, CutsAtTheRowLimitAndCountsTheRestWithoutBlanks) {
  std::string content = "n\n";
  // The rows 0 to 2002 make 2003. The first 2000 are kept, so the last one is "1999" and 3 are
  // counted as more; the two blank lines added after them do not count.
  for (int i = 0; i < 2003; ++i) content += std::to_string(i) + "\n";
  content += "\n   \n";
  TempFolder dir;
  write_bytes(dir.path() / "big.csv", content);
  auto table = read_csv_source(dir.path() / "big.csv");
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->rows.size(), 2000u);
  EXPECT_EQ(table->rows.back(), std::vector<std::string>{"1999"});
  EXPECT_EQ(table->more, 3u);
}

TEST(CsvSource, TheSizeLimitAdmitsExactlyTwentyMebibytes) {
  TempFolder dir;
  // The bytes form the header "h", a line break and one very long row, so the file is exactly at
  // the limit and still gives a single row.
  std::string at(kCsvSizeLimit, 'x');
  at[0] = 'h';
  at[1] = '\n';
  write_bytes(dir.path() / "at.csv", at);
  auto table = read_csv_source(dir.path() / "at.csv");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->rows.size(), 1u);

  write_bytes(dir.path() / "over.csv", at + "x");
  auto over = read_csv_source(dir.path() / "over.csv");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "This file is over 20 MB: link a smaller extract.");
}

TEST(CsvSource, FilesThatCannotBeReadOrAreNotText) {
  TempFolder dir;
  // The byte E9 followed by a line break is not valid UTF-8, which makes the file count as not
  // text.
  write_bytes(dir.path() / "latin1.csv", "name\ncaf\xE9\n");
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  // The two errors differ by whether something exists at the path: a folder is there but is not
  // text, while an absent file, a dangling link and an empty path cannot be read.
  struct {
    std::filesystem::path path;
    const char* error;
  } cases[] = {
      {dir.path() / "latin1.csv", "This file is not text (CSV)."},
      {dir.path() / "folder", "This file is not text (CSV)."},
      {dir.path() / "no-such.csv", "This file cannot be read."},
      {dir.path() / "dangling", "This file cannot be read."},
      {"", "This file cannot be read."},
  };
  for (const auto& c : cases) {
    auto table = read_csv_source(c.path);
    ASSERT_FALSE(table) << c.path;
    EXPECT_EQ(table.error(), c.error) << c.path;
  }
}

TEST(CsvSource, AnythingButARegularFileIsRefusedBeforeItIsOpened) {
  TempFolder dir;
  const auto fifo = dir.path() / "pipe.csv";
  // Opening a FIFO for reading blocks until a writer appears, and none does here. A reader that
  // opened the path before looking at its type would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link checks that the type is taken from the target and not from the link itself.
  std::filesystem::create_symlink(fifo, dir.path() / "to-pipe.csv");
  for (const std::filesystem::path& path :
       {fifo, dir.path() / "to-pipe.csv", std::filesystem::path("/dev/zero")}) {
    // The read runs on its own thread so that a hang turns into a failure after 10 seconds.
    auto read = std::async(std::launch::async, [&] { return read_csv_source(path); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << path << " is still being read";
      // Let a reader blocked on the FIFO go; /dev/zero would never end, so it is not waited on.
      if (path != "/dev/zero") ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      // The destructor of a future from std::async waits for its thread, so leaving the loop body
      // would hang for good. Ending the process is the way out.
      if (path == "/dev/zero") std::abort();
      continue;
    }
    auto table = read.get();
    ASSERT_FALSE(table) << path;
    EXPECT_EQ(table.error(), "This file is not text (CSV).") << path;
  }
}

TEST(CsvSource, SplitKeepsAtLeastOneField) {
  EXPECT_EQ(split_csv_line("", ','), std::vector<std::string>{""});
  // Quotes in the middle of a field switch quoting on and off and are dropped, which joins the
  // pieces to "abcd".
  EXPECT_EQ(split_csv_line("a\"b\"c\"d\"", ','), std::vector<std::string>{"abcd"});
  EXPECT_EQ(split_csv_line("x;", ';'), (std::vector<std::string>{"x", ""}));
}

}  // namespace
}  // namespace pelko::sources
