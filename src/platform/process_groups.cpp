// The records of process groups, and the end of what a gone program left of them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/proc_files.h"
#include "platform/process.h"
#include "platform/uuid.h"

namespace pelko::process {

using fd::errno_text;
using fd::Fd;
using fd::write_all;

namespace {

// Both the writer of a record and its later reader take the id through here, so the two texts
// compare equal without the trailing newline.
std::string boot_id() {
  std::string id = files::read_file("/proc/sys/kernel/random/boot_id").value_or("");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Whether the ":"-separated list holds the token.
bool lists_token(std::string_view list, std::string_view token) {
  // Compares whole elements: for "b" in "a:b", "a" fails, the prefix up to the colon goes, and the
  // remaining "b" matches. A token that is only part of an element does not count.
  for (;;) {
    auto colon = list.find(':');
    if (list.substr(0, colon) == token) return true;
    if (colon == std::string_view::npos) return false;
    list.remove_prefix(colon + 1);
  }
}

// A group's token in kGroupTokenVariable; a run's (group 0) in the list of kRunTokensVariable.
bool carries_token(pid_t pid, pid_t pgid, const std::string& token) {
  // An environment that cannot be read becomes empty text, in which no token is found, so the
  // process is left alone.
  std::string env = files::read_file("/proc/" + std::to_string(pid) + "/environ").value_or("");
  if (pgid != 0) {
    const std::string entry = std::string(kGroupTokenVariable) + "=" + token;
    // The added NULs let the first and last entries match like the others, and only whole: neither
    // a longer variable name ending in this one nor a longer value starting with the token is
    // taken for it.
    return (std::string(1, '\0') + env + std::string(1, '\0'))
               .find(std::string(1, '\0') + entry + std::string(1, '\0')) != std::string::npos;
  }
  const std::string name = std::string(kRunTokensVariable) + "=";
  std::string_view rest(env);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    if (entry.starts_with(name) && lists_token(entry.substr(name.size()), token)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// None for a file that is missing, malformed or out of range; `end_left_groups` then deletes it
// without signalling anything.
std::optional<GroupRecord> read_group_record(const std::filesystem::path& file) {
  auto json = parse_json(files::read_file(file).value_or(""));
  if (!json || !json->is_object()) return std::nullopt;
  // A missing key or a value of the wrong type throws, and the handler turns that into "no
  // record".
  try {
    GroupRecord r;
    r.boot_id = json->at("boot_id").get<std::string>();
    r.owner_pid = json->at("owner_pid").get<pid_t>();
    r.owner_start = json->at("owner_start").get<std::uint64_t>();
    r.pgid = json->at("pgid").get<pid_t>();
    r.token = json->at("token").get<std::string>();
    // Group 0 is allowed because it marks a run's record. An empty token is refused, since it
    // would match an empty list element in a stranger's environment.
    if (r.pgid < 0 || r.pgid == 1 || r.token.empty()) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Pid and start time must both match: if pid 500 was recorded with start 1000 and now shows start
// 9000, the pid was reused and the owner is gone.
bool owner_runs(const GroupRecord& r) {
  if (r.owner_pid <= 0) return false;
  auto stat = proc::stat_of(r.owner_pid);
  return stat && stat->start == r.owner_start && stat->state != 'Z' && stat->state != 'X';
}

// SIGKILL to `pid` when it is in `pgid` and carries `token`. The pidfd is opened first, so the
// checks and the signal concern one process even if the pid is reused meanwhile. (The calls go
// through syscall: the glibc header lacks C linkage.)
bool kill_if_ours(pid_t pid, pid_t pgid, const std::string& token) {
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // ENOSYS means a kernel without pidfds, where plain `kill` below is the fallback; any other
  // failure, such as a process already gone, ends the attempt.
  if (!pidfd && errno != ENOSYS) return false;
  // The caller's own look at this pid came before the pidfd was opened, so group and token are
  // checked afresh here.
  auto stat = proc::stat_of(pid);
  if (!stat || (pgid != 0 && stat->pgid != pgid) || !carries_token(pid, pgid, token)) return false;
  if (pidfd) return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
  return ::kill(pid, SIGKILL) == 0;
}

}  // namespace

// A UUID's text holds no ":", so it can stand as one element of the run tokens list.
std::string new_group_token() {
  return new_uuid_v4();
}

GroupRecord own_group_record(pid_t pgid, std::string token) {
  GroupRecord r;
  r.boot_id = boot_id();
  r.owner_pid = ::getpid();
  if (auto stat = proc::stat_of(r.owner_pid)) r.owner_start = stat->start;
  r.pgid = pgid;
  r.token = std::move(token);
  return r;
}

GroupRecordFile::~GroupRecordFile() {
  // An empty path marks an object that was moved from; the file now belongs to the other one.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::expected<GroupRecordFile, std::string> write_group_record(const std::filesystem::path& folder,
                                                               const GroupRecord& record) {
  // Creates the last folder of the path only, and leaves the mode of an existing one as it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text(errno));
  OJson json;
  json["boot_id"] = record.boot_id;
  json["owner_pid"] = record.owner_pid;
  json["owner_start"] = record.owner_start;
  json["pgid"] = record.pgid;
  json["token"] = record.token;
  const std::string text = dump(json) + "\n";
  // The token is ours (a UUID), so it makes a safe file name.
  std::filesystem::path path = folder / (record.token + ".json");
  // O_EXCL makes an existing file an error instead of overwriting another record.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(errno_text(errno));
  // Owns the file from here on, so a failed write or close below removes the partial record on
  // return.
  GroupRecordFile owner(path);
  if (!write_all(file.get(), text)) return std::unexpected(errno_text(errno));
  if (!file.close()) return std::unexpected(errno_text(errno));
  return owner;
}

std::size_t end_left_groups(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator records(folder, ec);
  if (ec) return 0;
  const std::string boot = boot_id();
  // Tokens by group, of the records whose owner is gone; those records go once signalled.
  std::multimap<pid_t, std::string> left;
  std::vector<std::filesystem::path> done;
  for (const auto& entry : records) {
    if (entry.path().extension() != ".json") continue;
    auto record = read_group_record(entry.path());
    if (record && record->boot_id == boot && owner_runs(*record)) continue;
    // A record that is unreadable or of another boot adds nothing here but still lands in `done`:
    // it is deleted with no signal sent.
    if (record && record->boot_id == boot) left.emplace(record->pgid, record->token);
    done.push_back(entry.path());
  }
  std::size_t signalled = 0;
  if (!left.empty()) {
    for (const pid_t pid : proc::pids()) {
      auto stat = proc::stat_of(pid);
      if (!stat) continue;
      bool hit = false;
      // Tries the tokens recorded for the process's own group first, then those of runs, which are
      // kept under 0 and apply to any group.
      for (pid_t group : {stat->pgid, pid_t{0}}) {
        auto [first, last] = left.equal_range(group);
        for (auto it = first; it != last && !hit; ++it)
          hit = kill_if_ours(pid, it->first, it->second);
        // Stops after a hit so a process counts once; a process in group 0 has already been
        // through the run tokens.
        if (hit || stat->pgid == 0) break;
      }
      if (hit) ++signalled;
    }
  }
  // Records go only after the signals, so if this program dies midway the next start finds them
  // again.
  for (const auto& path : done) std::filesystem::remove(path, ec);
  return signalled;
}

}  // namespace pelko::process
