#pragma once
// The ten browser tools an agent calls through the local endpoint: their catalog, the gate
// around every call, and the tools themselves.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_registry.h"
#include "platform/json.h"

namespace pelko::browser {

// clang-format off
inline constexpr const char* kOnlyWebAddresses = "Only http and https addresses can be opened in the thread's browser.";
inline constexpr const char* kNoPageYet = "No page is open in this thread's browser yet: open one with browser_open first.";
inline constexpr const char* kPersonHasIt = "The person has taken over this thread's browser. Wait until they give it back, or ask them what they need; do not open another browser.";
// clang-format on

struct BrowserToolResult {
  std::string text;
  std::optional<std::string> url;  // the page's address after a tool that read the page
};

// Which local files `browser_upload` may attach: files inside `roots` (the thread's working
// folder or worktree) or the session's screenshots folder, never inside `refused` (the env file,
// the agent homes). Paths are compared with their links resolved.
struct UploadPolicy {
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> refused;
};

// The ten tool descriptors, in catalog order.
nlohmann::json browser_tool_catalog();

// Whether the address may be opened: it begins with "http://" or "https://".
std::expected<void, std::string> check_browser_url(std::string_view url);

// One tool call of the thread's agent: finds (for browser_open, makes) the thread's browser,
// holds it for the call, and leaves its page ignoring direct input afterwards.
std::expected<BrowserToolResult, std::string> browser_tool_call(BrowserRegistry& registry,
                                                                std::string_view thread_id,
                                                                std::string_view tool,
                                                                const nlohmann::json& arguments,
                                                                const UploadPolicy& uploads = {});

// Carries out one tool on a session the caller holds.
std::expected<BrowserToolResult, std::string> run_browser_tool(std::string_view tool,
                                                               BrowserSession& session,
                                                               const nlohmann::json& arguments,
                                                               const UploadPolicy& uploads = {});

}  // namespace pelko::browser
