#pragma once
// The desktop services a subsystem may use, one small port each, so that a subsystem takes only
// the port it needs and its tests fake only that port.
//
// Every member may be called from any thread; an implementation that needs its main loop posts the
// work there. Events and channel messages keep the order in which they were handed over.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/call.h"

namespace pelko::host {

using ShellResult = std::expected<void, std::string>;

// Events and channel messages to the pages.
class Events {
 public:
  virtual ~Events() = default;

  // The payload is JSON text. `emit` reaches every web view, `emit_to` those whose label equals
  // `label`.
  virtual ShellResult emit(std::string_view event, std::string payload_json) = 0;
  virtual ShellResult emit_to(std::string_view label, std::string_view event,
                              std::string payload_json) = 0;

  // A message on a channel that the calling page opened ("__CHANNEL__:{id}"); delivered to that
  // page in the order of the calls.
  virtual ShellResult channel_send(const CallContext& owner, std::uint32_t channel_id,
                                   std::string message_json) = 0;
};

// The windows and their web views.
class Windows {
 public:
  virtual ~Windows() = default;

  // Shows, unminimises and focuses the window labelled "main" and tells the page so.
  virtual void show_main_window() = 0;

  // Labels of the open windows, and closing one by label (false when there is none).
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool close_window(std::string_view label) = 0;

  // Whether the window with this label exists and has the keyboard focus; false when that cannot
  // be told. Notifications hold back while the person looks at the main window.
  virtual bool window_focused(std::string_view label) {
    (void)label;
    return false;
  }

  // Gives the keyboard focus to the calling web view's browser content; `forced` takes it even
  // from another child view of the same window. Blocking; called from the blocking pool.
  virtual ShellResult focus_webview(const CallContext& view, bool forced) = 0;
};

// A URL or a folder with the desktop's default handler.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual ShellResult open_url(std::string_view url) = 0;
  virtual ShellResult open_path(const std::filesystem::path& path) = 0;
};

// Desktop notifications.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual ShellResult notify(std::string_view title, std::string_view body) = 0;
};

// The process's life: where its data lives and how it ends.
class Lifecycle {
 public:
  virtual ~Lifecycle() = default;

  // Asks the main loop to exit with `status`. When the request cannot reach the main loop the
  // shell runs its exit clean-up and ends the process with `status` itself (and answers false).
  virtual bool request_exit(int status) = 0;

  // `<data folder>/com.pelko.desktop`.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;
};

}  // namespace pelko::host
