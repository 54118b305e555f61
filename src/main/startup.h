#pragma once
// The start-up steps that need no display: telling a web-runtime sub-process apart, the temporary
// folder rule, the data folder, and the preparation of the browser profile root.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::main {

inline constexpr std::string_view kIdentifier = "com.pelko.desktop";
inline constexpr int kDefaultApiVersion = 15400;
inline constexpr std::size_t kMaxTmpdirBytes = 60;

// An argument of at least 7 bytes that begins with "--type=".
bool is_subprocess_arg(std::string_view arg);

// Whether any argument (the program name included) marks a sub-process.
bool has_subprocess_arg(const std::vector<std::string>& args);

// The API version asked for with "--{switch_name}={decimal}" among the arguments that are not
// "--type=" ones; kDefaultApiVersion when there is none.
int requested_api_version(const std::vector<std::string>& args, std::string_view switch_name);

// "/tmp" when the temporary folder (TMPDIR, or "/tmp" when unset) is longer than 60 bytes.
std::optional<std::string> tmpdir_replacement(const char* tmpdir);

// Applies tmpdir_replacement to this process's TMPDIR.
void shorten_long_tmpdir();

// Creates `root` with its parents and deletes every "browser-*" folder in it that holds a regular
// file ".forget". The error is the system's text.
std::expected<std::filesystem::path, std::string> prepare_profile_root(
    const std::filesystem::path& root);

// The same for `<data folder>/com.pelko.desktop/cef`.
std::expected<std::filesystem::path, std::string> prepare_chromium_profiles();

// A text in double quotes with `"` and `\` escaped, as fatal start-up errors quote their cause.
std::string quote_text(std::string_view text);

}  // namespace pelko::main
