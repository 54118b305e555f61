// The start-up steps that need no display, on temporary folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/setup.h"
#include "main/startup.h"
#include "shell/paths.h"
#include "support/temp_folder.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;

using TempDir = TempFolder;

// Exercises the work done before a window exists: telling subprocess command lines apart,
// replacing a long TMPDIR, finding the data folder, clearing given-up browser profiles and quoting
// error texts. The pure functions get literal arguments. The others work on files laid out by hand
// in a temporary folder, and the tests check what is left there afterwards. Tests that change the
// environment hold an EnvGuard from before the change until they end.
void touch(const fs::path& file) {
  // The temporary stream is closed at the end of this statement, so the file is on disk when the
  // function returns. The parent folder must exist already, since a failed open goes unreported.
  std::ofstream(file) << "x";
}

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  // Copies the value now, before the test overwrites it. The name is kept as a bare pointer and
  // must outlive the guard, as a literal does.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  // Also runs when an ASSERT returns from the test early. A variable that was unset before is
  // removed, not left empty.
  ~EnvGuard() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// An argument counts only if it starts with the seven bytes "--type=", whatever follows them.
// "--typ=x" is just as long and still fails.
TEST(ProcessEntry, TellsSubprocessArguments) {
  EXPECT_TRUE(main::is_subprocess_arg("--type=renderer"));
  EXPECT_TRUE(main::is_subprocess_arg("--type=x"));
  EXPECT_TRUE(main::is_subprocess_arg("--type="));  // seven bytes
  EXPECT_FALSE(main::is_subprocess_arg("--type"));
  EXPECT_FALSE(main::is_subprocess_arg("--typ=x"));
  EXPECT_FALSE(main::is_subprocess_arg("-type=renderer"));
  EXPECT_FALSE(main::is_subprocess_arg("x--type=renderer"));
  // The switch is found behind other arguments too, not only in the first place after the program
  // name.
  EXPECT_TRUE(main::has_subprocess_arg({"pelko-desktop", "--foo", "--type=gpu-process"}));
  EXPECT_FALSE(main::has_subprocess_arg({"pelko-desktop", "--type", "-type=renderer"}));
}

TEST(ProcessEntry, ReadsTheApiVersionOfASubprocess) {
  // 15400 is the answer whenever no usable switch is given.
  EXPECT_EQ(main::requested_api_version({"p", "--type=renderer"}, "api-version"), 15400);
  EXPECT_EQ(
      main::requested_api_version({"p", "--type=renderer", "--api-version=13300"}, "api-version"),
      13300);
  // Malformed values and look-alike switches are not versions.
  EXPECT_EQ(
      main::requested_api_version({"p", "--api-version=12x", "--api-version="}, "api-version"),
      15400);
  EXPECT_EQ(main::requested_api_version({"p", "--api-versions=1"}, "api-version"), 15400);
  // A sign makes the value malformed, although a general integer parser would accept it.
  EXPECT_EQ(main::requested_api_version({"p", "--api-version=-5"}, "api-version"), 15400);
}

TEST(TemporaryFolder, OnlyPathsLongerThanSixtyBytesAreReplaced) {
  // Overwriting the first byte makes the path absolute and keeps its length at 60, the longest
  // that stays. The appended "b" makes 61, the shortest that is replaced.
  std::string sixty(60, 'a');
  sixty[0] = '/';
  std::string sixty_one = sixty + "b";
  EXPECT_EQ(main::tmpdir_replacement(sixty.c_str()), std::nullopt);
  EXPECT_EQ(main::tmpdir_replacement(sixty_one.c_str()), "/tmp");
  EXPECT_EQ(main::tmpdir_replacement(nullptr), std::nullopt);
  EXPECT_EQ(main::tmpdir_replacement("/tmp"), std::nullopt);
}

TEST(TemporaryFolder, ALongTmpdirIsReplacedBeforeTheSweep) {
  EnvGuard guard("TMPDIR");
  TempDir dir;
  // This one component has 70 bytes, so the path is over the limit wherever the temporary folder
  // lies.
  fs::path long_dir = dir.path() / std::string(70, 'd');
  fs::create_directories(long_dir);
  fs::path stale = long_dir / "pelko-desktop-mcp-t1-1.json";
  touch(stale);
  // Backdated so that the file's survival cannot be put down to its having just been written.
  auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  fs::last_write_time(stale, old);

  ::setenv("TMPDIR", long_dir.c_str(), 1);
  main::shorten_long_tmpdir();
  EXPECT_STREQ(std::getenv("TMPDIR"), "/tmp");
  // Must come after the shortening: the sweep then works from the new TMPDIR, and the file in the
  // long folder survives.
  app::sweep_stale_mcp_files();
  EXPECT_TRUE(fs::exists(stale)) << "the sweep looked at the long folder";
}

