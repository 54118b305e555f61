#pragma once
// The cloud's live design editor, shown in child web views laid over the main window. Each open
// editor is the child view labelled "ux-{instance}"; nothing else is kept. The views get the
// shell's defaults without the command bridge, stay on the account's own editor pages and tell
// the main page through two events when the editor has loaded ("ux-embed-loaded") and when it
// wants to move to another design ("ux-embed-design").
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_views.h"
#include "host/ports.h"
#include "platform/bounds.h"
#include "platform/json.h"

namespace pelko::designs {

// clang-format off
inline constexpr const char* kEditorArea = "The editor needs a visible area inside the app.";
inline constexpr const char* kUnknownEditor = "Unknown editor instance.";
inline constexpr const char* kChooseDesign = "Choose a design first.";
inline constexpr const char* kNoEmbeddedEditor = "This Pelko server does not support the embedded UX editor yet.";
inline constexpr const char* kEditorOutsideAccount = "Pelko returned an editor address outside this account's server.";
inline constexpr const char* kEditorOpen = "This editor is already open.";
inline constexpr const char* kMainWindowClosed = "The main window is closed.";
// clang-format on

inline constexpr const char* kEditorLoadedEvent = "ux-embed-loaded";
inline constexpr const char* kEditorDesignEvent = "ux-embed-design";
inline constexpr const char* kUxSessionPath = "/v1/desktop/ux-session";

// True for a UUID in one of its standard text forms: 32 hexadecimal digits with or without the
// four hyphens (8-4-4-4-12), optionally in braces or after "urn:uuid:".
bool is_uuid_text(std::string_view text);

// "ux-{instance}", the instance exactly as given, or "Unknown editor instance.".
std::expected<std::string, std::string> ux_editor_label(std::string_view instance);

// Each of x, y, width and height (in this order) finite, not negative and at most 32000; then
// width and height at least 1. Any failure gives "The editor needs a visible area inside the app.".
std::expected<void, std::string> check_editor_bounds(const Bounds& bounds);

// An absolute URL as parsed by the process's URL parser (curl's), with the parts the editor
// compares. Special schemes (http, https, ws, wss, ftp) have a tuple origin; others are opaque.
struct ParsedUrl {
  std::string href;
  std::string scheme;  // lower case
  bool opaque_origin = true;
  std::string host;  // lower case
  int port = 0;      // the scheme's default when the address names none
  std::string path;
};

// The parsed address, or the parser's message ("relative URL without a base" for an address
// without a scheme).
std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

// Same origin as the base (an opaque origin never matches) and a path of exactly
// "/auth/desktop/ux" or "/desktop/ux/{uuid}/{uuid}". Query and fragment are not looked at.
bool is_account_editor_url(const ParsedUrl& base, const ParsedUrl& address);

// What the editor commands reach: the child views (null when there is no window, as in the
// headless harness), the event port, the env file's lines read anew and the cloud's REST call.
struct EmbedPorts {
  host::ChildViews* views = nullptr;
  host::Events* events = nullptr;
  std::function<std::vector<std::string>()> env_lines;
  std::function<std::expected<Json, std::string>(const std::vector<std::string>& lines,
                                                 std::string_view path, std::string_view token,
                                                 const Json& body)>
      request;
};

// The ports of the running program: the env file of `cloud::env_file_path` and `cloud_request`.
EmbedPorts live_embed_ports(host::ChildViews* views, host::Events* events);

// The navigation handler of an editor view: allows "about:blank", the sign-in step and the
// editor pages of its own design; refuses everything else, announcing a move to another design
// with "ux-embed-design". Runs on the main thread and never blocks.
std::function<bool(std::string_view url)> ux_editor_navigation(ParsedUrl base, std::string design,
                                                               std::string instance,
                                                               host::Events* events);

// The page-load handler of an editor view: the first finished "about:blank" sends the view to
// the editor address (once, from the blocking pool); every finished load of an editor page emits
// "ux-embed-loaded". Runs on the main thread and never blocks.
std::function<void(std::string_view url, host::ChildLoad phase)> ux_editor_page_loaded(
    ParsedUrl editor, std::string label, std::string instance, host::ChildViews* views,
    host::Events* events);

// The four editor commands; each error is one sentence.
std::expected<void, std::string> ux_embed_open(const EmbedPorts& ports, std::string_view instance,
                                               std::string_view workspace, std::string_view design,
                                               const Bounds& bounds);
std::expected<void, std::string> ux_embed_resize(const EmbedPorts& ports, std::string_view instance,
                                                 const Bounds& bounds);
std::expected<void, std::string> ux_embed_visible(const EmbedPorts& ports,
                                                  std::string_view instance, bool visible);
std::expected<void, std::string> ux_embed_close(const EmbedPorts& ports, std::string_view instance);

}  // namespace pelko::designs
