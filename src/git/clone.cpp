/*
 * Clones a repository by running git as a child process and reading its standard error while it
 * works. The address is checked first, then the parent folder is created and git is started with
 * the caller's environment pairs laid over the common ones. Each finished line of standard error
 * goes through the progress parser, which reports a percentage, drops the line or keeps it for the
 * failure text. The token and redirect helpers only build environment pairs; they reach git when
 * the caller hands them to the clone as extra_env.
 */
#include "git/clone.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "git/git.h"
#include "platform/base64.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/text.h"

namespace pelko::git {

namespace {

// Compared for exact equality with the text before the first colon, so progress depends on git
// writing its messages in English.
constexpr std::string_view kPhases[] = {"Counting objects", "Enumerating objects",
                                        "Compressing objects", "Receiving objects",
                                        "Resolving deltas"};

bool has_control_character(std::string_view s) {
  // Read as unsigned: as a negative signed char, a byte of a UTF-8 sequence would pass for one
  // below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The authority of a "scheme://authority/..." address after `scheme_len` bytes, without the
// user part; empty when there is none.
std::string_view url_host(std::string_view address, std::size_t scheme_len) {
  std::string_view rest = address.substr(scheme_len);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  return authority;
}

}  // namespace

std::expected<void, std::string> check_clone_address(std::string_view address) {
  auto refuse = [] { return std::unexpected(std::string(kUnsafeAddress)); };
  if (address.empty() || address.starts_with('-') || has_control_character(address) ||
      address.find(' ') != std::string_view::npos)
    return refuse();
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("ssh://")}) {
    if (!text::ascii_istarts_with(address, scheme)) continue;
    std::string_view host = url_host(address, scheme.size());
    if (host.empty() || host.starts_with('-') || host.starts_with(':')) return refuse();
    return {};
  }
  // Any other "scheme://" (file, http, ext, fd ...) is refused; so is "scheme::address".
  if (address.find("://") != std::string_view::npos || address.find("::") != std::string_view::npos)
    return refuse();
  // The scp form: [user@]host:path, with no "/" before the ":".
  auto colon = address.find(':');
  if (colon == std::string_view::npos) return refuse();
  std::string_view authority = address.substr(0, colon);
  if (authority.find('/') != std::string_view::npos) return refuse();
  // Without an "@", rfind gives npos and adding 1 wraps to 0, so the whole authority is the host.
  // For "git@host:group/app" the authority is "git@host" and the host is "host".
  std::string_view host = authority.substr(authority.rfind('@') + 1);
  if (host.empty() || host.starts_with('-') || colon + 1 >= address.size()) return refuse();
  return {};
}

EnvPairs set_git_clone_token_env(std::string_view address, std::string_view token) {
  if (token.empty() || !text::ascii_istarts_with(address, "https://")) return {};
  std::string_view host = url_host(address, 8);
  if (host.empty()) return {};
  return {{"GIT_CONFIG_COUNT", "1"},
          {"GIT_CONFIG_KEY_0", "http.https://" + std::string(host) + "/.extraHeader"},
          {"GIT_CONFIG_VALUE_0",
           "Authorization: Basic " + base64::encode("oauth2:" + std::string(token))}};
}

EnvPairs clone_env_without_redirects(std::string_view address, std::string_view token) {
  EnvPairs env = set_git_clone_token_env(address, token);
  // With a token the env already holds the count and pair 0, so the redirect setting becomes pair
  // 1 and the count "2". Without one, the setting is pair 0 and the count "1".
  const std::string index = env.empty() ? "0" : "1";
  if (env.empty()) env.emplace_back("GIT_CONFIG_COUNT", "1");
  // Relies on GIT_CONFIG_COUNT being the first pair, and must run before the two appends below,
  // which change the size it tests.
  env.front().second = env.size() == 1 ? "1" : "2";
  env.emplace_back("GIT_CONFIG_KEY_" + index, "http.followRedirects");
  env.emplace_back("GIT_CONFIG_VALUE_" + index, "false");
  return env;
}

