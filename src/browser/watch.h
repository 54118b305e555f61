#pragma once
// Watching a thread's browser: a loop per subscription that sends the browser's state (its tabs,
// the tab in front, whether the person has it) about twice a second until it is stopped, the
// browser closes or reading it fails.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browser/browser_registry.h"
#include "platform/json.h"

namespace pelko::browser {

inline constexpr const char* kSubscriptionStopped = "This browser subscription was stopped.";

// Sends one state message; false when the receiving page is gone.
using WatchSend = std::function<bool(const nlohmann::json& state)>;

// Registers `subscription` and starts its loop on the blocking pool. A loop already running under
// that id is stopped: each loop ends on its own flag and removes only its own entry.
void start_browser_watch(BrowserRegistryPtr registry, std::string thread_id,
                         std::string subscription, WatchSend send,
                         std::chrono::milliseconds step = std::chrono::milliseconds(100));

// Stops the loop of `subscription`, without waiting for it; an unknown id does nothing.
void stop_browser_watch(BrowserRegistry& registry, std::string_view subscription);

}  // namespace pelko::browser
