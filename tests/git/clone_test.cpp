#include "git/clone.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "git/git.h"
#include "git_fixture.h"
#include "platform/text.h"
#include "support/silent_server.h"

namespace pelko::git {
namespace {

using pelko::testing::FakeCloud;
using pelko::testing::git_in;
using pelko::testing::init_repo;
using pelko::testing::read_text;
using pelko::testing::Reply;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;
using pelko::testing::write_text;

std::vector<std::string> steps_of(const std::vector<std::string>& lines, std::string* collected) {
  std::vector<std::string> steps;
  std::string c;
  for (const auto& l : lines)
    parse_clone_progress_line(
        l, [&](const std::string& s) { steps.push_back(s); }, c);
  if (collected) *collected = c;
  return steps;
}

TEST(CloneProgressLine, StepsAndCollectedMessages) {
  struct Case {
    std::string line;
    std::vector<std::string> steps;
    std::string collected;
  };
  const Case cases[] = {
      {"Receiving objects:  12% (1/8)", {"Receiving objects 12%"}, ""},
      {"Receiving objects: 100% (8/8), 1.2 KiB | 1.2 MiB/s, done.", {"Receiving objects 100%"}, ""},
      {"remote: Counting objects:  50% (2/4)", {"Counting objects 50%"}, ""},
      {"remote: remote: Compressing objects: 100% (3/3), done.", {"Compressing objects 100%"}, ""},
      {"Resolving deltas:   0% (0/2)", {"Resolving deltas 0%"}, ""},
      {"remote: Enumerating objects: 5, done.", {}, ""},
      {"remote: Total 3 (delta 0), reused 0", {}, ""},
      {"Cloning into 'x'...", {}, ""},
      {"   ", {}, ""},
      {"", {}, ""},
      {"Receiving objects: done", {}, "Receiving objects: done\n"},
      {"Writing objects: 10% (1/10)", {}, "Writing objects: 10% (1/10)\n"},
      {"  fatal: repository 'x' not found  ", {}, "fatal: repository 'x' not found\n"},
      {"warning: bad \xff byte", {}, "warning: bad \xef\xbf\xbd byte\n"},
  };
  for (const auto& c : cases) {
    std::string collected;
    EXPECT_EQ(steps_of({c.line}, &collected), c.steps) << c.line;
    EXPECT_EQ(collected, c.collected) << c.line;
  }
}

TEST(CloneAddress, AcceptsHttpsSshAndScpOnly) {
  const std::string good[] = {"https://code.example/g/p.git",   "HTTPS://code.example/g/p",
                              "ssh://git@code.example/g/p.git", "ssh://code.example:2222/g/p",
                              "git@code.example:g/p.git",       "code.example:g/p"};
  for (const auto& a : good) EXPECT_TRUE(check_clone_address(a)) << a;
  const std::string bad[] = {"",
                             "-uhttps://code.example/g/p",
                             "--upload-pack=touch /tmp/x",
                             "http://code.example/g/p",
                             "file:///tmp/repo",
                             "git://code.example/g/p",
                             "ext::sh -c touch% /tmp/x",
                             "fd::3",
                             "/tmp/repo",
                             "./repo:x",
                             "../repo",
                             "repo",
                             "ssh://-oProxyCommand=touch/g/p",
                             "-oProxyCommand=touch:g/p",
                             "git@-x:g/p",
                             "https:///g/p",
                             "https://code.example/g/p\n--x",
                             "host:"};
  for (const auto& a : bad) {
    auto got = check_clone_address(a);
    ASSERT_FALSE(got) << a;
    EXPECT_EQ(got.error(), kUnsafeAddress) << a;
  }
}

TEST(CloneTokenEnv, HeaderScopedToTheHttpsHost) {
  auto env = set_git_clone_token_env("https://user@code.example:8443/g/p.git", "tok");
  // base64("oauth2:tok")
  const EnvPairs want = {{"GIT_CONFIG_COUNT", "1"},
                         {"GIT_CONFIG_KEY_0", "http.https://code.example:8443/.extraHeader"},
                         {"GIT_CONFIG_VALUE_0", "Authorization: Basic b2F1dGgyOnRvaw=="}};
  EXPECT_EQ(env, want);
  EXPECT_TRUE(set_git_clone_token_env("https://code.example/g/p", "").empty());
  EXPECT_TRUE(set_git_clone_token_env("git@code.example:g/p", "tok").empty());
  EXPECT_TRUE(set_git_clone_token_env("ssh://code.example/g/p", "tok").empty());
}

TEST(CloneTokenEnv, WithoutRedirectsGitFollowsNone) {
  const EnvPairs with_token = {{"GIT_CONFIG_COUNT", "2"},
                               {"GIT_CONFIG_KEY_0", "http.https://code.example/.extraHeader"},
                               {"GIT_CONFIG_VALUE_0", "Authorization: Basic b2F1dGgyOnRvaw=="},
                               {"GIT_CONFIG_KEY_1", "http.followRedirects"},
                               {"GIT_CONFIG_VALUE_1", "false"}};
  EXPECT_EQ(clone_env_without_redirects("https://code.example/g/p.git", "tok"), with_token);
  const EnvPairs alone = {{"GIT_CONFIG_COUNT", "1"},
                          {"GIT_CONFIG_KEY_0", "http.followRedirects"},
                          {"GIT_CONFIG_VALUE_0", "false"}};
  EXPECT_EQ(clone_env_without_redirects("git@code.example:g/p", "tok"), alone);
  EXPECT_EQ(clone_env_without_redirects("https://code.example/g/p", ""), alone);

  // git itself reads both settings from these pairs.
  TempFolder dir;
  auto env = clone_env_without_redirects("https://code.example/g/p.git", "tok");
  auto redirects = run_git(dir.path().string(), {"config", "--get", "http.followRedirects"}, env);
  ASSERT_TRUE(redirects) << redirects.error();
  EXPECT_EQ(*redirects, "false\n");
  auto header =
      run_git(dir.path().string(),
              {"config", "--get-urlmatch", "http.extraHeader", "https://code.example/g"}, env);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(*header, "Authorization: Basic b2F1dGgyOnRvaw==\n");
  EXPECT_FALSE(run_git(dir.path().string(),
                       {"config", "--get-urlmatch", "http.extraHeader", "https://other.example/g"},
                       env));
}

// A bare repository behind "https://code.example/" (through url.insteadOf in a git config of the
// test's own), and a git in PATH that records its arguments and environment before running git.
class CloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto root = dir_.path();
    init_repo(root / "work");
    for (int i = 0; i < 3; ++i) {
      write_text(root / "work" / ("f" + std::to_string(i)), std::string(2000, 'a' + i));
      git_in(root / "work", {"add", "."});
      git_in(root / "work", {"commit", "-q", "-m", "more"});
    }
    std::filesystem::create_directories(root / "hosted" / "g");
    git_in(root, {"clone", "-q", "--bare", (root / "work").string(),
                  (root / "hosted" / "g" / "p.git").string()});
    write_text(root / "gitconfig", "[url \"file://" + (root / "hosted").string() +
                                       "/\"]\n\tinsteadOf = https://code.example/\n"
                                       "[init]\n\tdefaultBranch = main\n");
    global_.emplace("GIT_CONFIG_GLOBAL", (root / "gitconfig").string());
    nosystem_.emplace("GIT_CONFIG_NOSYSTEM", "1");

