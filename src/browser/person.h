#pragma once
// The person's side of a thread's browser: taking it over from the agent and giving it back,
// choosing the tab in front, opening addresses and going back, forward or reloading.
#include <expected>
#include <string>
#include <string_view>

#include "browser/browser_registry.h"

namespace pelko::browser {

inline constexpr const char* kBrowserGone = "This thread's browser is closed.";
inline constexpr const char* kTakeOverFirst = "Take over the browser first.";
inline constexpr const char* kCouldNotOpen = "Could not open the browser.";
inline constexpr const char* kNoPageBefore = "There is no page before this one.";
inline constexpr const char* kNoPageAfter = "There is no page after this one.";
inline constexpr const char* kUnknownNavigation = "The page can go back, forward, or load again.";

// Gives the browser to the person (`on`) or back to the agent: the page takes or ignores the
// person's input, in every tab, also those that open later. Taking over a browser shown in a
// window gives its view the keyboard; giving back hands a keyboard the view holds to the
// interface. False when the thread has no browser.
std::expected<bool, std::string> take_over_browser(BrowserRegistry& registry,
                                                   std::string_view thread_id, bool on);

// The thread's browser while the person has it.
std::expected<SessionPtr, std::string> require_browser_taken_over(BrowserRegistry& registry,
                                                                  std::string_view thread_id);

// Brings the tab `target` to the front for the person.
std::expected<void, std::string> choose_browser_tab(BrowserRegistry& registry,
                                                    std::string_view thread_id,
                                                    std::string_view target);

// Opens an http or https address for the person, making the browser when there is none and
// taking it over before the navigation (a failed one leaves it taken over). A browser shown in a
// window gets the keyboard once the page is opened.
std::expected<void, std::string> open_page_as_person(BrowserRegistry& registry,
                                                     std::string_view thread_id,
                                                     std::string_view url);

// "back", "forward" or "reload" while the person has the browser.
std::expected<void, std::string> navigate_as_person(BrowserRegistry& registry,
                                                    std::string_view thread_id,
                                                    std::string_view to);

}  // namespace pelko::browser
