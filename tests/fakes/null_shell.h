/*
 * Each override drops its arguments and returns a constant, so calls may come in any order and
 * leave nothing behind to inspect; a derived shell has to record what its test wants to see.
 */
#pragma once
// A shell that does nothing and reports success, for tests that watch only a few of its members
// (derive and override those).
#include <filesystem>
#include <string>
#include <vector>

#include "host/shell.h"

namespace pelko::testing {

class NullShell : public host::Shell {
 public:
  host::ShellResult emit(std::string_view, std::string) override { return {}; }
  host::ShellResult emit_to(std::string_view, std::string_view, std::string) override { return {}; }
  host::ShellResult channel_send(const host::CallContext&, std::uint32_t, std::string) override {
    return {};
  }
  bool request_exit(int) override { return true; }
  // Holds a path, not an error, so callers take their success branch; a test whose code reads or
  // writes files there needs to override this.
  std::expected<std::filesystem::path, std::string> app_data_dir() override { return "/nowhere"; }
  void show_main_window() override {}
  std::vector<std::string> window_labels() override { return {"main"}; }
  // False even for "main", the one label that window_labels gives.
  bool close_window(std::string_view) override { return false; }
  host::ShellResult build_tray_icon(host::TrayIconSpec) override { return {}; }
  host::ShellResult open_url(std::string_view) override { return {}; }
  host::ShellResult open_path(const std::filesystem::path&) override { return {}; }
  host::ShellResult notify(std::string_view, std::string_view) override { return {}; }
  host::ShellResult focus_webview(const host::CallContext&, bool) override { return {}; }
};

}  // namespace pelko::testing
