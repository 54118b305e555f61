#pragma once
// A shell without a display: every event, channel message and request to the desktop is written
// as one JSON line to a sink, and the desktop's answers are configurable, so the real core can be
// driven and watched from tests and from pelko-ipc.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/shell.h"

namespace pelko::ipc {

class RecordingShell final : public host::Shell {
 public:
  using Sink = std::function<void(std::string line)>;

  // `data_dir` is the application data folder it reports.
  RecordingShell(Sink sink, std::filesystem::path data_dir);
  ~RecordingShell() override;

  // What the desktop answers: an error text makes the matching call fail with it.
  void set_opener_error(std::optional<std::string> error) { opener_error_ = std::move(error); }
  void set_tray_error(std::optional<std::string> error) { tray_error_ = std::move(error); }
  // While held, focus requests wait until release_focus().
  void hold_focus();
  void release_focus();

  // The tray as the setup step built it, for tests to press its items and icon.
  const std::optional<host::TrayIconSpec>& tray() const { return tray_; }

  host::ShellResult emit(std::string_view event, std::string payload_json) override;
  host::ShellResult emit_to(std::string_view label, std::string_view event,
                            std::string payload_json) override;
  host::ShellResult channel_send(const host::CallContext& owner, std::uint32_t channel_id,
                                 std::string message_json) override;
  bool request_exit(int status) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  void show_main_window() override;
  std::vector<std::string> window_labels() override;
  bool close_window(std::string_view label) override;
  host::ShellResult build_tray_icon(host::TrayIconSpec spec) override;
  host::ShellResult open_url(std::string_view url) override;
  host::ShellResult open_path(const std::filesystem::path& path) override;
  host::ShellResult notify(std::string_view title, std::string_view body) override;
  host::ShellResult focus_webview(const host::CallContext& view, bool forced) override;

 private:
  void record(const OJson& line);

  Sink sink_;
  std::filesystem::path data_dir_;
  std::optional<std::string> opener_error_;
  std::optional<std::string> tray_error_;
  std::optional<host::TrayIconSpec> tray_;

  std::mutex focus_mutex_;  // guards focus_held_
  std::condition_variable focus_released_;
  bool focus_held_ = false;
};

// Answers a call that reached no handler of the core the way the window's shell would, given that
// this shell has no plug-ins of its own: "Command {} not found".
void deliver(host::Shell& shell, host::Call call);

}  // namespace pelko::ipc
