/*
 * Copies a reviewed skill folder into the agents' or a project's skills folder, and compares,
 * replaces and removes such copies. An install makes its checks before the first write, then
 * copies the tree, adds the origin file and releases the clone it copied from. That origin is what
 * a later update check fetches again; when the two copies differ, the fetched one is kept so that
 * it can be applied. An update works through hidden sibling folders, whose names tell the tidying
 * at start what an interrupted one left behind.
 */
#include "skills/skill_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "db/store.h"
#include "platform/fd.h"
#include "platform/text.h"
#include "skills/plugins.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"

namespace pelko::skills {

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_normal_name(const fs::path& name) {
  const auto& n = name.native();
  return !n.empty() && n != "." && n != "..";
}

// `root` is the canonical source at every depth, the bound no link may leave. `ancestors` holds
// the canonical folders open on the current path, not all those seen.
std::expected<void, std::string> copy_tree(const fs::path& root, const fs::path& source,
                                           const fs::path& destination,
                                           std::set<fs::path>& ancestors) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    const fs::path name = entry.filename();
    if (name == ".git") continue;
    const auto own = fs::symlink_status(entry, ec);
    if (ec) continue;
    const fs::path resolved = fs::canonical(entry, ec);
    if (ec) continue;  // a link to nothing, or into a loop of links
    if (fs::is_symlink(own) && !resolves_within(resolved, root)) continue;
    if (fs::is_directory(resolved, ec)) {
      // A link back to a folder still being copied would recurse without end: a/loop pointing to a
      // is skipped, because a is in the set at that moment.
      if (ancestors.contains(resolved)) continue;
      ancestors.insert(resolved);
      auto done = copy_tree(root, entry, destination / name, ancestors);
      // Taken out once its content is copied, so that two sibling links to one folder each get
      // their copy.
      ancestors.erase(resolved);
      if (!done) return done;
      continue;
    }
    // A FIFO, socket or device holds no content to copy (and opening one may block).
    if (!fs::is_regular_file(resolved, ec)) continue;
    const fs::path target = destination / name;
    fs::copy_file(resolved, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
    fs::permissions(target, fs::status(resolved).permissions(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

std::vector<std::string> accepted_agents(const std::vector<std::string>& agents) {
  std::vector<std::string> out;
  for (const auto& a : agents) {
    if (is_agent_provider(a)) out.push_back(a);
  }
  return out;
}

// A regular file opened for reading without blocking; none for anything else (a FIFO is never
// opened).
std::optional<fd::Fd> open_regular(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  fd::Fd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // The path may name something else by the time it is opened, so the type is checked again on the
  // descriptor; O_NONBLOCK keeps the open from waiting should a FIFO have taken its place.
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

// Up to `size` bytes, fewer only at the end of the file; none on a read error.
std::optional<std::size_t> read_some(int file, char* into, std::size_t size) {
  std::size_t got = 0;
  // One read may return less than asked for before the end of the file. files_differ needs full
  // blocks, or unequal lengths would look like a difference.
  while (got < size) {
    const ssize_t n = ::read(file, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Whether the two files hold different bytes, compared piece by piece (neither is held whole). A
// file readable on one side only differs; one readable on neither side does not.
bool files_differ(const fs::path& a, const fs::path& b) {
  auto left = open_regular(a);
  auto right = open_regular(b);
  if (!left || !right) return left.has_value() != right.has_value();
  std::string x(64 * 1024, '\0');
  std::string y(x.size(), '\0');
  for (;;) {
    auto nx = read_some(left->get(), x.data(), x.size());
    auto ny = read_some(right->get(), y.data(), y.size());
    if (!nx || !ny) return nx.has_value() != ny.has_value();
    if (*nx != *ny || std::memcmp(x.data(), y.data(), *nx) != 0) return true;
    // The lengths are equal, so a short block means both files ended. A 100,000-byte pair takes
    // blocks of 65,536 and 34,464; one of exactly 65,536 takes a second, empty round.
    if (*nx < x.size()) return false;
  }
}

// /skills/foo gives /skills/.foo-update. The shared parent lets a rename move one to the other's
// place. restore_interrupted_updates takes these names apart again, so both must change together.
fs::path staging_folder(const fs::path& dir) {
  return dir.parent_path() / ("." + dir.filename().string() + "-update");
}

fs::path backup_folder(const fs::path& dir) {
  return dir.parent_path() / ("." + dir.filename().string() + "-backup");
}

}  // namespace

// A multi-byte character becomes one '-', not one per byte. "My Skill!" turns into "my-skill-" and
// then "my-skill"; inner runs stay, so "a & b" gives "a---b". No dot or slash survives, so the
// result is a single path component and cannot be "..".
std::string skill_folder_name(std::string_view name) {
  const std::string lower = text::to_lower(text::trim(name));
  std::string out;
  for (std::size_t pos = 0; pos < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[pos]);
    const std::size_t at = pos;
    text::next_char(lower, pos);
    const bool keep = pos == at + 1 && (std::isalnum(c) || c == '_');
    out += keep ? static_cast<char>(c) : '-';
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

bool is_agent_provider(std::string_view name) {
  return name == "claude" || name == "codex";
}

// Files already in `destination` that the source lacks stay there, so a caller that wants an exact
// copy must start from an empty or missing folder.
std::expected<void, std::string> copy_skill_folder(const fs::path& source,
                                                   const fs::path& destination) {
  std::error_code ec;
  const fs::path root = fs::canonical(source, ec);
  if (ec) return std::unexpected(ec.message());
  std::set<fs::path> ancestors{root};
  return copy_tree(root, source, destination, ancestors);
}

// The source label is read from `reviewed`, since the installed copy has no .git. An unreadable
// SKILL.md does not fail the call: the version then comes from parsing an empty text.
std::expected<void, std::string> write_skill_source(const fs::path& installed,
                                                    const std::string& from,
                                                    const fs::path& reviewed) {
  if (from.empty()) return {};
  auto content = read_utf8_file(reviewed / "SKILL.md");
  Origin origin{from, git_source_label(reviewed),
                parse_skill_front_matter(content ? *content : "").version};
  const fs::path file = installed / kOriginFile;
  std::error_code ec;
  fs::remove(file, ec);  // a link in its place is replaced, never written through
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fd::errno_text(errno));
  out << origin_text(origin);
  // Closing flushes the buffer, so a full disk may show only here; hence the second test of the
  // stream.
  out.close();
  if (!out) return std::unexpected(fd::errno_text(errno));
  return {};
}

std::expected<std::vector<std::string>, std::string> install_skill(
    db::Database& db, const fs::path& dir, const std::string& name, const std::string& scope,
    const std::optional<std::string>& project_id, const std::vector<std::string>& agents,
    const std::optional<std::string>& from) {
  if (scope != "machine" && scope != "project") {
    return std::unexpected(
        "Install on this machine or in a project; for the workspace, Pelko installs it.");
  }
  std::vector<fs::path> targets;
  if (scope == "project") {
    if (!project_id) return std::unexpected("Choose the project.");
    auto project = db::load_project(db, *project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    targets.push_back(project_skills_dir(project->path));
  } else {
    for (const auto& agent : accepted_agents(agents)) targets.push_back(agent_skills_dir(agent));
    if (targets.empty()) return std::unexpected("Choose Claude Code, Codex or both.");
  }
  if (!is_regular(dir / "SKILL.md"))
    return std::unexpected("Read the source first: this folder is not a skill.");
  const std::string folder = skill_folder_name(name);
  if (folder.empty()) return std::unexpected("This skill has no usable name.");
  // All targets are checked before the first copy, so a skill already present for the second agent
  // does not leave a new one with the first.
  for (const auto& target : targets) {
    std::error_code ec;
    if (fs::exists(target / folder, ec)) {
      return std::unexpected(name + " is already installed in " + path_text(target) +
                             ": uninstall it first.");
    }
  }
  std::vector<std::string> installed;
  for (const auto& target : targets) {
    const fs::path destination = target / folder;
    if (auto copied = copy_skill_folder(dir, destination); !copied)
      return std::unexpected(copied.error());
    if (auto written = write_skill_source(destination, from.value_or(""), dir); !written)
      return std::unexpected(written.error());
    installed.push_back(path_text(destination));
  }
  // The review's clone has served its purpose.
  release_clone_of(dir);
  return installed;
}

// The parent is compared in canonical form, so a skills folder reached through a link still
// matches. `dir` itself is not resolved: a skill that is a link is judged by where the link sits.
bool is_managed_skill_dir(db::Database& db, const fs::path& dir) {
  if (!is_normal_name(dir.filename())) return false;
  const fs::path parent = dir.parent_path();
  if (parent.empty()) return false;
  std::error_code ec;
  const fs::path resolved = fs::canonical(parent, ec);
  if (ec) return false;
  for (const auto& home : skill_home_dirs(db)) {
    const fs::path managed = fs::canonical(home, ec);
    if (!ec && managed == resolved) return true;
  }
  return false;
}

std::expected<void, std::string> uninstall_skill(db::Database& db, const fs::path& dir) {
  if (!is_managed_skill_dir(db, dir) || !is_regular(dir / "SKILL.md"))
    return std::unexpected(kNotInstalledSkill);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec))) {
    fs::remove(dir, ec);  // the link only, never what it points to
  } else {
    fs::remove_all(dir, ec);
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

OJson to_json(const SkillUpdateCheck& c) {
  return c;
}

// Keeps the order of `these`. check_skill_update calls it both ways round: with new {a, b} and old
// {b, c}, added is {a} and removed is {c}.
std::vector<std::string> files_missing_from(const std::vector<std::string>& these,
                                            const std::vector<std::string>& other) {
  const std::set<std::string> known(other.begin(), other.end());
  std::vector<std::string> out;
  for (const auto& f : these) {
    if (!known.contains(f)) out.push_back(f);
  }
  return out;
}

std::vector<std::string> changed_files(const fs::path& installed, const fs::path& fresh,
                                       const std::vector<std::string>& old_list,
                                       const std::vector<std::string>& new_list) {
  const std::set<std::string> old_set(old_list.begin(), old_list.end());
  std::vector<std::string> out;
  for (const auto& f : new_list) {
    if (!old_set.contains(f)) continue;
    if (files_differ(installed / f, fresh / f)) out.push_back(f);
  }
  return out;
}

// Only file lists and bytes decide. The version is not consulted, so changed bytes under the same
// version still count as an update.
std::expected<std::optional<SkillUpdateCheck>, std::string> check_skill_update(
    const fs::path& installed, const fs::path& scratch) {
  const auto origin = read_skill_origin(installed);
  if (!origin) {
    return std::unexpected(
        "The app did not install this skill: it does not know where it came from.");
  }
  auto review = fetch_skill(origin->from, scratch);
  if (!review) return std::unexpected(std::move(review.error()));
  const auto old_list = list_skill_files(installed);
  const auto new_list = list_skill_files(review->dir);
  SkillUpdateCheck check;
  check.dir = path_text(installed);
  check.added = files_missing_from(new_list, old_list);
  check.removed = files_missing_from(old_list, new_list);
  check.changed = changed_files(installed, review->dir, old_list, new_list);
  // Nothing is left to install from the fresh copy, so its clone goes now; otherwise it must stay,
  // as check.review.dir points into it.
  if (check.added.empty() && check.removed.empty() && check.changed.empty()) {
    release_clone_of(review->dir);
    return std::nullopt;
  }
  check.review = std::move(*review);
  return check;
}

std::expected<void, std::string> apply_skill_update(db::Database& db, const fs::path& dir,
                                                    const fs::path& newer) {
  // An earlier update may have died with the skill still in its backup folder; without this step
  // the SKILL.md test below would call it not installed.
  if (is_managed_skill_dir(db, dir)) restore_interrupted_update(dir);
  std::string from;
  const std::string dir_text = path_text(dir);
  // Looked up before the swap, because the new folder must carry the origin on. When no listed
  // skill has this path, `from` stays empty and no origin is written.
  for (const auto& s : list_installed_skills(project_paths(db))) {
    if (s.dir == dir_text) {
      from = s.from;
      break;
    }
  }
  if (!is_managed_skill_dir(db, dir) || !is_regular(dir / "SKILL.md") ||
      !is_regular(newer / "SKILL.md"))
    return std::unexpected(kNotInstalledSkill);
  const fs::path staging = staging_folder(dir);
  std::error_code ec;
  // A half copy from an earlier try must go: copy_skill_folder adds to an existing folder and
  // would mix its old files in.
  fs::remove_all(staging, ec);
  if (auto copied = copy_skill_folder(newer, staging); !copied) return copied;
  if (auto written = write_skill_source(staging, from, newer); !written) return written;
  // One step swaps the two folders, so the skill is never missing, not even when the program is
  // killed; the old content then sits in the staging folder and goes with it.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(staging, ec);
    release_clone_of(newer);
    return {};
  }
  // These two codes are taken to mean that swapping is not supported; any other error ends the
  // update with the old skill in place.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(fd::errno_text(errno));
  // A file system that cannot swap: the old folder steps aside first, and a start finds it there
  // when the program died in between (restore_interrupted_update).
  const fs::path backup = backup_folder(dir);
  // A rename onto a folder that is not empty fails, so an old backup is cleared first. The skill
  // is known to be in `dir` here, so this is not its only copy.
  fs::remove_all(backup, ec);
  fs::rename(dir, backup, ec);
  if (ec) return std::unexpected(ec.message());
  fs::rename(staging, dir, ec);
  if (ec) {
    std::error_code back;
    // A separate error code keeps the reason of the first failure for the message.
    fs::rename(backup, dir, back);
    return std::unexpected(ec.message());
  }
  fs::remove_all(backup, ec);
  release_clone_of(newer);
  return {};
}

// Looks at the path itself, so even a link that leads nowhere counts as present. A skill that is
// there wins over its backup.
bool restore_interrupted_update(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir, ec))) return false;
  const fs::path backup = backup_folder(dir);
  if (!fs::is_directory(fs::symlink_status(backup, ec))) return false;
  fs::rename(backup, dir, ec);
  return !ec;
}

void restore_interrupted_updates(const std::vector<fs::path>& skills_folders) {
  for (const auto& folder : skills_folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    // Gathered first and acted on after the loop, since renaming or deleting entries while
    // iterating leaves open which ones are still seen.
    std::vector<fs::path> aside;
    std::vector<fs::path> staged;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (name.size() < 2 || name[0] != '.') continue;
      for (auto [suffix, list] : {std::pair{std::string_view("-backup"), &aside},
                                  std::pair{std::string_view("-update"), &staged}}) {
        // ".foo-backup" has 11 characters, so substr(1, 11 - 1 - 7) gives "foo". The length test
        // passes over ".-backup", which names no skill.
        if (name.size() > 1 + suffix.size() && name.ends_with(suffix))
          list->push_back(folder / name.substr(1, name.size() - 1 - suffix.size()));
      }
    }
    // Backups come first: when .foo-backup and .foo-update exist without foo, this brings foo
    // back, and only then does the loop below see foo and remove its staging folder.
    for (const auto& dir : aside) restore_interrupted_update(dir);
    // A staging folder beside its skill is what a cut-short update left half-copied.
    for (const auto& dir : staged) {
      std::error_code gone;
      if (fs::exists(fs::symlink_status(dir, gone))) fs::remove_all(staging_folder(dir), gone);
    }
  }
}

// skill_home_dirs is also the list is_managed_skill_dir tests against, so the folders that updates
// may work in are the ones put right here.
void tidy_skill_folders(db::Database& db) {
  sweep_clone_folders(skill_scratch_dir());
  sweep_clone_folders(plugin_scratch_dir());
  restore_interrupted_updates(skill_home_dirs(db));
}

}  // namespace pelko::skills
