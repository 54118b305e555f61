#pragma once
// Finding an agent program and the PATH under which it runs. Graphical logins often lack the
// home folders that installers of node, bun or cargo tools use, so PATH is extended with them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::agent {

// The program's path: PELKO_DESKTOP_<NAME>_BIN when set and not empty (nothing when it names no
// executable file), else the first executable of that name in the folders of agent_path_env().
std::optional<std::filesystem::path> find_agent_cli(std::string_view name);

// The process's PATH followed by the usual per-user tool folders and /usr/local/bin and
// /opt/homebrew/bin, each unless already present. "" when a folder would hold ":".
std::string agent_path_env();

// The same from explicit inputs: `path` is the PATH value (none when unset), `home` the home
// folder (HOME, else USERPROFILE). A home that is not absolute adds no home folders.
std::string agent_path_env_from(const std::optional<std::string>& path, std::string_view home);

// The lookup from explicit inputs: `bin_override` is the PELKO_DESKTOP_<NAME>_BIN value.
std::optional<std::filesystem::path> find_agent_cli_in(
    std::string_view name, const std::optional<std::string>& bin_override,
    std::string_view path_env);

// An existing regular file (links followed) with at least one execute bit.
bool is_executable_file(const std::filesystem::path& path);

// Whether the list names the same folder: equal texts, or equal components ("." and a trailing
// "/" ignored, no links resolved).
bool path_list_contains(const std::vector<std::string>& list, std::string_view path);

// "PELKO_DESKTOP_<NAME>_BIN" with the name in upper case.
std::string agent_bin_variable(std::string_view name);

}  // namespace pelko::agent
