#pragma once
// The credentials file "pelko.env": KEY=VALUE lines holding the cloud account's key, the cloud's
// address, an optional extra root certificate and the cloud MCP tokens. Every user reads it anew;
// nothing is cached. Lines are kept verbatim so comments and unknown lines survive a rewrite.
// Cloud keys come from this file only, never from the process environment.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::cloud {

inline constexpr const char* kLicenseKey = "PELKO_LICENSE_KEY";
inline constexpr const char* kCloudUrlKey = "PELKO_CLOUD_URL";
inline constexpr const char* kCaFileKey = "PELKO_CA_FILE";
inline constexpr const char* kMcpTokenKey = "PELKO_MCP_TOKEN";
inline constexpr const char* kDesktopMcpTokenKey = "PELKO_DESKTOP_MCP_TOKEN";

inline constexpr const char* kSignInFirst = "Sign in to Pelko first.";

struct EnvFile {
  std::filesystem::path path;
  // Every line in file order, without its line end.
  std::vector<std::string> lines;
  // The file exists but could not be read as UTF-8 text. Lookups see no lines; a rewrite would
  // destroy what it holds, so writing refuses.
  bool unreadable = false;
};

struct EnvEntry {
  std::string_view key;
  std::string_view value;
};

// The whole file's bytes; the error is the system's text.
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path);

// PELKO_ENV_FILE, else PELKO_HOME/pelko.env, else <home>/.config/pelko/pelko.env.
std::filesystem::path env_file_path();

// Never fails: a missing or unreadable file has no lines.
EnvFile read_env_file(const std::filesystem::path& path);

// The key and value of an entry line (slices of `line`), none for comments, blank lines and
// lines without "=".
std::optional<EnvEntry> parse_env_line(std::string_view line);

// The value of the first entry with exactly this key; empty when there is none.
std::string env_file_get(const std::vector<std::string>& lines, std::string_view key);

// Replaces the first entry with this key by "KEY=VALUE", or appends that line.
void env_file_set(EnvFile& env, std::string_view key, std::string_view value);

// Drops every entry with this key.
void env_file_remove(std::vector<std::string>& lines, std::string_view key);

// Writes the lines, each ended by a line feed, to a temporary file beside `path` that is created
// with mode 0600, then renames it over `path`. The error is the system's text for the failing
// step. Prefer `update_env_file`, which re-reads the file under the process's env-file lock.
std::expected<void, std::string> write_env_file(const EnvFile& env);

// What a read-modify-write does with the fresh file: true to write it, false to leave it as is.
using EnvFileChange = std::function<std::expected<bool, std::string>(EnvFile&)>;

// One read-modify-write of the file at `path`, serialised with every other one in the process:
// takes the lock, re-reads the file, applies `change` and writes the result when asked to.
std::expected<void, std::string> update_env_file(const std::filesystem::path& path,
                                                 const EnvFileChange& change);

}  // namespace pelko::cloud
