#pragma once
// A shell that does nothing and reports success, for tests that watch only a few of its members
// (derive and override those).
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"

namespace pelko::testing {

class NullShell : public app::Shell {
 public:
  app::ShellResult emit(std::string_view, std::string) override { return {}; }
  app::ShellResult emit_to(std::string_view, std::string_view, std::string) override { return {}; }
  app::ShellResult channel_send(const app::CallContext&, std::uint32_t, std::string) override {
    return {};
  }
  bool request_exit(int) override { return true; }
  std::expected<std::filesystem::path, std::string> app_data_dir() override { return "/nowhere"; }
  void show_main_window() override {}
  std::vector<std::string> window_labels() override { return {"main"}; }
  bool close_window(std::string_view) override { return false; }
  std::expected<app::TrayMenuItem, std::string> make_tray_menu_item(std::string id,
                                                                    std::string label) override {
    return app::TrayMenuItem{std::move(id), std::move(label)};
  }
  std::expected<app::TrayMenu, std::string> make_tray_menu(
      std::vector<app::TrayMenuItem> items) override {
    return app::TrayMenu{std::move(items)};
  }
  app::ShellResult build_tray_icon(app::TrayIconSpec) override { return {}; }
  app::ShellResult open_url(std::string_view) override { return {}; }
  app::ShellResult open_path(const std::filesystem::path&) override { return {}; }
  app::ShellResult notify(std::string_view, std::string_view) override { return {}; }
  app::ShellResult focus_webview(const app::CallContext&, bool) override { return {}; }
};

}  // namespace pelko::testing
