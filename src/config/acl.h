#pragma once
// The permission tables of the web UI and the check every page call passes before it reaches a
// handler. Program commands (no "plugin:" prefix) pass only from the program's own pages; shell
// commands ("plugin:{group}|{command}") pass only where the resolved tables grant them.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::config {

// Who made a call: the calling web view's window and web view labels, and whether its page is one
// of the program's own (served from the embedded assets).
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local_page;
};

// Nothing when allowed, else the refusal sentence "Command {} not allowed by ACL".
std::expected<void, std::string> check_command(std::string_view command, const CallOrigin& origin);

// The shell's internal command that hands channel data to the page.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";

// One grant of a command: the pages it applies to and the window / web view label patterns
// ("*" stands for any run of characters).
struct Grant {
  bool local = true;  // pages of the program's own origin; else remote_urls
  std::vector<std::string> remote_urls;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::string> scope;

  bool operator==(const Grant&) const = default;
};

// A named permission of a manifest: the commands it allows or denies, or a scope it carries.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::vector<std::string> scope_allow;
};

// The permissions of one group of shell commands ("core:window", "dialog" ...).
struct Manifest {
  std::vector<std::string> default_set;
  std::map<std::string, Permission> permissions;
  std::vector<std::string> commands;
};

// What the shell consults at run time, keyed by full command name ("plugin:window|close").
struct ResolvedTables {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, std::vector<std::string>> command_scopes;  // by full command name
  std::map<std::string, std::vector<std::string>> global_scopes;   // by group ("opener")
  bool has_app_manifest = false;  // none: program commands from local pages skip the tables
};

struct PermissionTables {
  std::map<std::string, Manifest> manifests;
  ResolvedTables resolved;
};

// Resolves a capability against the manifests; the error names the unknown manifest or
// permission.
std::expected<PermissionTables, std::string> build_permission_tables(
    std::string_view manifests_json, std::string_view capability_json);

// Built from the compiled-in manifests and capability on first use, then kept read-only.
const PermissionTables& permission_tables();

// Checks a call against given tables (check_command uses the compiled-in ones).
std::expected<void, std::string> check_command(const PermissionTables& tables,
                                               std::string_view command, const CallOrigin& origin);

// Whether a label pattern ("main", "pip-*") matches a label.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace pelko::config
