#pragma once
// The configuration compiled into the program: identity, the one configured window, the
// content-security policy, development settings, bundle icons and the updater's settings, plus the
// default window icon and the application context that start-up builds once.
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace pelko::config {

// A semantic version (major.minor.patch[-pre][+build]); ordered by semantic-version precedence.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty for a release
  std::string build;  // ignored by the ordering

  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// "Not a semantic version: {text}" when the text does not parse.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string url;  // page of the embedded web UI
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;
  bool drag_drop = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> theme;  // none: follow the desktop
  std::string title_bar_style = "visible";
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool browser_extensions = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
  std::optional<bool> background_throttling;
  std::optional<std::string> user_agent;
  std::optional<std::string> window_class_name;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> additional_browser_args;
};

struct PackageInfo {
  std::string name;
  std::string description;
  std::string authors;
  std::string version;
};

struct DevSettings {
  std::string dev_url;        // the web UI's development server, for development builds only
  std::string frontend_dist;  // relative to the configuration folder
};

struct UpdaterSettings {
  std::string pubkey;  // base64 of a minisign public-key file
  std::vector<std::string> endpoints;
  std::string windows_install_mode;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  SemVer semver;
  PackageInfo package;
  DevSettings build;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string script_hash;  // 'sha256-…' source that applies to every HTML asset
  std::map<std::string, std::vector<std::string>> page_hashes;  // per-page extra hashes
  std::vector<std::string> icons;
  Json plugins;  // plug-in settings by plug-in name ("updater")
  UpdaterSettings updater;

  // The window labelled "main".
  const WindowConfig& main_window() const;
};

// Reads a configuration text; the error names the field at fault.
std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text);

// The compiled-in configuration, read once on first use.
const AppConfig& app_config();

// A raw RGBA image, four bytes a pixel, row by row.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 32 x 32 icon the shell gives windows that have none of their own.
Icon default_window_icon();

}  // namespace pelko::config
