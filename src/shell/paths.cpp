/*
 * Resolves the data folder in two layers: one overload gathers the environment's values, asking
 * the user database only when HOME is unset or empty, and the other decides from those values
 * alone.
 */
#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pelko::shell {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> user_db_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // A user without an entry gives a zero result and a null `found`, so both are tested. The
  // entry's strings live in `buffer`, so the folder is returned as a copy.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> data_folder(const DataFolderSources& sources) {
  // A relative or empty value is passed over, not reported, and the home folder decides.
  if (sources.xdg_data_home && sources.xdg_data_home->starts_with('/')) {
    return std::filesystem::path(*sources.xdg_data_home);
  }
  std::optional<std::string> home = sources.home;
  if (!home || home->empty()) home = sources.user_db_home;
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share";
}

std::optional<std::filesystem::path> data_folder() {
  DataFolderSources sources{env("XDG_DATA_HOME"), env("HOME"), std::nullopt};
  if (!sources.home || sources.home->empty()) sources.user_db_home = user_db_home();
  return data_folder(sources);
}

}  // namespace pelko::shell
