#pragma once
// The browser engine a thread browser runs on: one browser process spoken to with the DevTools
// protocol. Tabs carry ids of our own (decimal text, "1" for the first tab); the engine maps them
// to its targets. `ChromiumEngine` is the real one; tests hand in fakes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace pelko::browser {

// clang-format off
inline constexpr const char* kBrowserClosed = "This browser is closed.";
inline constexpr const char* kBrowserClosedWhileWaiting = "The browser was closed.";
inline constexpr const char* kTabUnavailable = "This browser tab is no longer available.";
inline constexpr const char* kAnswerTimedOut = "Chromium took too long to answer.";
inline constexpr const char* kActionRefused = "Chromium refused the browser action.";
inline constexpr const char* kIdsExhausted = "native CEF DevTools message identifiers are exhausted";
inline constexpr const char* kBrowserNotInitialized = "The embedded browser is not initialized.";
inline constexpr const char* kCreationTimedOut = "Chromium did not finish creating the browser.";
// clang-format on

// One picture of a tab's page from its screencast: the encoded image (JPEG) and the size of the
// page's viewport it shows, in CSS pixels.
struct ScreencastFrame {
  std::vector<std::uint8_t> image;
  double page_width = 0;
  double page_height = 0;
};

// Receives the frames on the engine's own thread; it must not call back into the engine.
using FrameSink = std::function<void(ScreencastFrame)>;

struct EngineTab {
  std::string id;   // our own tab id
  std::string url;  // the main frame's address; empty when unknown
  bool popup = false;
};

class BrowserEngine {
 public:
  virtual ~BrowserEngine() = default;
  // Sends one DevTools command to the tab and waits up to `timeout` for its answer: the result
  // object, or the error text (the protocol error's "message", or one of the texts above).
  virtual std::expected<nlohmann::json, std::string> command(std::string_view tab,
                                                             std::string_view method,
                                                             const nlohmann::json& params,
                                                             std::chrono::milliseconds timeout) = 0;
  // The open tabs, the first tab first, then the others in the order they appeared.
  virtual std::vector<EngineTab> tabs() = 0;
  // A command every tab gets as it appears, without waiting for its answer; a later call with
  // the same method replaces the earlier parameters. Tabs open already are not sent it here.
  virtual void set_tab_default(std::string_view method, const nlohmann::json& params) = 0;
  // Sends one DevTools command to the tab without waiting for its answer, which is dropped.
  // Nothing is sent to a tab that is gone or not attached yet, or once the browser is closed.
  virtual void post(std::string_view tab, std::string_view method,
                    const nlohmann::json& params) = 0;
  // Streams the tab's page to `sink`, each frame at most max_width x max_height and acknowledged
  // as it comes; replaces a screencast running on any tab. The error is the command's.
  virtual std::expected<void, std::string> start_screencast(std::string_view tab,
                                                            std::uint32_t max_width,
                                                            std::uint32_t max_height,
                                                            FrameSink sink) = 0;
  // Stops the screencast, if one runs; no frame reaches its sink afterwards.
  virtual void stop_screencast() = 0;
  // Ends the browser process; every waiting command fails with kBrowserClosedWhileWaiting and
  // later ones with kBrowserClosed. Called again, does nothing.
  virtual void close() = 0;
  // Whether the browser process still runs.
  virtual bool running() = 0;
};

// Starts a browser whose profile (cookies, storage) lives in `profile`.
using EngineLauncher = std::function<std::expected<std::unique_ptr<BrowserEngine>, std::string>(
    const std::filesystem::path& profile)>;

// Takes the next DevTools message id: process-wide, from 1 up to 999,999,999, never reused; none
// once they are used up.
std::expected<int, std::string> take_message_id();

// The text of a DevTools error object: its "message" when that is a text, else kActionRefused.
std::string devtools_error_text(const nlohmann::json& error);

}  // namespace pelko::browser