void parse_clone_progress_line(std::string_view bytes, const ProgressReceiver& receiver,
                               std::string& collected) {
  const std::string decoded = text::utf8_lossy(bytes);
  const std::string_view line = text::trim(decoded);
  if (line.empty() || line.starts_with("Cloning into")) return;
  std::string_view rest = line;
  while (rest.starts_with("remote:")) rest = text::trim(rest.substr(7));
  // "remote: Counting objects:  45% (9/20)" has lost its prefix by now; the phase is "Counting
  // objects", the first word after the colon "45%", and the receiver gets "Counting objects 45%".
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view phase = rest.substr(0, colon);
    for (std::string_view known : kPhases) {
      if (phase != known) continue;
      std::string_view after = text::trim(rest.substr(colon + 1));
      std::string_view word = after.substr(0, after.find_first_of(" \t"));
      // A known phase without a percentage, such as "Enumerating objects: 20, done.", is no step
      // and falls through to the test for relayed lines.
      if (!word.empty() && word.ends_with('%')) {
        if (receiver) receiver(std::string(phase) + " " + std::string(word));
        return;
      }
    }
  }
  // Tests line and not rest, because rest no longer has the prefix.
  if (line.starts_with("remote:")) return;
  collected.append(line);
  collected += '\n';
}

std::expected<void, std::string> clone_repository_with_progress(
    std::string_view address, const std::filesystem::path& target, const EnvPairs& extra_env,
    const ProgressReceiver& receiver, std::chrono::milliseconds stall_limit) {
  if (auto ok = check_clone_address(address); !ok) return ok;
  std::filesystem::path parent = target.lexically_normal();
  // "/a/b/" has no file name, so this step gives "/a/b" and the next one "/a"; without it the
  // target itself would be taken for its parent.
  if (!parent.has_filename()) parent = parent.parent_path();  // a trailing "/"
  parent = parent.parent_path();
  // A bare name such as "repo" leaves an empty parent, and "/" is its own parent; both are
  // refused.
  if (parent.empty() || parent == target.lexically_normal())
    return std::unexpected(std::string(kNoParentFolder));
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.message());

  process::Command command;
  command.argv = {"git"};
  command.argv.insert(command.argv.end(), kStalledTransferOptions.begin(),
                      kStalledTransferOptions.end());
  command.argv.insert(command.argv.end(),
                      {"clone", "--progress", "--", std::string(address), target.string()});
  command.cwd = parent;
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Null;
  command.err = process::Stdio::Pipe;
  // The phases are read by their English names.
  command.env_set = git_environment();
  for (const auto& pair : extra_env) {
    // Drops an earlier pair of the same name, so each name occurs once and the caller's value
    // wins.
    std::erase_if(command.env_set, [&](const auto& p) { return p.first == pair.first; });
    command.env_set.push_back(pair);
  }
  auto child = process::spawn(command);
  if (!child) return std::unexpected("git could not be started: " + child.error());

  std::string collected, line;
  char buf[4096];
  const int err = child->stderr_pipe().get();
  process::StallWatch watch(child->pid(), stall_limit);
  bool stalled = false;
  for (;;) {
    pollfd ready{err, POLLIN, 0};
    // Waits at most one watch interval, so the stall check also runs while git writes nothing.
    int polled = ::poll(&ready, 1, static_cast<int>(watch.interval().count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled >= 0 && watch.stalled()) {
      stalled = true;
      child->signal(SIGKILL);
      break;
    }
    if (polled == 0) continue;
    ssize_t n = ::read(err, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      // git redraws a progress line with "\r", so either character ends a line. "\r\n" yields an
      // extra empty line, which the parser ignores; a line split over two reads stays in `line`
      // until its end arrives.
      if (buf[i] == '\n' || buf[i] == '\r') {
        parse_clone_progress_line(line, receiver, collected);
        line.clear();
      } else {
        line += buf[i];
      }
    }
  }
  // The last line may have come without a line end.
  parse_clone_progress_line(line, receiver, collected);
  child->stderr_pipe().reset();

  // Also reached after a kill, so that the ended child is waited for.
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  // Tested before the exit status, since a killed git would otherwise be reported with whatever
  // messages it had left.
  if (stalled) return std::unexpected(std::string(kRemoteStalled));
  if (status->success()) return {};
  std::string_view messages = text::trim(collected);
  if (messages.empty()) return std::unexpected(std::string(kNotCloned));
  return std::unexpected("The repository could not be cloned: " + std::string(messages));
}

void remove_folder_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  // remove_all removes a symbolic link itself and never follows it.
  std::filesystem::remove_all(folder, ec);
}

}  // namespace pelko::git
