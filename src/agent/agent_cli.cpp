/*
 * Turns the environment into a search path and finds an agent's executable on it. The lookup logic
 * takes its inputs as arguments, and thin wrappers fill them from the process environment. Folders
 * already on PATH stay in front of the added ones, so a program that PATH finds by itself keeps
 * precedence over one in a tool folder.
 */
#include "agent/agent_cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text.h"

namespace pelko::agent {

namespace {

// A value that is not valid UTF-8 counts as unset. For PATH this drops the whole value, not just
// the bad entry.
std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> split_path(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = value.find(':', start);
    std::string_view part = value.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty entry would mean the working folder, which is the agent's repository.
    if (!part.empty()) out.emplace_back(part);
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (const auto& c : std::filesystem::path(path)) {
    std::string s = c.string();
    // Iterating "/a/./b/" yields "/", "a", ".", "b" and "", which leaves "/", "a", "b". A ".." is
    // kept, because resolving it without looking at links could name another folder.
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::string agent_bin_variable(std::string_view name) {
  std::string upper;
  // Only ASCII letters change, whatever the locale: "claude" gives PELKO_DESKTOP_CLAUDE_BIN, and a
  // "-" would stay as it is.
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return "PELKO_DESKTOP_" + upper + "_BIN";
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool path_list_contains(const std::vector<std::string>& list, std::string_view path) {
  auto wanted = components(path);
  for (const auto& entry : list) {
    if (entry == path || components(entry) == wanted) return true;
  }
  return false;
}

std::string agent_path_env_from(const std::optional<std::string>& path, std::string_view home) {
  std::vector<std::string> folders;
  if (path) folders = split_path(*path);
  std::vector<std::string> extra;
  if (!home.empty() && home.front() == '/') {
    std::filesystem::path h(home);
    for (const char* rel :
         {".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin", ".cargo/bin", ".claude/local"})
      extra.push_back((h / rel).string());
  }
  extra.emplace_back("/usr/local/bin");
  extra.emplace_back("/opt/homebrew/bin");
  for (auto& folder : extra) {
    // The check runs against the growing list, so an added folder appears once even if two sources
    // name it. Duplicates already inside PATH are left alone.
    if (!path_list_contains(folders, folder)) folders.push_back(std::move(folder));
  }
  // Entries from split_path cannot hold a colon, so only the home folder can bring one in. A home
  // of "/a:b" would otherwise be read back as "/a" and the relative "b/.local/bin". The whole
  // result is given up, including the folders from PATH.
  if (std::ranges::any_of(folders, [](const std::string& f) { return f.contains(':'); })) return {};
  return fmt::format("{}", fmt::join(folders, ":"));
}

std::string agent_path_env() {
  auto home = env_utf8("HOME");
  if (!home) home = env_utf8("USERPROFILE");
  return agent_path_env_from(env_utf8("PATH"), home.value_or(""));
}

std::optional<std::filesystem::path> find_agent_cli_in(
    std::string_view name, const std::optional<std::string>& bin_override,
    std::string_view path_env) {
  if (bin_override && !bin_override->empty()) {
    if (is_executable_file(*bin_override)) return std::filesystem::path(*bin_override);
    return std::nullopt;
  }
  for (const auto& folder : split_path(path_env)) {
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_agent_cli(std::string_view name) {
  return find_agent_cli_in(name, env_utf8(agent_bin_variable(name).c_str()), agent_path_env());
}

}  // namespace pelko::agent
