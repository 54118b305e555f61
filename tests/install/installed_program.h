#pragma once
// An installed program started with a private home, and a scratch root that dpkg installs
// packages into, with the system's package states so that dependencies are met as here.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install_support.h"
#include "platform/process.h"

namespace pelko::testing {

class InstalledProgram {
 public:
  InstalledProgram(const std::filesystem::path& program, const std::filesystem::path& home,
                   std::vector<std::pair<std::string, std::string>> env) {
    for (const char* sub : {"data", "config", "cache"})
      std::filesystem::create_directories(home / sub);
    process::Command command;
    command.argv = {program.string()};
    command.env_set = {{"HOME", home.string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()},
                       {"PELKO_DESKTOP_NO_NOTIFICATIONS", "1"}};
    command.env_set.insert(command.env_set.end(), env.begin(), env.end());
    command.out = process::Stdio::Null;
    command.err = process::Stdio::Null;
    auto child = process::spawn(command);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (child) child_ = std::move(*child);
  }
  bool running() { return child_.pid() > 0 && !child_.try_wait(); }

 private:
  process::Child child_;  // killed with its group when dropped
};

// An empty system root for `dpkg --root`, whose package database starts as the system's own
// (without any pelko-desktop), so the package's dependencies count as installed.
inline void make_scratch_root(const std::filesystem::path& root) {
  std::filesystem::path admin = root / "var" / "lib" / "dpkg";
  for (const char* sub : {"info", "updates", "triggers"})
    std::filesystem::create_directories(admin / sub);
  std::string status = read_bytes("/var/lib/dpkg/status");
  std::string kept;
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find("\n\n", at);
    end = end == std::string::npos ? status.size() : end + 2;
    std::string stanza = status.substr(at, end - at);
    if (!stanza.starts_with("Package: pelko-desktop\n")) kept += stanza;
    at = end;
  }
  write_bytes(admin / "status", kept);
  write_bytes(admin / "available", "");
}

// The version dpkg has installed under the root, empty when none.
inline std::string installed_version(const std::filesystem::path& root) {
  ToolRun query = run_tool({"dpkg-query", "--admindir=" + (root / "var/lib/dpkg").string(), "-W",
                            "-f=${Status} ${Version}", "pelko-desktop"});
  const std::string installed = "install ok installed ";
  if (!query.ok || !query.out.starts_with(installed)) return {};
  return query.out.substr(installed.size());
}

}  // namespace pelko::testing