TEST(DataFolder, FollowsXdgThenHomeThenTheUserDatabase) {
  using shell::DataFolderSources;
  // XDG_DATA_HOME is used as it stands, while the two home folders get ".local/share" appended.
  EXPECT_EQ(shell::data_folder(DataFolderSources{"/x/data", "/home/a", "/home/b"}),
            fs::path("/x/data"));
  // A relative XDG_DATA_HOME is not used.
  EXPECT_EQ(shell::data_folder(DataFolderSources{"data", "/home/a", std::nullopt}),
            fs::path("/home/a/.local/share"));
  EXPECT_EQ(shell::data_folder(DataFolderSources{std::nullopt, std::nullopt, "/home/b"}),
            fs::path("/home/b/.local/share"));
  // Empty strings count as unset, so the search goes on to the user database.
  EXPECT_EQ(shell::data_folder(DataFolderSources{"", "", "/home/b"}),
            fs::path("/home/b/.local/share"));
  EXPECT_EQ(shell::data_folder(DataFolderSources{std::nullopt, std::nullopt, std::nullopt}),
            std::nullopt);
}

TEST(ChromiumProfiles, DeletesOnlyGivenUpBrowserProfiles) {
  TempDir dir;
  fs::path root = dir.path() / "a" / "b" / "cef";
  // The first call finds nothing and must create the whole chain of missing parents.
  ASSERT_TRUE(main::prepare_profile_root(root).has_value());
  ASSERT_TRUE(fs::is_directory(root));

  fs::create_directories(root / "browser-a" / "Default");
  touch(root / "browser-a" / ".forget");
  touch(root / "browser-a" / "Default" / "Cookies");
  fs::create_directories(root / "browser-b");
  touch(root / "browser-b" / "Preferences");
  // Has the marker but not the "browser-" name, so it must stay.
  fs::create_directories(root / "other");
  touch(root / "other" / ".forget");
  // Here the marker is a folder instead of a file, which does not give the profile up.
  fs::create_directories(root / "browser-c" / ".forget");
  // A marker that is a link to a regular file counts.
  fs::create_directories(root / "browser-d");
  touch(dir.path() / "marker");
  fs::create_symlink(dir.path() / "marker", root / "browser-d" / ".forget");
  // A link inside a given-up profile is removed, never followed.
  fs::create_directories(dir.path() / "outside");
  touch(dir.path() / "outside" / "keep");
  fs::create_directory_symlink(dir.path() / "outside", root / "browser-a" / "link");

  // The second call meets the filled root, and this is where the deleting happens.
  auto prepared = main::prepare_profile_root(root);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(*prepared, root);
  EXPECT_FALSE(fs::exists(root / "browser-a"));
  EXPECT_TRUE(fs::exists(root / "browser-b" / "Preferences"));
  EXPECT_TRUE(fs::exists(root / "other" / ".forget"));
  EXPECT_TRUE(fs::is_directory(root / "browser-c" / ".forget"));
  EXPECT_FALSE(fs::exists(root / "browser-d"));
  EXPECT_TRUE(fs::exists(dir.path() / "marker"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside" / "keep"));
}

TEST(ChromiumProfiles, ReportsWhatStopsThePreparation) {
  TempDir dir;
  touch(dir.path() / "file");
  // A regular file stands where a parent folder is needed, so creating the root fails.
  auto blocked = main::prepare_profile_root(dir.path() / "file" / "cef");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Not a directory");

  if (::geteuid() != 0) {
    // A profile that cannot be deleted stops with the system's text (root may delete anything).
    fs::path root = dir.path() / "cef";
    fs::create_directories(root / "browser-x" / "sub");
    touch(root / "browser-x" / ".forget");
    touch(root / "browser-x" / "sub" / "f");
    ::chmod((root / "browser-x" / "sub").c_str(), 0500);
    // Mode 0500 takes away write permission on "sub", so "f" inside it cannot be unlinked. The
    // mode is put back before the assertions, because an early return would leave a folder that
    // cannot be cleared.
    auto refused = main::prepare_profile_root(root);
    ::chmod((root / "browser-x" / "sub").c_str(), 0700);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Permission denied");
  }
}

TEST(ChromiumProfiles, LivesUnderTheDataFolder) {
  EnvGuard xdg("XDG_DATA_HOME");
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto root = main::prepare_chromium_profiles();
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(*root, dir.path() / "com.pelko.desktop" / "cef");
  EXPECT_TRUE(fs::is_directory(*root));
}

TEST(FatalTexts, QuoteTheirCause) {
  EXPECT_EQ(main::quote_text("Not a directory"), "\"Not a directory\"");
  // Quotes and backslashes each gain a backslash and the whole is wrapped in quotes: the 8
  // characters of the input become 13.
  EXPECT_EQ(main::quote_text("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
}

}  // namespace
}  // namespace pelko::testing
