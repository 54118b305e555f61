#pragma once
// The setup step: turns the freshly built application into the running system, once, on the main
// loop's thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/child_views.h"
#include "host/shell.h"

namespace pelko::app {

inline constexpr const char* kProductName = "Pelko Desktop";
inline constexpr const char* kTrayId = "pelko-background";
inline constexpr const char* kMcpFilePrefix = "pelko-desktop-mcp-";

// What the setup step takes from start-up and the configuration.
struct SetupInputs {
  std::filesystem::path cef_profile_root;
  std::string version;                     // the program's version from the configuration
  std::optional<host::Icon> default_icon;  // the configuration's default window icon
  // The window's child views and pop-out windows; none without a window (pelko-ipc).
  host::ChildViews* child_views = nullptr;
};

// Tray, database, sweep of stale per-turn files, run registry and sink, browser registry, local
// MCP endpoint, the managed values VoiceState, ModelCatalogCache, Updates and App (in that order),
// then the background poll loop. An error stops start-up.
std::expected<void, std::string> setup_app(host::Shell& shell, const SetupInputs& inputs);

// Removes files named "pelko-desktop-mcp-*" at least 60 s old from the temporary folder (TMPDIR,
// else "/tmp"). Errors are swallowed.
void sweep_stale_mcp_files();
// The same in `dir`, measuring ages against `now`.
void sweep_stale_mcp_files_in(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now);

// The tray's handlers: "desktop-show" brings the main window back, "desktop-quit" exits with 0.
void on_tray_menu_event(host::Shell& shell, std::string_view item_id);
// A left click (on release) or a left double click brings the main window back.
void on_tray_icon_event(host::Shell& shell, const host::TrayIconEvent& event);

}  // namespace pelko::app
