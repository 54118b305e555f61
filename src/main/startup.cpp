/*
 * Settles, before any window exists, whether this process is a web-runtime sub-process, which API
 * version it asks for, and which folders the browser profiles and temporary files use.
 * desktop_main runs the argument checks first; run_desktop_app then calls shorten_long_tmpdir and
 * prepare_chromium_profiles, in that order, before it configures the web runtime with the
 * resulting root. A failed profile preparation comes back as text for the caller to report.
 */
#include "main/startup.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "platform/text.h"
#include "shell/paths.h"

namespace pelko::main {

namespace {

// A regular file, or a link to one; a folder of that name does not count.
bool holds_forget_marker(const std::filesystem::path& folder) {
  std::error_code ec;
  // A failed check sets ec and yields false, so a folder whose marker cannot be examined is kept,
  // not deleted.
  return std::filesystem::is_regular_file(folder / ".forget", ec);
}

}  // namespace

bool is_subprocess_arg(std::string_view arg) {
  return arg.size() >= 7 && arg.starts_with("--type=");
}

bool has_subprocess_arg(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (is_subprocess_arg(arg)) return true;
  }
  return false;
}

int requested_api_version(const std::vector<std::string>& args, std::string_view switch_name) {
  std::string prefix = "--" + std::string(switch_name) + "=";
  for (const std::string& arg : args) {
    if (arg.starts_with("--type=") || !arg.starts_with(prefix)) continue;
    std::string_view digits = std::string_view(arg).substr(prefix.size());
    int version = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    // The whole value must be a number that fits an int: "15400" is taken, while "15400x", "-1" or
    // an empty value is passed over and the search goes on to the next argument.
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
        digits.front() != '-') {
      return version;
    }
  }
  return kDefaultApiVersion;
}

std::optional<std::string> tmpdir_replacement(const char* tmpdir) {
  std::string_view current = tmpdir ? tmpdir : "/tmp";
  // Exactly 60 bytes stays and 61 is replaced; an unset TMPDIR counts as the 4 bytes of "/tmp" and
  // needs no change.
  if (current.size() > kMaxTmpdirBytes) return std::string("/tmp");
  return std::nullopt;
}

void shorten_long_tmpdir() {
  if (auto replacement = tmpdir_replacement(std::getenv("TMPDIR"))) {
    ::setenv("TMPDIR", replacement->c_str(), 1);
  }
}

std::expected<std::filesystem::path, std::string> prepare_profile_root(
    const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(ec.message());

  std::filesystem::directory_iterator it(root, ec);
  if (ec) return root;  // an unlistable root keeps its profiles
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& entry = it->path();
    if (!text::utf8_lossy(entry.filename().native()).starts_with("browser-")) continue;
    if (!holds_forget_marker(entry)) continue;
    // remove_all unlinks symbolic links inside instead of following them.
    std::error_code removed;
    std::filesystem::remove_all(entry, removed);
    // The first folder that cannot be deleted ends the whole step, while folders removed before it
    // stay removed.
    if (removed) return std::unexpected(removed.message());
  }
  return root;
}

std::expected<std::filesystem::path, std::string> prepare_chromium_profiles() {
  auto data = shell::data_folder();
  if (!data) return std::unexpected(std::string(shell::kNoDataFolder));
  return prepare_profile_root(*data / std::string(kIdentifier) / "cef");
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace pelko::main
