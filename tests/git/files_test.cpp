#include "git/files.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "git/git_fixture.h"

namespace pelko::git {
namespace {

using pelko::testing::git_in;
using pelko::testing::TempFolder;
using pelko::testing::write_text;

TEST(QueryWords, SplitAtUnicodeWhiteSpaceAndLowerCased) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"SRC main", {"src", "main"}},
      {"  a\u00a0\u2003B  ", {"a", "b"}},  // no-break and em spaces separate
      {"\u00c9T\u00c9 Stra\u00dfe", {"\u00e9t\u00e9", "stra\u00dfe"}},
  };
  for (const auto& [query, words] : cases) EXPECT_EQ(query_words(query), words) << query;
}

TEST(PathMatchesQuery, EveryWordAnywhereInAnyOrder) {
  const auto words = query_words("SRC main");
  EXPECT_TRUE(path_matches_query(words, "src/Main.md"));
  EXPECT_TRUE(path_matches_query(words, "tools/main_src.txt"));
  EXPECT_FALSE(path_matches_query(words, "src/other.md"));
  EXPECT_TRUE(path_matches_query({}, "anything"));
  EXPECT_TRUE(path_matches_query(query_words("\u00e9t\u00e9"), "docs/\u00c9T\u00c9.md"));
}

TEST(FileListOrder, ShorterFirstThenBytes) {
  std::vector<std::string> paths = {"b/x", "ab", "a", "B", "aa"};
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return file_list_order(a, b); });
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "aa", "ab", "b/x"}));
}

TEST(ListThreadFiles, TheTwentyShortestKnownFiles) {
  TempFolder tmp;
  const auto dir = tmp.path();
  git_in(dir, {"init", "-q"});
  write_text(dir / ".gitignore", "*.log\n");
  for (int i = 0; i < 30; ++i) write_text(dir / ("f" + std::to_string(100 + i) + ".txt"), "x");
  write_text(dir / "a.txt", "x");
  write_text(dir / "skip.log", "x");
  git_in(dir, {"add", "a.txt", ".gitignore"});

  auto all = list_thread_files(dir.string(), "  ");
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 20u);
  EXPECT_EQ(all->front(), "a.txt");
  EXPECT_EQ((*all)[1], "f100.txt");
  EXPECT_EQ(all->back(), "f118.txt");  // .gitignore (10 bytes) is past the twentieth

  auto some = list_thread_files(dir.string(), "TXT 12");
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(*some, (std::vector<std::string>{"f112.txt", "f120.txt", "f121.txt", "f122.txt",
                                             "f123.txt", "f124.txt", "f125.txt", "f126.txt",
                                             "f127.txt", "f128.txt", "f129.txt"}));
  auto ignored = list_thread_files(dir.string(), "log");
  ASSERT_TRUE(ignored);
  EXPECT_TRUE(ignored->empty());
}

TEST(ListThreadFiles, AConflictedPathIsListedOnce) {
  TempFolder tmp;
  const auto dir = tmp.path();
  pelko::testing::init_repo(dir);
  git_in(dir, {"checkout", "-q", "-b", "other"});
  write_text(dir / "README", "other\n");
  git_in(dir, {"commit", "-q", "-am", "other"});
  git_in(dir, {"checkout", "-q", "main"});
  write_text(dir / "README", "main\n");
  git_in(dir, {"commit", "-q", "-am", "main"});
  process::Command merge;
  merge.argv = {"git", "-c", "user.name=T", "-c", "user.email=t@t", "merge", "-q", "other"};
  merge.cwd = dir;
  ASSERT_TRUE(process::run(merge));  // fails with a conflict, as meant

  auto files = list_thread_files(dir.string(), "");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, std::vector<std::string>{"README"});
}

TEST(ListThreadFiles, FailureTexts) {
  TempFolder tmp;
  auto plain = list_thread_files(tmp.path().string(), "");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "This folder is not a git repository: its files are not listed.");
  auto gone = list_thread_files((tmp.path() / "gone").string(), "");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("git could not list the files: ")) << gone.error();
}

}  // namespace
}  // namespace pelko::git
