/*
 * Works out from local git data whether a branch can be published, and publishes it.
 * branch_publish_state builds the whole picture: it reads branch, origin and target first, stops
 * early when there is nothing to count, then adds either a refusal or a merge request link.
 * push_thread_branch relies on that picture for its checks, pushes, and reads it again for the
 * answer. The helpers turn git's text into names, counts and URL parts.
 */
#include "git/push.h"

#include <charconv>

#include "git/clone.h"
#include "git/git.h"
#include "platform/text.h"

namespace pelko::git {

namespace {

std::optional<std::string> origin_default_branch(std::string_view folder) {
  auto out = run_git(folder, kOriginDefaultBranch);
  if (!out) return std::nullopt;
  std::string_view name = text::trim(*out);
  while (name.starts_with("origin/")) name.remove_prefix(7);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Zero stands for anything but a whole decimal number that fits: "+12" gives 12, while "12x", an
// empty text and an overflow give 0.
std::int64_t read_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

std::int64_t count_of(std::string_view folder, const std::vector<std::string>& arguments) {
  auto out = run_git(folder, arguments);
  if (!out) return 0;
  return read_decimal(text::trim(*out));
}

std::optional<std::string> host_of_address(std::string_view address) {
  std::string_view host;
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    std::string_view name = address.substr(0, scheme);
    if (name != "ssh" && name != "http" && name != "https") return std::nullopt;
    std::string_view authority = address.substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    // User info goes before the port is cut: in "user:x@host:22" the first ":" belongs to the user
    // part, and cutting there would give "user" as the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    host = authority.substr(0, authority.find(':'));
  } else {
    auto colon = address.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = address.substr(0, colon);
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  }
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::string encode_branch(std::string_view branch) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up still give kHex indexes of 0 to 15; "fix/é" becomes
  // "fix%2F%C3%A9".
  for (unsigned char c : branch) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace

OJson publish_state_json(const PublishState& state) {
  return state;
}

std::string refusal_text(std::string_view branch) {
  return "This thread works on " + std::string(branch) +
         ": push it from your terminal, or start a thread with its own branch.";
}

std::optional<std::string> merge_request_url(std::string_view origin_address,
                                             std::string_view branch) {
  std::string_view address = text::trim(origin_address);
  auto host = host_of_address(address);
  if (!host) return std::nullopt;
  auto path = repository_path_of_address(address);
  if (!path) return std::nullopt;
  return "https://" + *host + "/" + *path +
         "/-/merge_requests/new?merge_request%5Bsource_branch%5D=" + encode_branch(branch);
}

PublishState branch_publish_state(std::string_view folder) {
  PublishState state;
  state.branch = current_branch_name(folder);
  std::string address;
  if (auto out = run_git(folder, kOriginUrl)) address = std::string(text::trim(*out));
  state.remote = !address.empty();
  state.target = origin_default_branch(folder);
  // Without origin, a named branch and a commit there is nothing to compare, so pushed, ahead,
  // link and refusal keep their defaults; target is already filled.
  if (!state.remote || state.branch.empty() || state.branch == "HEAD" ||
      !run_git(folder, kVerifyHead))
    return state;
  // The full ref name keeps a local branch or tag with a similar name from being picked.
  const std::string remote_ref = "refs/remotes/origin/" + state.branch;
  state.pushed = run_git(folder, {"rev-parse", "--verify", "-q", remote_ref}).has_value();
  state.ahead = state.pushed ? count_of(folder, {"rev-list", "--count", remote_ref + "..HEAD"})
                             : count_of(folder, kUnpushedCount);
  auto default_branch = origin_default_branch(folder);
  // main and master are refused even when origin's default is another branch or unknown; pushed
  // and ahead are still reported.
  if (state.branch == "main" || state.branch == "master" ||
      (default_branch && *default_branch == state.branch)) {
    state.refused = refusal_text(state.branch);
    return state;
  }
  state.merge_request_url = merge_request_url(address, state.branch);
  return state;
}

std::expected<PublishState, std::string> push_thread_branch(std::string_view folder) {
  PublishState state = branch_publish_state(folder);
  if (!state.remote) return std::unexpected(kNoOriginToPush);
  // A detached head (or a branch git cannot name) would push to refs/heads/HEAD or to nothing.
  if (state.branch.empty() || state.branch == "HEAD") return std::unexpected(kNoBranchToPush);
  if (state.refused) return std::unexpected(*state.refused);
  // Options placed ahead of the subcommand are read by git itself, so these must come before
  // "push".
  std::vector<std::string> push = kStalledTransferOptions;
  push.insert(push.end(), {"push", "-q", "-u", "origin", "HEAD:refs/heads/" + state.branch});
  auto pushed = run_git(folder, push, {}, kStalledRemoteLimit);
  if (!pushed) return std::unexpected(pushed.error());
  // Read again rather than patched: git moves its local copy of the remote branch on a successful
  // push, so pushed and ahead change without a fetch.
  return branch_publish_state(folder);
}

}  // namespace pelko::git
