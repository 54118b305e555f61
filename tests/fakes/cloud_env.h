#pragma once
// Test helpers for the cloud: environment variables set for one scope, a temporary folder, and an
// env file that points the program at a fake cloud. A test binary that links these starts with
// PELKO_ENV_FILE naming a file that does not exist, so nothing reads the person's own env file
// or reaches a real cloud.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_cloud.h"
#include "support/temp_folder.h"

namespace pelko::testing {

// Sets (or, with none, unsets) one environment variable and restores it when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A loopback port on which nothing listens (bound once, then closed), for refused connections.
int closed_port();

// PELKO_ENV_FILE names "pelko.env" in a folder of its own, holding PELKO_CLOUD_URL with the
// base address given (a fake cloud's) and then the further lines. PELKO_HOME is unset meanwhile.
class CloudEnv {
 public:
  explicit CloudEnv(const std::string& base_url, const std::vector<std::string>& lines = {});
  explicit CloudEnv(const FakeCloud& cloud, const std::vector<std::string>& lines = {})
      : CloudEnv(cloud.base_url(), lines) {}

  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path env_file() const { return dir_.path() / "pelko.env"; }
  // Replaces the file with these lines, each ended by a line feed.
  void write_lines(const std::vector<std::string>& lines) const;
  std::string content() const { return read_text(env_file()); }

 private:
  TempFolder dir_;
  std::optional<ScopedEnv> env_file_var_;
  ScopedEnv home_var_{"PELKO_HOME", std::nullopt};
};

}  // namespace pelko::testing