    auto real = process::run({.argv = {"sh", "-c", "command -v git"}});
    ASSERT_TRUE(real && real->status.success());
    std::string real_git(text::trim(real->out));
    std::filesystem::create_directories(root / "bin");
    write_text(root / "bin" / "git",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root / "argv").string() + "'\nenv > '" +
                   (root / "env").string() + "'\nexec '" + real_git + "' \"$@\"\n");
    ::chmod((root / "bin" / "git").c_str(), 0755);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", (root / "bin").string() + ":" + (path ? path : ""));
  }

  std::filesystem::path target() const { return dir_.path() / "clones" / "deep" / "p"; }

  TempFolder dir_;
  std::optional<ScopedEnv> global_, nosystem_, path_;
};

TEST_F(CloneTest, ClonesWithStepsAndKeepsTheTokenOutOfArgvAndRemote) {
  const std::string address = "https://code.example/g/p.git";
  std::vector<std::string> steps;
  auto done = clone_repository_with_progress(address, target(),
                                             set_git_clone_token_env(address, "tok-SECRET"),
                                             [&](const std::string& s) { steps.push_back(s); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(std::filesystem::exists(target() / "f2"));

  ASSERT_FALSE(steps.empty());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Receiving objects 100%"), steps.end());
  for (const auto& s : steps) EXPECT_TRUE(s.ends_with('%')) << s;

  const std::string argv = read_text(dir_.path() / "argv");
  EXPECT_EQ(argv, "-c\nhttp.lowSpeedLimit=1\n-c\nhttp.lowSpeedTime=30\nclone\n--progress\n--\n" +
                      address + "\n" + target().string() + "\n");
  const std::string env = read_text(dir_.path() / "env");
  EXPECT_NE(env.find("GIT_TERMINAL_PROMPT=0\n"), std::string::npos);
  EXPECT_NE(env.find("GIT_CONFIG_KEY_0=http.https://code.example/.extraHeader\n"),
            std::string::npos);
  EXPECT_NE(env.find("GIT_CONFIG_VALUE_0=Authorization: Basic b2F1dGgyOnRvay1TRUNSRVQ=\n"),
            std::string::npos);

  EXPECT_EQ(read_text(target() / ".git" / "config").find("SECRET"), std::string::npos);
  EXPECT_EQ(git_in(target(), {"config", "remote.origin.url"}), address + "\n");
}

TEST_F(CloneTest, TheStepsShowUnderAPersonsOtherLanguage) {
  ScopedEnv language("LANGUAGE", "de");
  ScopedEnv lang("LANG", "C.UTF-8");
  std::vector<std::string> steps;
  auto done = clone_repository_with_progress("https://code.example/g/p.git", target(), {},
                                             [&](const std::string& s) { steps.push_back(s); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Receiving objects 100%"), steps.end());
  const std::string env = read_text(dir_.path() / "env");
  EXPECT_NE(env.find("LC_MESSAGES=C\n"), std::string::npos) << env;
}

TEST_F(CloneTest, HostileAddressesNeverReachGit) {
  for (const std::string a : {"--upload-pack=touch pwned", "-q", "file:///etc", "ext::sh",
                              "/tmp/some/repo", "http://code.example/g/p.git"}) {
    auto done = clone_repository_with_progress(a, target(), {}, nullptr);
    ASSERT_FALSE(done) << a;
    EXPECT_EQ(done.error(), kUnsafeAddress) << a;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "argv"));
  EXPECT_FALSE(std::filesystem::exists(target().parent_path()));
}

TEST_F(CloneTest, MissingRepositoryCarriesGitsFatalLine) {
  std::vector<std::string> steps;
  auto done = clone_repository_with_progress("https://code.example/g/none.git", target(), {},
                                             [&](const std::string& s) { steps.push_back(s); });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("The repository could not be cloned: ")) << done.error();
  EXPECT_NE(done.error().find("fatal:"), std::string::npos) << done.error();
  EXPECT_EQ(done.error().find("Cloning into"), std::string::npos) << done.error();
  EXPECT_EQ(done.error().find("remote:"), std::string::npos) << done.error();
  EXPECT_FALSE(done.error().ends_with('\n'));
  EXPECT_TRUE(steps.empty());
}

TEST_F(CloneTest, CredentialsAreNeverAskedFor) {
  FakeCloud host;
  host.on("GET", "/g/p.git/info/refs", Reply::text("", 401));
  write_text(dir_.path() / "gitconfig",
             "[url \"" + host.base_url() + "/\"]\n\tinsteadOf = https://locked.example/\n");
  auto done =
      clone_repository_with_progress("https://locked.example/g/p.git", target(), {}, nullptr);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("The repository could not be cloned: ")) << done.error();
  EXPECT_FALSE(host.requests().empty());
}

TEST_F(CloneTest, TargetWithoutParentAndUnstartableGit) {
  auto root = clone_repository_with_progress("https://code.example/g/p.git", "/", {}, nullptr);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), kNoParentFolder);

  ScopedEnv no_path("PATH", (dir_.path() / "nothing").string());
  auto gone = clone_repository_with_progress("https://code.example/g/p.git", target(), {}, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("git could not be started: ")) << gone.error();
}

