#pragma once
// What the browser tools learn of a page, all through "Runtime.evaluate" on the session's active
// tab: evaluating expressions, waiting for a load, and the page read the agent receives.
#include <expected>
#include <string>
#include <string_view>

#include "browser/browser_registry.h"
#include "platform/json.h"

namespace pelko::browser {

// The answer's "result" of evaluating `expression` (promises awaited), or "The page raised an
// error: {}" when it threw.
std::expected<nlohmann::json, std::string> evaluate_in_page(BrowserSession& session,
                                                            std::string_view expression,
                                                            bool by_value);
// The expression's value (null when there is none).
std::expected<nlohmann::json, std::string> evaluate_value(BrowserSession& session,
                                                          std::string_view expression);
// Waits up to 15 seconds for document.readyState "complete", then 150 ms more; never fails.
void wait_page_complete(BrowserSession& session);
// The page read: {"title", "url", "text", "elements", "images"}.
std::expected<nlohmann::json, std::string> read_browser_page(BrowserSession& session);
// The lines the agent receives for a page read.
std::string format_page_read(const nlohmann::json& page);
// The text at `key` of the arguments, or "".
std::string string_arg(const nlohmann::json& arguments, std::string_view key);
// `text` as a JavaScript string literal.
std::string js_string(std::string_view text);

}  // namespace pelko::browser
