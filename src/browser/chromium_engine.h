#pragma once
// The engine on a real Chromium: one `chromium --headless --remote-debugging-pipe` process per
// thread browser, spoken to over the pipe (descriptors 3 and 4 of the child, NUL-delimited JSON
// messages) with flattened DevTools sessions, one per page target. No debugging port is opened.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/engine.h"

namespace pelko::browser {

// The Chromium program: `setting` when it names one (a path, or a name looked up in PATH), else
// "chromium" or "chromium-browser" from PATH; none when there is none.
std::optional<std::filesystem::path> find_chromium(std::string_view setting = {});

struct ChromiumOptions {
  std::filesystem::path program;
  // How long the start may take: the process up, the first tab attached.
  std::chrono::milliseconds start_timeout{20'000};
};

// Starts Chromium with its profile in `profile` and waits for its first tab ("about:blank").
std::expected<std::unique_ptr<BrowserEngine>, std::string> launch_chromium(
    const ChromiumOptions& options, const std::filesystem::path& profile);

// A launcher of `program`; with no program (Chromium not found) every launch fails with
// kBrowserNotInitialized.
EngineLauncher chromium_launcher(std::optional<std::filesystem::path> program);

}  // namespace pelko::browser
