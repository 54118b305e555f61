/*
 * Runs git and turns its exit into either the decoded standard output or one failure text; the
 * queries here are built on that. They parse the output and fold a failure into an empty value,
 * none or false, so their callers cannot tell a failed git from an empty answer. The branch list
 * joins two ref queries with the current branch name.
 */
#include "git/git.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/process.h"
#include "platform/text.h"

namespace pelko::git {

std::vector<std::pair<std::string, std::string>> git_environment() {
  // git's messages, which the program reads, come in English; every other category keeps the
  // person's locale. LC_ALL would override LC_MESSAGES, so its value moves to the categories.
  std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_TERMINAL_PROMPT", "0"}, {"LC_MESSAGES", "C"}, {"LANGUAGE", ""}};
  const char* all = std::getenv("LC_ALL");
  if (all && *all) {
    // An empty LC_ALL counts as unset, which lets LC_MESSAGES=C take effect. With
    // LC_ALL=de_DE.UTF-8, the categories below get that value; LC_MESSAGES is left out of them on
    // purpose, or the messages would be translated again.
    env.emplace_back("LC_ALL", "");
    for (const char* category :
         {"LANG", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_PAPER",
          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
      env.emplace_back(category, all);
    }
  }
  return env;
}

GitOutcome run_git(std::string_view folder, const std::vector<std::string>& arguments) {
  return run_git(folder, arguments, {});
}

GitOutcome run_git(std::string_view folder, const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                   std::chrono::milliseconds stall_limit) {
  process::Command cmd;
  cmd.argv.reserve(arguments.size() + 1);
  cmd.argv.push_back("git");
  cmd.argv.insert(cmd.argv.end(), arguments.begin(), arguments.end());
  // An empty folder would mean "here"; git must not silently run in our own working folder.
  cmd.cwd = folder.empty() ? std::filesystem::path("/nonexistent/") : std::filesystem::path(folder);
  cmd.env_set = git_environment();
  cmd.env_set.insert(cmd.env_set.end(), extra_env.begin(), extra_env.end());
  cmd.in = process::Stdio::Null;
  auto out = process::run(cmd, {}, stall_limit);
  if (!out) return std::unexpected("git could not be started: " + out.error());
  // Comes before the status test, so that a git ended for stalling is not reported as an ordinary
  // failure.
  if (out->stalled) return std::unexpected(std::string(kGitStalled));
  if (out->status.success()) return text::utf8_lossy(out->out);
  std::string err = text::utf8_lossy(out->err);
  std::string trimmed(text::trim(err));
  if (!trimmed.empty()) return std::unexpected(std::move(trimmed));
  // Named by its sub-command, after any "-c name=value" pairs.
  std::size_t at = 0;
  while (at + 1 < arguments.size() && arguments[at] == "-c") at += 2;
  // For {"-c", "a=b", "fetch"} at moves from 0 to 2 and the text is "git fetch failed".
  return std::unexpected("git " + (at < arguments.size() ? arguments[at] : std::string()) +
                         " failed");
}

std::optional<std::string> repository_path_of_address(std::string_view address) {
  std::string_view a = text::trim(address);
  std::string_view rest;
  if (auto scheme = a.find("://"); scheme != std::string_view::npos) {
    std::string_view after = a.substr(scheme + 3);
    auto slash = after.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest = after.substr(slash + 1);
  } else {
    auto colon = a.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    rest = a.substr(colon + 1);
  }
  auto strip_slashes = [](std::string_view& s, bool leading) {
    while (leading && s.starts_with('/')) s.remove_prefix(1);
    while (s.ends_with('/')) s.remove_suffix(1);
  };
  strip_slashes(rest, true);
  while (rest.ends_with(".git")) rest.remove_suffix(4);
  // Removing ".git" can bare a slash again: "group/app/.git" becomes "group/app/" and then
  // "group/app".
  strip_slashes(rest, false);
  // At least two parts are needed, so "host:app" gives none.
  if (rest.find('/') == std::string_view::npos || rest.find(' ') != std::string_view::npos)
    return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> folder_origin_address(std::string_view folder) {
  auto out = run_git(folder, kOriginUrl);
  if (!out) return std::nullopt;
  return repository_path_of_address(*out);
}

bool is_git_work_tree(std::string_view folder) {
  struct stat st;
  if (folder.empty() || ::stat(std::string(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  auto out = run_git(folder, kIsInsideWorkTree);
  // Success alone is not enough: inside a bare repository or the .git folder git exits normally
  // but prints "false".
  return out && text::trim(*out) == "true";
}

std::string current_branch_name(std::string_view folder) {
  auto out = run_git(folder, kCurrentBranch);
  if (!out) return {};
  return std::string(text::trim(*out));
}

std::vector<std::string> for_each_ref_names(std::string_view folder, std::string_view prefix) {
  // git takes the last --sort as the main key, so the date decides and the name only breaks ties.
  auto out = run_git(folder, {"for-each-ref", "--sort=refname", "--sort=-committerdate",
                              "--format=%(refname:short)", std::string(prefix)});
  std::vector<std::string> names;
  if (!out) return names;
  std::string_view rest = *out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // origin's HEAD only points at another branch; its short name is "origin/HEAD" or plain
    // "origin", depending on how git shortens it.
    if (line.empty() || line.ends_with("/HEAD") || line == "origin") continue;
    names.emplace_back(line);
  }
  return names;
}

std::vector<std::string> list_branches(std::string_view folder) {
  std::vector<std::string> result = for_each_ref_names(folder, "refs/heads");
  std::string current = current_branch_name(folder);
  // A detached "HEAD" or an empty name normally matches no branch, and the order by date then
  // stays as it is.
  if (auto it = std::find(result.begin(), result.end(), current); it != result.end()) {
    // Moves the current branch to the front and keeps the order of the others: a, b, current, d
    // becomes current, a, b, d.
    std::rotate(result.begin(), it, it + 1);
  }
  for (auto& remote : for_each_ref_names(folder, "refs/remotes/origin")) {
    std::string_view stripped = remote;
    while (stripped.starts_with("origin/")) stripped.remove_prefix(7);
    // Compared without the prefix but added with it: "origin/main" is left out when a local "main"
    // exists.
    if (std::find(result.begin(), result.end(), stripped) != result.end()) continue;
    result.push_back(remote);
  }
  return result;
}

}  // namespace pelko::git
