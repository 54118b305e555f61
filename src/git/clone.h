#pragma once
// Cloning with git's progress on: standard error is read while git runs, each progress step goes
// to the caller's receiver and git's own messages make up the failure text. Only https, ssh and
// user@host:path addresses are cloned; a clone token never appears in git's arguments or in the
// stored remote, only in git's environment, as a header for the address's own host. Blocks until
// git has exited: run it on the pool for blocking work.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::git {

// clang-format off
inline constexpr const char* kNoParentFolder = "This folder has no parent to clone into.";
inline constexpr const char* kNotCloned = "The repository could not be cloned.";
inline constexpr const char* kUnsafeAddress = "Pelko clones only https, ssh and user@host:path addresses.";
// clang-format on

// clang-format off
inline constexpr const char* kRemoteStalled = "The repository could not be cloned: the remote stopped answering.";
// clang-format on

// A git command that reaches a remote and does nothing for this long (no byte through any of its
// processes, connecting included) is ended; git itself gives up on a transfer that slows below a
// byte a second for as long (its low-speed limit, the options below, before the sub-command).
inline constexpr std::chrono::seconds kStalledRemoteLimit{30};
inline const std::vector<std::string> kStalledTransferOptions = {"-c", "http.lowSpeedLimit=1", "-c",
                                                                 "http.lowSpeedTime=30"};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// Called on the cloning thread with each step, for example "Receiving objects 45%".
using ProgressReceiver = std::function<void(const std::string&)>;

// Nothing for an https://, ssh:// or user@host:path address; kUnsafeAddress for any other, for
// one that begins with "-", names no host, or holds a control character.
std::expected<void, std::string> check_clone_address(std::string_view address);

// The environment that hands git the token as "Authorization: Basic base64(oauth2:token)" for the
// https host of `address` only; nothing for an empty token or an address that is not https.
EnvPairs set_git_clone_token_env(std::string_view address, std::string_view token);

// set_git_clone_token_env's pairs, and git told to follow no redirect, so that a code host
// cannot send the clone (and with it the header) on to another address.
EnvPairs clone_env_without_redirects(std::string_view address, std::string_view token);

// `git clone --progress -- <address> <target>` from the target's parent folder (created when
// missing), with GIT_TERMINAL_PROMPT=0 and then `extra_env` on top of our environment. A clone
// that stalls for `stall_limit` is ended with kRemoteStalled.
std::expected<void, std::string> clone_repository_with_progress(
    std::string_view address, const std::filesystem::path& target, const EnvPairs& extra_env,
    const ProgressReceiver& receiver, std::chrono::milliseconds stall_limit = kStalledRemoteLimit);

// One line of git's standard error: a progress step goes to the receiver; any other line not
// relayed from the remote is appended, with "\n", to `collected`.
void parse_clone_progress_line(std::string_view bytes, const ProgressReceiver& receiver,
                               std::string& collected);

// Deletes the folder and all it holds (a symbolic link in its place is removed, not followed);
// failures are ignored.
void remove_folder_tree(const std::filesystem::path& folder);

}  // namespace pelko::git
