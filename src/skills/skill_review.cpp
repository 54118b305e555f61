/*
 * Turns a place, either a git address or a local folder, into a SkillReview. A git address is
 * cloned into a locked folder of its own, while a local folder is reviewed where it is; both then
 * take the same path: find the one skill folder, read its SKILL.md, list its files and scan for
 * network addresses. A clone outlives a successful review, as the skill is copied from it later,
 * until it is released or pushed out by newer ones. The locks keep sweeps, also those of other
 * processes, off clones still held.
 */
#include "skills/skill_review.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/fd.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"

namespace pelko::skills {

namespace {

std::expected<SkillReview, std::string> review_folder(const std::string& trimmed,
                                                      const fs::path& folder, bool git);

bool is_git_address(std::string_view place) {
  for (std::string_view prefix : {"https://", "git@", "ssh://", "file://"}) {
    if (place.starts_with(prefix)) return true;
  }
  return false;
}

std::expected<fs::path, std::string> run_clone(const std::string& address, const fs::path& clone) {
  process::Command cmd;
  cmd.argv = {"git"};
  cmd.argv.insert(cmd.argv.end(), kStalledCloneOptions.begin(), kStalledCloneOptions.end());
  cmd.argv.insert(cmd.argv.end(), {"clone", "-q", "--depth", "1", "--", address, clone.string()});
  // With no prompt and no input, git fails on an address that asks for a password instead of
  // waiting for one.
  cmd.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  cmd.in = process::Stdio::Null;
  auto done = process::run(cmd, {}, kStalledCloneLimit);
  if (!done) return std::unexpected("git could not be started: " + done.error());
  if (done->stalled)
    return std::unexpected(std::string("The repository could not be fetched: ") + kCloneStalled);
  if (!done->status.success()) {
    return std::unexpected("The repository could not be fetched: " +
                           std::string(text::trim(text::utf8_lossy(done->err))));
  }
  return clone;
}

std::expected<fs::path, std::string> clone_skill(const std::string& address,
                                                 const fs::path& scratch) {
  auto clone = new_clone_folder(scratch);
  if (!clone) return clone;
  auto fetched = run_clone(address, *clone);
  if (!fetched) release_clone_of(*clone);
  return fetched;
}

// A SKILL.md at the top wins over those in sub-folders, and only one level is searched. Several
// hits are an error, not a choice; they are sorted because a directory lists its entries in no set
// order.
std::expected<fs::path, std::string> find_skill_folder(const fs::path& folder) {
  if (has_skill_md(folder)) return folder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A linked sub-folder counts only when it stays inside the folder under review.
    if (has_skill_md(it->path()) && resolves_within(it->path(), folder))
      found.push_back(it->path());
  }
  if (found.empty()) return std::unexpected(kNoSkillHere);
  if (found.size() == 1) return found.front();
  std::sort(found.begin(), found.end());
  std::string names;
  for (const auto& f : found) {
    if (!names.empty()) names += ", ";
    names += path_text(f.filename());
  }
  return std::unexpected("This holds several skills (" + names + "): give the folder of one.");
}

}  // namespace

OJson to_json(const SkillReview& r) {
  return r;
}

fs::path temp_root() {
  auto tmp = env_text("TMPDIR");
  // An empty TMPDIR counts as unset; as a path it would make the scratch folder relative to the
  // working folder.
  if (tmp && !tmp->empty()) return *tmp;
  return "/tmp";
}

fs::path skill_scratch_dir() {
  return temp_root() / "pelko-desktop-skills";
}

