#pragma once
// Claude Code's plug-ins: the marketplaces it knows and what they offer (read from its own files,
// never written), the review of one plug-in before it is installed, and installing, updating and
// switching plug-ins through Claude Code's own command line.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::skills {

namespace fs = std::filesystem;

inline constexpr const char* kGitHubHost = "github.com";
inline constexpr const char* kNotListed = "This plugin is not one Claude Code listed.";
inline constexpr const char* kNoClaude = "Claude Code is not installed on this machine.";

fs::path claude_plugins_dir();

// The parsed file, or null when it is missing, unreadable, not UTF-8 or not JSON.
Json read_json_file(const fs::path& path);

struct KnownMarketplace {
  std::string name;
  fs::path location;
};

std::vector<KnownMarketplace> read_known_marketplaces();
std::vector<Json> marketplace_plugin_entries(const fs::path& marketplace);
std::string plugin_source_label(const Json& source);

// The answer of `plugins_browse`.
OJson browse_plugins();

struct PluginPart {
  std::string kind;
  std::string name;
  std::string what;
};
PELKO_JSON_WRITER(PluginPart, kind, name, what)

struct PluginReview {
  std::string name;
  std::string marketplace;
  std::string description;
  std::string version;
  std::string source;
  std::string dir;
  std::vector<PluginPart> parts;
  std::size_t files = 0;
  std::vector<std::string> scripts;
  std::vector<std::string> network;
  std::string commit;
};
PELKO_JSON_WRITER(PluginReview, name, marketplace, description, version, source, dir, parts, files,
                  scripts, network, commit)

OJson to_json(const PluginReview& review);

// "pelko-desktop-plugins" in the temporary folder.
fs::path plugin_scratch_dir();

// A pinned commit is 7 to 40 hexadecimal digits.
bool is_commit_name(std::string_view sha);

// Clones `address` into a new private folder of `scratch`, at `commit` when one is given.
std::expected<fs::path, std::string> fetch_plugin_repository(
    const std::string& address, const fs::path& scratch, const std::optional<std::string>& commit);

std::expected<PluginReview, std::string> review_plugin(const std::string& marketplace,
                                                       const std::string& name,
                                                       const fs::path& scratch);

// 1 to 120 bytes of ASCII letters, digits, "-", "_" and ".", not beginning with "-".
bool is_plugin_identifier(std::string_view part);

std::expected<std::string, std::string> install_plugin(const fs::path& program,
                                                       const std::string& marketplace,
                                                       const std::string& name,
                                                       const std::string& scope,
                                                       const std::optional<fs::path>& project);
std::expected<std::string, std::string> update_plugin(const fs::path& program,
                                                      const std::string& marketplace,
                                                      const std::string& name);
std::expected<std::string, std::string> set_plugin_enabled(const fs::path& program,
                                                           const std::string& marketplace,
                                                           const std::string& name, bool on);

}  // namespace pelko::skills
