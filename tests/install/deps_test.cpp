// What `scripts/run` installs against what the tests need: the run-time lists hold everything
// the built program links and runs and no test package; ClickHouse's service stays off at boot.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "install_support.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> listed(std::vector<std::string> argv) {
  ToolRun run = run_tool(std::move(argv));
  EXPECT_TRUE(run.ok) << run.err;
  std::vector<std::string> lines = lines_of(run.out);
  return {lines.begin(), lines.end()};
}

// The packages these bring in through Depends and Pre-Depends, as the installed system has them.
std::set<std::string> closure(const std::set<std::string>& packages) {
  std::vector<std::string> argv = {
      "apt-cache",     "depends",        "--recurse",   "--installed",   "--no-recommends",
      "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"};
  argv.insert(argv.end(), packages.begin(), packages.end());
  ToolRun run = run_tool(argv);
  EXPECT_TRUE(run.ok) << run.err;
  std::set<std::string> names;
  for (const std::string& line : lines_of(run.out)) {
    if (line[0] == ' ' || line[0] == '<') continue;
    names.insert(line.substr(0, line.find(':')));
  }
  return names;
}

// The packages that hold the shared libraries a program loads.
std::set<std::string> packages_of_libraries(const fs::path& program) {
  ToolRun ldd = run_tool({"ldd", program.string()});
  EXPECT_TRUE(ldd.ok) << ldd.err;
  std::set<std::string> packages;
  for (const std::string& line : lines_of(ldd.out)) {
    auto arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    std::string path = line.substr(arrow + 3, line.find(' ', arrow + 3) - arrow - 3);
    // dpkg knows the library by the path it installed, which may differ by /usr merge.
    std::string real = fs::weakly_canonical(path).string();
    ToolRun owner = run_tool({"dpkg", "-S", real});
    if (!owner.ok && real.starts_with("/usr/")) owner = run_tool({"dpkg", "-S", real.substr(4)});
    EXPECT_TRUE(owner.ok) << "no package holds " << path;
    if (owner.ok) packages.insert(owner.out.substr(0, owner.out.find_first_of(":,")));
  }
  return packages;
}

TEST(Deps, ScriptsRunInstallsWhatTheProgramNeedsAndNoTestPackage) {
  const fs::path source = PELKO_SOURCE_DIR;
  std::set<std::string> run = listed({(source / "scripts" / "run").string(), "--list-packages"});
  std::set<std::string> all = listed({(source / "scripts" / "deps").string(), "--test", "--list"});
  ASSERT_FALSE(run.empty());
  for (const std::string& p : run) EXPECT_TRUE(all.contains(p)) << p;

  // What only the tests use: servers, browsers, frameworks, reference tools.
  for (const char* tests_only :
       {"clickhouse-server", "chromium", "python3-numpy", "libgtest-dev", "libgmock-dev",
        "googletest", "libbenchmark-dev", "clang-format", "xvfb", "xauth", "dbus-x11", "libxtst6",
        "espeak-ng", "sox", "sqlite3", "openssl", "dpkg-dev", "desktop-file-utils", "appstream"}) {
    EXPECT_FALSE(run.contains(tests_only)) << tests_only << " is for the tests only";
    EXPECT_TRUE(all.contains(tests_only)) << tests_only << " is missing from the test lists";
  }

  // On a machine with only these, the program builds (the tools), links (every library it
  // loads), and runs what it opens or starts itself.
  std::set<std::string> reach = closure(run);
  std::set<std::string> needed =
      packages_of_libraries(fs::path(PELKO_BINARY_DIR) / "pelko-desktop");
  ASSERT_FALSE(needed.empty());
  needed.insert({"g++", "cmake", "ninja-build", "pkg-config", "brotli", "git", "libcurl4",
                 "libssl3", "libsodium23", "libopenblas0", "libfftw3-single3", "libgl1-mesa-dri"});
  for (const std::string& p : needed) {
    EXPECT_TRUE(reach.contains(p)) << p << " is not brought in by scripts/run's packages";
  }
}

TEST(Deps, TheClickHouseServiceIsNotStartedAtBoot) {
  ToolRun status = run_tool({"dpkg-query", "-W", "-f=${Status}", "clickhouse-server"});
  if (status.out != "install ok installed") GTEST_SKIP() << "clickhouse-server is not installed";
  ToolRun systemd = run_tool({"systemctl", "is-enabled", "clickhouse-server"});
  if (systemd.ran) {
    EXPECT_NE(text_line(systemd.out), "enabled");
  }
  for (int level = 2; level <= 5; ++level) {
    fs::path dir = fmt::format("/etc/rc{}.d", level);
    std::error_code ec;
    for (const auto& link : fs::directory_iterator(dir, ec)) {
      std::string name = link.path().filename().string();
      EXPECT_FALSE(name.starts_with("S") && name.ends_with("clickhouse-server")) << link.path();
    }
  }
}

}  // namespace
}  // namespace pelko::testing
