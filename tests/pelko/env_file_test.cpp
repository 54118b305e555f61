/*
 * Takes the env file through its whole life: choosing the path, reading, parsing and looking up
 * entries, and writing it back. Reading hands over an EnvFile instead of an error, with
 * `unreadable` set when something is there but cannot be used, and writing refuses such an
 * EnvFile. Lookups and changes work on the raw lines, which is how comments and unrelated entries
 * survive a rewrite. update_env_file joins reading, changing and writing under one lock, and its
 * callback decides whether anything is written.
 */
#include "pelko/env_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"

namespace pelko::cloud {
namespace {

using pelko::testing::read_text;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;
using pelko::testing::write_text;
namespace fs = std::filesystem;

// Drops the file type from st_mode and keeps the permission bits, so the result compares directly
// with 0600. It follows links, as stat does.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// An optional without a value means the variable is not set, which differs from one set to an
// empty text.
struct PathCase {
  std::optional<std::string> env_file, pelko_home, home, userprofile;
  std::string want;
};

// PELKO_ENV_FILE and PELKO_HOME are passed over when empty as well as when unset. HOME is
// different: set but empty it still decides and gives the relative ".config/pelko/pelko.env", and
// USERPROFILE is looked at only when HOME is not set.
TEST(EnvFilePath, ChosenInOrder) {
  const PathCase cases[] = {
      {"/a/creds.env", "/h", "/home/x", {}, "/a/creds.env"},
      {"", "/h", "/home/x", {}, "/h/pelko.env"},
      {{}, "/h/", "/home/x", {}, "/h/pelko.env"},
      {{}, "", "/home/x", {}, "/home/x/.config/pelko/pelko.env"},
      {{}, {}, "/home/x/", {}, "/home/x/.config/pelko/pelko.env"},
      {{}, {}, "", "/u", ".config/pelko/pelko.env"},
      {{}, {}, {}, "/u", "/u/.config/pelko/pelko.env"},
      {{}, {}, {}, {}, ".config/pelko/pelko.env"},
  };
  for (const auto& c : cases) {
    // All four are given for each case, so the variables of the machine that runs the tests cannot
    // decide a result.
    ScopedEnv a("PELKO_ENV_FILE", c.env_file), b("PELKO_HOME", c.pelko_home), h("HOME", c.home),
        u("USERPROFILE", c.userprofile);
    EXPECT_EQ(env_file_path(), fs::path(c.want)) << c.want;
  }
}

TEST(EnvFileRead, LinesAsInTheFile) {
  TempFolder tmp;
  auto f = tmp.path() / "pelko.env";
  // CRLF and LF may be mixed, a blank line stays as an empty entry, and a last line without a line
  // feed still counts.
  write_text(f, "# comment\r\nA=1\r\n\r\nB=2\nlast");
  EnvFile env = read_env_file(f);
  EXPECT_EQ(env.lines, (std::vector<std::string>{"# comment", "A=1", "", "B=2", "last"}));
  EXPECT_FALSE(env.unreadable);

  // The final line feed ends a line and starts none, so this is two lines, the second empty, and
  // not three.
  write_text(f, "A=1\n\n");
  EXPECT_EQ(read_env_file(f).lines, (std::vector<std::string>{"A=1", ""}));
}

TEST(EnvFileRead, NeverFails) {
  TempFolder tmp;
  EnvFile missing = read_env_file(tmp.path() / "none.env");
  EXPECT_TRUE(missing.lines.empty());
  // A missing file is not unreadable. That difference lets a first write create it, while a folder
  // or broken text blocks writing.
  EXPECT_FALSE(missing.unreadable);

  EnvFile folder = read_env_file(tmp.path());
  EXPECT_TRUE(folder.lines.empty());
  EXPECT_TRUE(folder.unreadable);

  // One invalid byte makes the whole file unreadable. Replacing it, as is done for cloud answers,
  // would put altered text back into the file on the next write.
  write_text(tmp.path() / "bad.env", "A=\xff\xfe\n");
  EnvFile bad = read_env_file(tmp.path() / "bad.env");
  EXPECT_TRUE(bad.lines.empty());
  EXPECT_TRUE(bad.unreadable);
}

TEST(EnvFileParse, Lines) {
  struct Case {
    const char* line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // A line is split at its first "=", both sides are trimmed, Unicode blanks included, and then
  // quote marks of both kinds are taken off the ends of the value, paired or not. Quotes in the
  // middle stay, "#" marks a comment only at the start of a line, and "export" is simply part of
  // the key.
  const Case cases[] = {
      {"KEY=value", {{"KEY", "value"}}},
      {"  KEY  =  value  ", {{"KEY", "value"}}},
      {"KEY=\"quoted\"", {{"KEY", "quoted"}}},
      {"KEY='single'", {{"KEY", "single"}}},
      {"KEY=\"one end", {{"KEY", "one end"}}},
      {"KEY=other end'", {{"KEY", "other end"}}},
      {"KEY=\"'\"mixed'\"'", {{"KEY", "mixed"}}},
      {"KEY=in\"side", {{"KEY", "in\"side"}}},
      {"KEY=\"\"''", {{"KEY", ""}}},
      {"KEY=a=b=c", {{"KEY", "a=b=c"}}},
      {"KEY=value # not a comment", {{"KEY", "value # not a comment"}}},
      {"export KEY=value", {{"export KEY", "value"}}},
      {"KEY=", {{"KEY", ""}}},
      {"=value", {{"", "value"}}},
      {"\u3000KEY=v\u00a0", {{"KEY", "v"}}},
      {"   # KEY=value", std::nullopt},
      {"#KEY=value", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"no equals sign", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_env_line(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->key, c.want->first) << c.line;
    EXPECT_EQ(got->value, c.want->second) << c.line;
  }
}

TEST(EnvFileLookup, FirstEntryDecides) {
  // Keys must match exactly: the commented line, the "export" line and the lower-case one do not
  // count for the license key, which leaves index 2 as its first entry.
  std::vector<std::string> lines = {"# PELKO_LICENSE_KEY=commented", "export PELKO_LICENSE_KEY=x",
                                    "PELKO_LICENSE_KEY=", "PELKO_LICENSE_KEY=later",
                                    "pelko_license_key=lower"};
  // The empty earlier value wins: the key reads as absent.
  EXPECT_EQ(env_file_get(lines, kLicenseKey), "");
  EXPECT_EQ(env_file_get(lines, "export PELKO_LICENSE_KEY"), "x");
  EXPECT_EQ(env_file_get(lines, "MISSING"), "");

  EnvFile env{"/unused", lines, false};
  // Setting changes the entry that lookups read, index 2. Changing the later duplicate instead
  // would have no effect, because the first one decides. The value is written as given, without
  // added or escaped quotes.
  env_file_set(env, kLicenseKey, "new \"raw\" value");
  EXPECT_EQ(env.lines[2], "PELKO_LICENSE_KEY=new \"raw\" value");
  EXPECT_EQ(env.lines[3], "PELKO_LICENSE_KEY=later");
  EXPECT_EQ(env.lines.size(), 5u);

  env_file_set(env, "PELKO_CLOUD_URL", "https://c");
  EXPECT_EQ(env.lines.back(), "PELKO_CLOUD_URL=https://c");
}

TEST(EnvFileLookup, RemoveDropsEveryEntryOfTheKey) {
  std::vector<std::string> lines = {"A=1", "# PELKO_LICENSE_KEY=c",   " PELKO_LICENSE_KEY = k ",
                                    "B=2", "PELKO_LICENSE_KEY=other", "export PELKO_LICENSE_KEY=e"};
  // Every duplicate has to go, or the next one would come into force. The key is compared after
  // trimming, so the line with blanks goes too.
  env_file_remove(lines, kLicenseKey);
  EXPECT_EQ(lines, (std::vector<std::string>{"A=1", "# PELKO_LICENSE_KEY=c", "B=2",
                                             "export PELKO_LICENSE_KEY=e"}));
}

TEST(EnvFileLookup, ProcessEnvironmentIsNeverRead) {
  TempFolder tmp;
  ScopedEnv key("PELKO_LICENSE_KEY", "from-the-environment");
  write_text(tmp.path() / "pelko.env", "PELKO_CLOUD_URL=https://c\n");
  EXPECT_EQ(env_file_get(read_env_file(tmp.path() / "pelko.env").lines, kLicenseKey), "");
}

TEST(EnvFileWrite, CreatesFoldersAndAnOwnerOnlyFile) {
  TempFolder tmp;
  auto f = tmp.path() / "a" / "b" / "pelko.env";
  // Nothing exists at this path yet; the result has no lines but keeps the path for the write
  // below.
  EnvFile env = read_env_file(f);
  env_file_set(env, kLicenseKey, "k1");
  ASSERT_TRUE(write_env_file(env));
  EXPECT_EQ(read_text(f), "PELKO_LICENSE_KEY=k1\n");
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "b" / "pelko.env.tmp"));
}

TEST(EnvFileWrite, RewriteKeepsEverythingElseWithLineFeeds) {
  TempFolder tmp;
  auto f = tmp.path() / "pelko.env";
  write_text(f, "# mine\r\nFOO = \"bar\"\r\nnot an entry\r\nPELKO_LICENSE_KEY=old\r\n");
  ::chmod(f.c_str(), 0644);
  EnvFile env = read_env_file(f);
  env_file_set(env, kLicenseKey, "new");
  ASSERT_TRUE(write_env_file(env));
  EXPECT_EQ(read_text(f), "# mine\nFOO = \"bar\"\nnot an entry\nPELKO_LICENSE_KEY=new\n");
  // The file had mode 0644 before, so the mode does not carry over from the old file.
  EXPECT_EQ(mode_of(f), 0600u);

  // A line feed ends the text even when there are no lines to join.
  ASSERT_TRUE(write_env_file(EnvFile{f, {}, false}));
  EXPECT_EQ(read_text(f), "\n");
}

TEST(EnvFileWrite, TemporaryFileIsNewAndOwnerOnlyFromTheStart) {
  TempFolder tmp;
  auto f = tmp.path() / "pelko.env";
  auto stale = tmp.path() / "pelko.env.tmp";
  // A readable leftover, and then a link planted where the temporary file goes.
  write_text(stale, "leftover that others could read\n");
  ::chmod(stale.c_str(), 0644);
  // Writing into the leftover would keep its mode 0644 and expose the key, so a new file has to
  // take its place.
  ASSERT_TRUE(write_env_file(EnvFile{f, {"PELKO_LICENSE_KEY=k"}, false}));
  EXPECT_EQ(mode_of(f), 0600u);

  auto elsewhere = tmp.path() / "elsewhere";
  write_text(elsewhere, "untouched\n");
  // Opening the link would put the key into `elsewhere`, and moving the link into place would make
  // the env file a link. The checks below rule out both.
  fs::create_symlink(elsewhere, stale);
  ASSERT_TRUE(write_env_file(EnvFile{f, {"PELKO_LICENSE_KEY=k2"}, false}));
  EXPECT_EQ(read_text(elsewhere), "untouched\n");
  EXPECT_EQ(read_text(f), "PELKO_LICENSE_KEY=k2\n");
  EXPECT_FALSE(fs::is_symlink(f));
}

TEST(EnvFileWrite, FailedStepLeavesTheFileAsItWas) {
  TempFolder tmp;
  // The temporary name of a file without an extension is "<name>.env.tmp"; a folder there makes
  // the write fail before the file is touched.
  auto f = tmp.path() / "creds";
  write_text(f, "A=1\n");
  // The inner folder keeps the outer one from being empty, so it cannot be removed like a leftover
  // file.
  fs::create_directories(tmp.path() / "creds.env.tmp" / "inside");
  auto r = write_env_file(EnvFile{f, {"A=2"}, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(read_text(f), "A=1\n");

  // A parent that is a file cannot become a folder.
  auto under_file = tmp.path() / "creds" / "pelko.env";
  auto r2 = write_env_file(EnvFile{under_file, {"A=2"}, false});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "Not a directory");
}

TEST(EnvFileWrite, RefusesToReplaceAFileItCouldNotRead) {
  TempFolder tmp;
  auto f = tmp.path() / "pelko.env";
  write_text(f, "KEEP=\xff\n");
  EnvFile env = read_env_file(f);
  // The list holds only this key now, because nothing was read. Writing it would wipe out the KEEP
  // line.
  env_file_set(env, kLicenseKey, "k");
  auto r = write_env_file(env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The file " + f.string() + " could not be read, so Pelko did not overwrite it.");
  EXPECT_EQ(read_text(f), "KEEP=\xff\n");
}

// Eight threads add ten different keys each, which makes 80 lines plus "# start", 81 in all. If
// the file were read before the lock is taken, two threads could start from the same lines and the
// later write would drop the other's key.
TEST(EnvFileUpdate, ReReadsUnderTheLockSoNoChangeIsLost) {
  TempFolder tmp;
  auto f = tmp.path() / "pelko.env";
  write_text(f, "# start\n");
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = update_env_file(f, [&](EnvFile& env) -> std::expected<bool, std::string> {
          env_file_set(env, "K" + std::to_string(t) + "_" + std::to_string(i), "v");
          return true;
        });
        EXPECT_TRUE(r) << r.error();
      }
    });
  }
  // Destroying a jthread joins it, so the file is read only after the last write.
  threads.clear();
  EnvFile env = read_env_file(f);
  EXPECT_EQ(env.lines.size(), 81u);
  EXPECT_EQ(env.lines.front(), "# start");
}

TEST(EnvFileUpdate, ChangeDecidesWhetherToWrite) {
  TempFolder tmp;
  auto f = tmp.path() / "pelko.env";
  write_text(f, "A=1\n");
  ::chmod(f.c_str(), 0644);
  EXPECT_TRUE(
      update_env_file(f, [](EnvFile&) -> std::expected<bool, std::string> { return false; }));
  // The mode is the witness: even a write of the same lines would have turned it into 0600.
  EXPECT_EQ(mode_of(f), 0644u);
  auto refused = update_env_file(
      f, [](EnvFile&) -> std::expected<bool, std::string> { return std::unexpected("no"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(read_text(f), "A=1\n");
}

}  // namespace
}  // namespace pelko::cloud