// Whether any process on the machine runs with this text in its command line.
bool runs_with(const std::string& text) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(CloneStalled, ARemoteThatNeverAnswersEndsGitAtTheStallLimit) {
  pelko::testing::SilentServer remote;
  const std::string address = "https://127.0.0.1:" + std::to_string(remote.port()) + "/stalled.git";
  const auto limit = std::chrono::milliseconds(1500);

  TempFolder dir;
  struct Case {
    const char* name;
    std::function<std::string()> run;  // the failure text
    std::string failure;
  };
  const Case cases[] = {
      {"a clone",
       [&] {
         auto done = clone_repository_with_progress(address, dir.path() / "p", {}, nullptr, limit);
         return done ? std::string("cloned") : done.error();
       },
       kRemoteStalled},
      {"a git command of the runner (as a push)",
       [&] {
         auto done = run_git(dir.path().string(), {"ls-remote", address}, {}, limit);
         return done ? std::string("listed") : done.error();
       },
       kGitStalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(), c.failure);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, limit - std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(10));
    // The remote helper went with git.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (runs_with(address) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(runs_with(address));
  }
}

TEST(RemoveFolderTree, RemovesTheTreeAndALinkWithoutFollowingIt) {
  TempFolder dir;
  std::filesystem::create_directories(dir.path() / "keep");
  write_text(dir.path() / "keep" / "file", "x");
  std::filesystem::create_directories(dir.path() / "tree" / "a" / "b");
  write_text(dir.path() / "tree" / "a" / "b" / "f", "x");
  std::filesystem::create_directory_symlink(dir.path() / "keep", dir.path() / "link");
  remove_folder_tree(dir.path() / "tree");
  remove_folder_tree(dir.path() / "link");
  remove_folder_tree(dir.path() / "missing");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "tree"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "link"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "keep" / "file"));
}

}  // namespace
}  // namespace pelko::git
