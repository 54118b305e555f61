/*
 * Shows the web design editor as a child view of the main window, and resizes, hides or closes it
 * through the label derived from its instance id. Opening sends the stored key to the cloud for an
 * editor address, checks that address against the account's own origin, and adds a view that
 * starts at about:blank. Once the blank page has loaded, the load handler sends the view on to the
 * editor, while the navigation handler rules on each address. Both handlers report to the main
 * window through events. Resizing, showing and closing succeed without effect when no view has the
 * label.
 */
#include "designs/ux_embed.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>

#include "host/bounds.h"
#include "pelko/cloud_client.h"
#include "pelko/env_file.h"
#include "platform/curl_library.h"
#include "platform/tasks.h"
#include "platform/text.h"

namespace pelko::designs {

namespace {

constexpr std::string_view kAboutBlank = "about:blank";
constexpr std::string_view kEditorPrefix = "/desktop/ux/";
constexpr std::string_view kSignInPath = "/auth/desktop/ux";
constexpr const char* kMainWindow = "main";

// Copies the part out of the string curl allocated, which `owned` holds until then. An absent part
// gives nothing, and the caller picks the default.
std::optional<std::string> url_part(const curl::Functions& c, CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (c.url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  curl::Text owned(raw);
  return std::string(owned.get());
}

bool is_hex(char c) {
  // The cast matters: isxdigit is undefined for the negative values a plain char can hold.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// 32 hexadecimal digits, or the 8-4-4-4-12 form with its four hyphens.
bool is_bare_uuid(std::string_view text) {
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// The scheme of a URL: an ASCII letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(
      text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(colon),
      [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// The default port of a scheme with a tuple origin; none for the others.
std::optional<int> special_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The pieces of a path split at every "/".
std::vector<std::string_view> path_pieces(std::string_view path) {
  // "/a/b" gives "", "a" and "b", and a trailing slash adds an empty last piece. The pieces are
  // views into `path`, which must outlive them.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string_view last_piece(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Sends the event from a task, so the handler that calls this does not wait for it. The task keeps
// the bare `events` pointer, which must stay valid until it has run.
void emit_to_main(host::Events* events, std::string event, std::string payload) {
  if (!events) return;
  // A failed emission is not retried.
  tasks::spawn([events, event = std::move(event), payload = std::move(payload)]() mutable {
    (void)events->emit_to(kMainWindow, event, std::move(payload));
  });
}

}  // namespace

// Takes 32 bare digits or the hyphenated form, either one also in braces or after "urn:uuid:".
// Letter case is free, and the text is not brought to one form.
bool is_uuid_text(std::string_view text) {
  if (text.starts_with("urn:uuid:")) return is_bare_uuid(text.substr(9));
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    return is_bare_uuid(text.substr(1, text.size() - 2));
  }
  return is_bare_uuid(text);
}

// The instance goes into the label as written, so later calls must spell it the same way as the
// opening did to reach the view.
std::expected<std::string, std::string> ux_editor_label(std::string_view instance) {
  if (!is_uuid_text(instance)) return std::unexpected(std::string(kUnknownEditor));
  return "ux-" + std::string(instance);
}

std::expected<void, std::string> check_editor_bounds(const Bounds& bounds) {
  constexpr double kLargest = 32000;
  // Each value may run from 0 to 32000 inclusive. The isfinite test is needed for NaN, which would
  // slip through both comparisons.
  for (double v : {bounds.x, bounds.y, bounds.width, bounds.height}) {
    // -0 compares equal to 0, so it passes.
    if (!std::isfinite(v) || v < 0 || v > kLargest)
      return std::unexpected(std::string(kEditorArea));
  }
  // A position may be 0, but a width or height must be at least 1.
  if (bounds.width < 1 || bounds.height < 1) return std::unexpected(std::string(kEditorArea));
  return {};
}

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of the address.
  auto outside = [](unsigned char c) { return c <= 0x20; };
  while (!text.empty() && outside(text.front())) text.remove_prefix(1);
  while (!text.empty() && outside(text.back())) text.remove_suffix(1);
  // Tested before curl sees the text, so a relative address fails with its own sentence.
  if (!has_scheme(text)) return std::unexpected(std::string("relative URL without a base"));

  auto lib = curl::library();
  if (!lib) return std::unexpected(lib.error());
  const curl::Functions& c = **lib;
  curl::Url u(c.url());
  if (!u) return std::unexpected(std::string("out of memory"));
  // The flag lets curl parse schemes it cannot transfer. Such addresses then get an opaque origin
  // below instead of a parse failure.
  CURLUcode code =
      c.url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected(text::ascii_lowered(c.url_strerror(code)));

  ParsedUrl url;
  url.href = url_part(c, u.get(), CURLUPART_URL).value_or(std::string(text));
  // Scheme and host are lower-cased because is_account_editor_url compares them byte by byte; the
  // path keeps its case.
  url.scheme = text::ascii_lowered(url_part(c, u.get(), CURLUPART_SCHEME).value_or(""));
  url.host = text::ascii_lowered(url_part(c, u.get(), CURLUPART_HOST).value_or(""));
  url.path = url_part(c, u.get(), CURLUPART_PATH).value_or("/");
  auto default_port = special_port(url.scheme);
  // Without a known default port or a host there is no origin to compare, and
  // is_account_editor_url refuses the address.
  url.opaque_origin = !default_port || url.host.empty();
  url.port = default_port.value_or(0);
  if (auto port = url_part(c, u.get(), CURLUPART_PORT)) url.port = std::stoi(*port);
  return url;
}

// The address must share scheme, host and port with the account's base, and its path must be
// either the sign-in page or an editor page.
bool is_account_editor_url(const ParsedUrl& base, const ParsedUrl& address) {
  if (base.opaque_origin || address.opaque_origin) return false;
  if (base.scheme != address.scheme || base.host != address.host || base.port != address.port) {
    return false;
  }
  if (address.path == kSignInPath) return true;
  auto pieces = path_pieces(address.path);
  // "/desktop/ux/<uuid>/<uuid>" splits into five pieces, the first empty because of the leading
  // slash. A further slash at the end makes six and is refused.
  return pieces.size() == 5 && pieces[0].empty() && pieces[1] == "desktop" && pieces[2] == "ux" &&
         is_uuid_text(pieces[3]) && is_uuid_text(pieces[4]);
}

// `views` and `events` are passed on as bare pointers and must outlive the ports and the handlers
// made from them.
EmbedPorts live_embed_ports(host::ChildViews* views, host::Events* events) {
  EmbedPorts ports;
  ports.views = views;
  ports.events = events;
  // The file is read anew at each call, so a changed key or address is picked up without a
  // restart.
  ports.env_lines = [] { return cloud::read_env_file(cloud::env_file_path()).lines; };
  ports.request = [](const std::vector<std::string>& lines, std::string_view path,
                     std::string_view token,
                     const Json& body) { return cloud::cloud_request(lines, path, token, body); };
  return ports;
}

// The returned handler answers true to let the view go to an address and false to keep it where it
// is. Text that does not parse is refused.
std::function<bool(std::string_view url)> ux_editor_navigation(ParsedUrl base, std::string design,
                                                               std::string instance,
                                                               host::Events* events) {
  return [base = std::move(base), design = std::move(design), instance = std::move(instance),
          events](std::string_view url) {
    // The view starts on this page, which has no account origin and would fail the test below.
    if (url == kAboutBlank) return true;
    auto address = parse_absolute_url(url);
    if (!address || !is_account_editor_url(base, *address)) return false;
    // Only the sign-in page gets past the check above without this prefix, and it names no design
    // to compare.
    if (!address->path.starts_with(kEditorPrefix)) return true;
    // In an editor path the last piece is the design id.
    std::string_view other = last_piece(address->path);
    if (other == design) return true;
    // Another design is not opened in this view; the main window is told which one was asked for,
    // and the navigation is refused.
    OJson payload;
    payload["instance"] = instance;
    payload["design"] = std::string(other);
    emit_to_main(events, kEditorDesignEvent, dump(payload));
    return false;
  };
}

// Handles two finished loads: the first blank page starts the move to the editor, and an editor
// page is announced to the main window.
std::function<void(std::string_view url, host::ChildLoad phase)> ux_editor_page_loaded(
    ParsedUrl editor, std::string label, std::string instance, host::ChildViews* views,
    host::Events* events) {
  // Shared by the copies the shell makes of the handler.
  auto sent = std::make_shared<std::atomic<bool>>(false);
  return [editor = std::move(editor), label = std::move(label), instance = std::move(instance),
          views, events, sent](std::string_view url, host::ChildLoad phase) {
    if (phase != host::ChildLoad::finished) return;
    // The address is tested before the exchange, so another page's load does not use up the flag.
    // A second blank load does not navigate again.
    if (url == kAboutBlank && !sent->exchange(true) && views) {
      // A failed navigation is dropped: the view stays blank.
      tasks::runtime().blocking().post(
          [views, label, href = editor.href] { (void)views->navigate_child(label, href); });
    }
    // The blank page and the sign-in page lack the editor prefix, so neither is announced. Each
    // finished editor load is, not only the first.
    auto loaded = parse_absolute_url(url);
    if (loaded && loaded->path.size() >= kEditorPrefix.size() &&
        loaded->path.starts_with(kEditorPrefix)) {
      emit_to_main(events, kEditorLoadedEvent, dump(Json(instance)));
    }
  };
}

// The local checks run first, so a bad area, instance or design fails before the key is read or
// the cloud is asked.
std::expected<void, std::string> ux_embed_open(const EmbedPorts& ports, std::string_view instance,
                                               std::string_view workspace, std::string_view design,
                                               const Bounds& bounds) {
  if (auto ok = check_editor_bounds(bounds); !ok) return ok;
  auto label = ux_editor_label(instance);
  if (!label) return std::unexpected(label.error());
  if (!is_uuid_text(design)) return std::unexpected(std::string(kChooseDesign));

  auto lines = ports.env_lines();
  std::string key = cloud::env_file_get(lines, cloud::kLicenseKey);
  if (key.empty()) return std::unexpected(std::string(cloud::kSignInFirst));
  Json body = {{"workspace", std::string(workspace)}, {"design", std::string(design)}};
  auto answer = ports.request(lines, kUxSessionPath, key, body);
  if (!answer) return std::unexpected(cloud::strip_error_code(answer.error()));
  // find is called only on an object; for other answers the end iterator stands in, and the test
  // below returns before using it.
  auto url = answer->is_object() ? answer->find("url") : answer->end();
  if (!answer->is_object() || url == answer->end() || !url->is_string()) {
    return std::unexpected(std::string(kNoEmbeddedEditor));
  }

  // The lines are read again here, so the base address is the one in the file after the request
  // has returned.
  auto base = parse_absolute_url(cloud::cloud_base_url(ports.env_lines()));
  if (!base) return std::unexpected(base.error());
  auto editor = parse_absolute_url(url->get<std::string>());
  if (!editor) return std::unexpected(editor.error());
  // Has to pass before a view is made: the load handler navigates to this address itself, and the
  // navigation handler measures later ones against the same base.
  if (!is_account_editor_url(*base, *editor)) {
    return std::unexpected(std::string(kEditorOutsideAccount));
  }

  // Looked up after the request, so a view that took this label while the cloud was answering is
  // noticed.
  if (ports.views && ports.views->child_exists(*label)) {
    return std::unexpected(std::string(kEditorOpen));
  }
  // Missing views get the same answer as a closed main window.
  if (!ports.views || !ports.views->window_exists(kMainWindow)) {
    return std::unexpected(std::string(kMainWindowClosed));
  }
  host::WebChildSpec spec;
  spec.window = kMainWindow;
  spec.label = *label;
  // The view does not start at the editor's address; on_load takes it there after the blank page
  // has finished.
  spec.url = std::string(kAboutBlank);
  spec.placement = host::place(bounds);
  spec.allow_navigation =
      ux_editor_navigation(*base, std::string(design), std::string(instance), ports.events);
  // `editor` is moved from here, so it must not be read after this line.
  spec.on_load = ux_editor_page_loaded(std::move(*editor), *label, std::string(instance),
                                       ports.views, ports.events);
  return ports.views->add_web_child(std::move(spec));
}

// The area is checked even when there is no view, so bad bounds fail either way.
std::expected<void, std::string> ux_embed_resize(const EmbedPorts& ports, std::string_view instance,
                                                 const Bounds& bounds) {
  if (auto ok = check_editor_bounds(bounds); !ok) return ok;
  auto label = ux_editor_label(instance);
  if (!label) return std::unexpected(label.error());
  // No view with this label counts as success, so a resize arriving after the close is not
  // reported as a failure.
  if (!ports.views || !ports.views->child_exists(*label)) return {};
  return ports.views->place_child(*label, host::place(bounds));
}

// Hiding keeps the view in place under its label, so it can be shown again without a new session
// request.
std::expected<void, std::string> ux_embed_visible(const EmbedPorts& ports,
                                                  std::string_view instance, bool visible) {
  auto label = ux_editor_label(instance);
  if (!label) return std::unexpected(label.error());
  if (!ports.views || !ports.views->child_exists(*label)) return {};
  return ports.views->show_child(*label, visible);
}

// Closing twice is no failure: the second call finds no view and succeeds. Only a malformed
// instance or a failed close gives an error.
std::expected<void, std::string> ux_embed_close(const EmbedPorts& ports,
                                                std::string_view instance) {
  auto label = ux_editor_label(instance);
  if (!label) return std::unexpected(label.error());
  if (!ports.views || !ports.views->child_exists(*label)) return {};
  return ports.views->close_child(*label);
}

}  // namespace pelko::designs