namespace {

// A real folder (no link) of this user that only this user may enter.
bool is_private_folder(const struct stat& st) {
  // `st` must come from lstat, or a link would pass as a folder. The mask takes in the setuid,
  // setgid and sticky bits, so 0750 and 01700 are both refused.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  // Making the folder comes first and looking only on EEXIST, which leaves no gap between a test
  // and the creation.
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(fd::errno_text(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(fd::errno_text(errno));
  if (!is_private_folder(st)) {
    return std::unexpected(path_text(folder) +
                           " is not a private folder of yours, so nothing is fetched into it.");
  }
  return {};
}

namespace {

// The clones this process made and may still copy from, oldest first. Each is held by a lock on
// its folder, so that a sweep (of this process or another) passes it over.
struct HeldClones {
  std::mutex mutex;  // guards `clones`
  std::deque<std::pair<fs::path, fd::Fd>> clones;
};

HeldClones& held_clones() {
  static HeldClones held;
  return held;
}

// A lock on the folder itself, taken without waiting; none when another holds it.
std::optional<fd::Fd> lock_folder(const fs::path& folder) {
  // flock belongs to this one opening of the folder, so a second open in the same process is
  // refused too, and a sweep skips its own process's clones. O_CLOEXEC keeps a started git from
  // inheriting the descriptor and holding the lock on.
  fd::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return dir;
}

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// The clone that holds `path` (its first component below a scratch folder), when this process
// holds it.
std::optional<fs::path> held_clone_of(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  std::lock_guard hold(held_clones().mutex);
  for (const auto& [clone, lock] : held_clones().clones) {
    // For the clone /tmp/s/u1, the path /tmp/s/u1/sub gives "sub" and the clone itself gives ".",
    // both a match; /tmp/s/u2 gives "../u2", which is none. A relative path against an absolute
    // clone gives an empty result.
    auto rest = normal.lexically_relative(clone);
    if (!rest.empty() && *rest.begin() != "..") return clone;
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> new_clone_folder(const fs::path& scratch) {
  if (auto made = ensure_private_folder(scratch); !made) return std::unexpected(made.error());
  sweep_clone_folders(scratch);
  const fs::path clone = scratch / new_uuid_v4();
  if (::mkdir(clone.c_str(), 0700) != 0) return std::unexpected(fd::errno_text(errno));
  auto lock = lock_folder(clone);
  if (!lock) {
    remove_tree(clone);
    return std::unexpected(fd::errno_text(errno));
  }
  std::optional<fs::path> oldest;
  {
    std::lock_guard hold(held_clones().mutex);
    auto& clones = held_clones().clones;
    clones.emplace_back(clone.lexically_normal(), std::move(*lock));
    // With kHeldClones at 8, the ninth clone pushes out the first. Its tree is deleted after the
    // mutex is released, since that can take long.
    if (clones.size() > kHeldClones) {
      oldest = clones.front().first;
      clones.pop_front();
    }
  }
  if (oldest) remove_tree(*oldest);
  return clone;
}

void release_clone_of(const fs::path& path) {
  // held_clone_of takes the mutex itself, and it is not recursive, so the lock below must wait
  // until that call has returned. The whole clone goes, not just `path`, so callers copy what they
  // need first.
  auto clone = held_clone_of(path);
  if (!clone) return;
  {
    std::lock_guard hold(held_clones().mutex);
    std::erase_if(held_clones().clones, [&](const auto& held) { return held.first == *clone; });
  }
  remove_tree(*clone);
}

void sweep_clone_folders(const fs::path& scratch, std::chrono::minutes min_age) {
  // Only a scratch folder that is this user's own is swept: never one a link leads elsewhere.
  struct stat st {};
  if (::lstat(scratch.c_str(), &st) != 0 || !is_private_folder(st)) return;
  const auto before = fs::file_time_type::clock::now() - min_age;
  std::error_code ec;
  fs::directory_iterator it(scratch, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    std::error_code type_ec;
    if (!fs::is_directory(fs::symlink_status(entry, type_ec))) continue;
    const auto changed = fs::last_write_time(entry, type_ec);
    // The age spares a clone another process has made but not yet locked. With the default of 60
    // minutes, one changed 59 minutes ago stays; one changed 61 minutes ago goes unless it is
    // locked.
    if (type_ec || changed > before) continue;
    // A clone some running review holds is locked; one no program holds any more goes.
    auto lock = lock_folder(entry);
    if (lock) remove_tree(entry);
  }
}

std::expected<SkillReview, std::string> fetch_skill(std::string_view place,
                                                    const fs::path& scratch) {
  const std::string trimmed(text::trim(place));
  // Only the folder path loses its trailing slashes: "/home/me/foo//" becomes "/home/me/foo", and
  // "/" stays. A git address is cloned as typed, apart from the trim.
  std::string as_folder = trimmed;
  while (as_folder.size() > 1 && as_folder.back() == '/') as_folder.pop_back();
  fs::path folder = as_folder;
  const bool git = is_git_address(trimmed);
  if (git) {
    auto clone = clone_skill(trimmed, scratch);
    if (!clone) return std::unexpected(std::move(clone.error()));
    folder = *clone;
  }
  auto review = review_folder(trimmed, folder, git);
  // A clone nothing can be installed from is not kept.
  if (git && !review) release_clone_of(folder);
  return review;
}

namespace {

std::expected<SkillReview, std::string> review_folder(const std::string& trimmed,
                                                      const fs::path& folder, bool git) {
  std::error_code ec;
  if (trimmed.empty() || !fs::is_directory(folder, ec)) return std::unexpected(kNotAPlace);
  auto skill = find_skill_folder(folder);
  if (!skill) return std::unexpected(std::move(skill.error()));
  auto content = read_utf8_file(*skill / "SKILL.md");
  if (!content) return std::unexpected(std::move(content.error()));
  const FrontMatter fm = parse_skill_front_matter(*content);
  SkillReview r{summarize_skill(*skill, fm)};
  auto walked = walk_skill_files(*skill);
  r.files = std::move(walked.files);
  r.skipped = std::move(walked.skipped);
  const FolderScan scan = find_network_addresses(*skill);
  r.scripts = scan.scripts;
  r.network = scan.network;
  r.unscanned = scan.unscanned;
  // The skill may be a sub-folder of the clone, whose .git lies at the top, so the label is read
  // from there.
  r.source = git_source_label(git ? folder : *skill);
  return r;
}

}  // namespace

}  // namespace pelko::skills
