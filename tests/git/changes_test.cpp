#include "git/changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "git/git_fixture.h"

namespace pelko::git {
namespace {

using pelko::testing::TempFolder;
using pelko::testing::write_text;
namespace fs = std::filesystem;
using namespace std::string_literals;

struct StatusCase {
  const char* name;
  std::string text;
  std::vector<StatusEntry> want;
};

TEST(ParsePorcelainStatus, Records) {
  const std::vector<StatusCase> cases = {
      {"empty", "", {}},
      {"words by the first non-blank column",
       " M a\0M  b\0A  c\0 D d\0?? e\0T  f\0UU g\0AM h\0"s,
       {{"a", "modified"},
        {"b", "modified"},
        {"c", "added"},
        {"d", "deleted"},
        {"e", "untracked"},
        {"f", "modified"},
        {"g", "modified"},
        {"h", "added"}}},
      {"a rename keeps the new path and skips the source",
       "R  new name\0old name\0 M after\0"s,
       {{"new name", "renamed"}, {"after", "modified"}}},
      {"a copy skips its source too",
       "C  copy\0orig\0?? u\0"s,
       {{"copy", "modified"}, {"u", "untracked"}}},
      {"a rename in the work tree column", " R moved\0from\0"s, {{"moved", "renamed"}}},
      {"records shorter than four bytes are skipped", "?? \0 M\0?? x\0"s, {{"x", "untracked"}}},
      {"no trailing NUL", " M last"s, {{"last", "modified"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_porcelain_status(c.text), c.want) << c.name;
}

TEST(ParseNameStatus, Records) {
  const std::vector<StatusCase> cases = {
      {"empty", "", {}},
      {"words",
       "M\0a\0A\0b\0D\0c\0T\0d\0"s,
       {{"a", "modified"}, {"b", "added"}, {"c", "deleted"}, {"d", "modified"}}},
      {"a rename carries the new path",
       "R087\0old\0new\0M\0x\0"s,
       {{"new", "renamed"}, {"x", "modified"}}},
      {"a status without its path ends the list", "M\0a\0D\0"s, {{"a", "modified"}}},
      {"a rename without its new path keeps the old", "R100\0old\0"s, {{"old", "renamed"}}},
      {"empty records are passed over", "\0M\0\0a\0"s, {{"a", "modified"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_name_status(c.text), c.want) << c.name;
}

TEST(ParseNumstat, Records) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<LineCount> want;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"counts and paths", "3\t1\ta.txt\0000\t7\tdir/b c\0"s, {{"a.txt", 3, 1}, {"dir/b c", 0, 7}}},
      {"binary counts are 0", "-\t-\tbin.dat\0"s, {{"bin.dat", 0, 0}}},
      {"a rename names old then new",
       "2\t2\t\0old\0new\0"
       "1\t0\tz\0"s,
       {{"new", 2, 2}, {"z", 1, 0}}},
      {"a rename cut short has an empty path", "2\t2\t\0old\0"s, {{"", 2, 2}}},
      {"fewer than three parts are skipped",
       "5\tx\0nothing\0"
       "1\t1\tok\0"s,
       {{"ok", 1, 1}}},
      {"a tab inside the path stays", "1\t2\ta\tb\0"s, {{"a\tb", 1, 2}}},
      {"signed, and junk is 0",
       "-4\t+2\tp\0"
       "1x\t99999999999999999999\tq\0"s,
       {{"p", -4, 2}, {"q", 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_numstat(c.text), c.want) << c.name;
}

TEST(CutLongDiff, CutsAtTheCapOnACharacterBoundary) {
  const std::string note = kDiffCutNote;
  ASSERT_EQ(note.size(), 53u);
  const std::string whole(kDiffCap, 'x');
  EXPECT_EQ(cut_long_diff(whole), whole);
  EXPECT_EQ(cut_long_diff(""), "");

  EXPECT_EQ(cut_long_diff(whole + "y"), whole + note);

  // A two-byte character across the cap goes whole.
  std::string split(kDiffCap - 1, 'x');
  split += "\u00e9tail";
  EXPECT_EQ(cut_long_diff(split), std::string(kDiffCap - 1, 'x') + note);
  // A four-byte character ending exactly at the cap stays.
  std::string fits(kDiffCap - 4, 'x');
  fits += "\U0001F600z";
  EXPECT_EQ(cut_long_diff(fits), fits.substr(0, kDiffCap) + note);
}

TEST(PathStaysInside, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.txt", true}, {"dir/b.txt", true},  {"..x/y", true},        {"x..", true},
      {"./a", true},   {"", false},          {"/etc/passwd", false}, {"..", false},
      {"../a", false}, {"a/../../b", false}, {"a/..", false},        {"a//../b", false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(path_stays_inside(path), inside) << path;
}

TEST(CountFileLines, RegularFilesOnly) {
  TempFolder tmp;
  const fs::path d = tmp.path();
  write_text(d / "three", "a\nb\nc");
  write_text(d / "three-final", "a\nb\nc\n");
  write_text(d / "empty", "");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero");
  fs::create_symlink(d / "three-final", d / "link");
  fs::create_directory(d / "dir");
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"three", 2}, {"three-final", 3}, {"empty", 0}, {"fifo", 0},
      {"zero", 0},  {"link", 0},        {"dir", 0},   {"missing", 0},
  };
  for (const auto& [name, lines] : cases)
    EXPECT_EQ(count_file_lines(d.string(), name), lines) << name;
}

TEST(CountFileLines, StopsAtTheSizeCap) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "big";
  {
    std::ofstream out(file, std::ios::binary);
    out << "\n\n";
    out.seekp(static_cast<std::streamoff>(kLineCountCap - 1));
    out << "\n\n\n";  // the first one is the last byte counted
  }
  EXPECT_EQ(count_file_lines(tmp.path().string(), "big"), 3);
}

TEST(AttachLineCounts, CountsOnlyUntrackedFilesWithoutNumbers) {
  TempFolder tmp;
  write_text(tmp.path() / "new", "1\n2\n");
  write_text(tmp.path() / "added", "1\n2\n3\n");
  const std::vector<StatusEntry> entries = {
      {"counted", "modified"}, {"added", "added"}, {"new", "untracked"}, {"gone", "deleted"}};
  const std::vector<LineCount> counts = {{"counted", 4, 5}, {"other", 1, 1}};
  const std::vector<ChangedFile> want = {{"counted", "modified", 4, 5},
                                         {"added", "added", 0, 0},
                                         {"new", "untracked", 2, 0},
                                         {"gone", "deleted", 0, 0}};
  EXPECT_EQ(attach_line_counts(entries, counts, tmp.path().string()), want);
}

TEST(ThreadChangesJson, KeysInOrder) {
  ThreadChanges c{true, "main", {{"a", "added", 1, 0}}};
  EXPECT_EQ(
      dump(thread_changes_json(c)),
      R"({"is_repo":true,"branch":"main","files":[{"path":"a","status":"added","added":1,"removed":0}]})");
}

}  // namespace
}  // namespace pelko::git
