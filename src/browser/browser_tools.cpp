/*
 * Runs the agent's browser tools on a thread's session and lists them for the agent. A call enters
 * at browser_tool_call, which finds or starts the session, takes its use lock, repairs the active
 * tab and lifts the page's input block where the tool needs it. run_browser_tool then picks the
 * tool's function, which drives the page with DevTools commands and mostly ends by reading the
 * page, so that the agent sees the effect of its action. The input block is put back before the
 * lock goes. Failures travel up as the error text of std::expected.
 */
#include "browser/browser_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <utility>

#include "browser/devtools.h"
#include "browser/page_read.h"
#include "platform/base64.h"
#include "platform/fd.h"

namespace pelko::browser {

using Json = nlohmann::json;

namespace {

// `properties` maps argument names to their schemas and `required` lists the names that must be
// given. In nlohmann::json a braced list of name and value pairs becomes an object, while a braced
// list of bare strings becomes an array, and the catalog's calls rely on both.
Json tool_entry(const char* name, const char* description, Json properties, Json required) {
  return Json{{"name", name},
              {"description", description},
              {"inputSchema",
               {{"type", "object"},
                {"properties", std::move(properties)},
                {"required", std::move(required)}}}};
}

Json text_schema() {
  return Json{{"type", "string"}};
}

// The tools for which browser_tool_call lifts the page's input block. A new tool that sends Input
// events has to be added here, or the page ignores them.
bool is_input_tool(std::string_view tool) {
  return tool == "browser_click" || tool == "browser_type" || tool == "browser_key" ||
         tool == "browser_upload" || tool == "browser_scroll";
}

// The shared last step of the tools that act on the page. The result carries an address only when
// the page read is an object; otherwise `url` stays empty.
std::expected<BrowserToolResult, std::string> end_with_page_read(BrowserSession& session) {
  auto page = read_browser_page(session);
  if (!page) return std::unexpected(page.error());
  BrowserToolResult result{format_page_read(*page), std::nullopt};
  if (page->is_object()) result.url = json_string(*page, "url");
  return result;
}

std::expected<BrowserToolResult, std::string> open_page(BrowserSession& session,
                                                        const Json& arguments) {
  // Chromium answers Page.navigate successfully even when the address cannot be reached and puts
  // the reason in "errorText", so both the command and that field are checked. The scheme of the
  // address was checked in browser_tool_call.
  auto answer =
      send_devtools_command(session, "Page.navigate", {{"url", string_arg(arguments, "url")}});
  if (!answer) return std::unexpected(answer.error());
  // An empty "errorText" is a navigation that worked.
  std::string error = answer->is_object() ? json_text(*answer, "errorText") : "";
  if (!error.empty()) return std::unexpected("The page could not be opened: " + error);
  // The answer to the navigation can come before the page has loaded; reading at once could give a
  // half-built page.
  wait_page_complete(session);
  return end_with_page_read(session);
}

std::string no_match(const std::string& selector) {
  return "Nothing on the page matches the selector " + selector + ".";
}

// Clicks with mouse events at the element's centre, not with el.click(), so whatever lies on top
// at that point receives the click, as it would for a person.
std::expected<BrowserToolResult, std::string> click(BrowserSession& session,
                                                    const Json& arguments) {
  std::string selector = string_arg(arguments, "selector");
  // The element is scrolled into view first, because mouse events take viewport coordinates. The
  // pause ends at the next animation frame or after 150 ms, whichever comes first, so a page that
  // draws no frames cannot hold it up. A box with left 100, top 40, width 80 and height 20 gives
  // [140, 50].
  std::string script = "(async () => { const el = document.querySelector(" + js_string(selector) +
                       "); if (!el) return null; el.scrollIntoView({block: 'center', behavior: "
                       "'instant'}); await new Promise(done => { requestAnimationFrame(done); "
                       "setTimeout(done, 150); }); const r = el.getBoundingClientRect(); return "
                       "[r.left + r.width / 2, r.top + r.height / 2]; })()";
  auto point = evaluate_value(session, script);
  if (!point) return std::unexpected(point.error());
  // The script answers null when nothing matches, which lands here as a value that is not an
  // array.
  if (!point->is_array() || point->size() != 2) return std::unexpected(no_match(selector));
  // A click is a press and a release at the same point, in this order.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    auto sent = send_devtools_command(session, "Input.dispatchMouseEvent",
                                      {{"type", type},
                                       {"x", (*point)[0]},
                                       {"y", (*point)[1]},
                                       {"button", "left"},
                                       {"clickCount", 1}});
    if (!sent) return std::unexpected(sent.error());
  }
  // The click may have followed a link or submitted a form, so the page gets to settle before it
  // is read.
  wait_page_complete(session);
  return end_with_page_read(session);
}

// Sets the field's whole value in one step, replacing what it held, and sends no key events. Text
// areas, selects and inputs are accepted; other elements, editable ones included, answer 'not a
// field'.
std::expected<BrowserToolResult, std::string> type_text(BrowserSession& session,
                                                        const Json& arguments) {
  std::string selector = string_arg(arguments, "selector");
  // The value goes through the setter of the element's prototype, because frameworks such as React
  // put a `value` property of their own on the element and would miss the change. That setter
  // fires no events, so input and change are dispatched by hand. js_string makes the selector and
  // the text into script literals.
  std::string script =
      "(() => { const el = document.querySelector(" + js_string(selector) +
      "); if (!el) return 'missing'; let proto; if (el instanceof HTMLTextAreaElement) proto = "
      "HTMLTextAreaElement.prototype; else if (el instanceof HTMLSelectElement) proto = "
      "HTMLSelectElement.prototype; else if (el instanceof HTMLInputElement) proto = "
      "HTMLInputElement.prototype; else return 'not a field'; el.focus(); const d = "
      "Object.getOwnPropertyDescriptor(proto, 'value'); if (!d || !d.set) return 'not a field'; "
      "d.set.call(el, " +
      js_string(string_arg(arguments, "text")) +
      "); el.dispatchEvent(new Event('input', {bubbles: true})); el.dispatchEvent(new "
      "Event('change', {bubbles: true})); return 'ok'; })()";
  auto outcome = evaluate_value(session, script);
  if (!outcome) return std::unexpected(outcome.error());
  // The script reports with three words: 'missing' when nothing matches, 'not a field', and 'ok'.
  // Whatever is not 'ok' after this check counts as an element that takes no text.
  if (*outcome == "missing") return std::unexpected(no_match(selector));
  if (*outcome != "ok")
    return std::unexpected("The element matching " + selector + " is not a field that takes text.");
  wait_page_complete(session);
  return end_with_page_read(session);
}

// The fields that a key's down and up events share, or none for a key that is not supported. The
// numbers are Windows virtual-key codes, which Chromium uses on every platform.
std::optional<Json> key_fields(const std::string& key) {
  static const std::pair<const char*, int> kNamed[] = {
      {"Enter", 13},     {"Tab", 9},      {"Escape", 27},     {"Backspace", 8},  {"Delete", 46},
      {"ArrowLeft", 37}, {"ArrowUp", 38}, {"ArrowRight", 39}, {"ArrowDown", 40}, {"Home", 36},
      {"End", 35},       {"PageUp", 33},  {"PageDown", 34}};
  for (auto [name, code] : kNamed) {
    if (key != name) continue;
    // For the keys in the table the DOM names of `key` and `code` are the same, so one string
    // serves both. Enter carries a carriage return as its text, which makes the page treat it as a
    // typed line end; the others produce no character.
    return Json{{"key", key},
                {"code", key},
                {"windowsVirtualKeyCode", code},
                {"nativeVirtualKeyCode", code},
                {"text", key == "Enter" ? "\r" : ""}};
  }
  // A single ASCII letter: "a" gives key "a", code "KeyA" and 65, since a letter's virtual-key
  // code is its uppercase ASCII value. "A" differs only in `key`. The casts to unsigned char are
  // needed because isalpha and toupper are undefined for negative values.
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return Json{{"key", key},
                {"code", std::string("Key") + upper},
                {"windowsVirtualKeyCode", static_cast<int>(upper)}};
  }
  // Digits, function keys, combinations such as "Ctrl+A" and the empty string end here, and
  // press_key turns them into an error before anything is sent.
  return std::nullopt;
}

std::expected<BrowserToolResult, std::string> press_key(BrowserSession& session,
                                                        const Json& arguments) {
  auto fields = key_fields(string_arg(arguments, "key"));
  if (!fields) return std::unexpected(std::string("This browser key is not supported."));
  Json down = *fields;
  down["type"] = "keyDown";
  if (auto sent = send_devtools_command(session, "Input.dispatchKeyEvent", down); !sent)
    return std::unexpected(sent.error());
  // The release starts from the same fields but with its text emptied, so that Enter's carriage
  // return belongs to the press alone.
  Json up = *fields;
  up["type"] = "keyUp";
  up["text"] = "";
  if (auto sent = send_devtools_command(session, "Input.dispatchKeyEvent", up); !sent)
    return std::unexpected(sent.error());
  return end_with_page_read(session);
}

// Scrolls with a mouse wheel event in the middle of the viewport, so the scrollable element under
// that point moves, which may be an inner pane and not the page itself.
std::expected<BrowserToolResult, std::string> scroll(BrowserSession& session,
                                                     const Json& arguments) {
  const Json* dy = arguments.is_object() ? json_find(arguments, "dy") : nullptr;
  // NaN has to be stopped here: its comparisons are all false, so std::clamp below would hand it
  // on unchanged.
  if (!dy || !dy->is_number() || !std::isfinite(dy->get<double>()))
    return std::unexpected(std::string("A finite scroll distance is required."));
  auto size = evaluate_value(session, "[innerWidth, innerHeight]");
  if (!size) return std::unexpected(size.error());
  // Half of 800 by 600, the size a view's placement starts with, used for a side the page does not
  // report as a number. A viewport of 1280 by 720 gives the point (640, 360).
  double x = 400, y = 300;
  if (size->is_array() && size->size() >= 2) {
    if ((*size)[0].is_number()) x = (*size)[0].get<double>() / 2;
    if ((*size)[1].is_number()) y = (*size)[1].get<double>() / 2;
  }
  // Limits one call to 4000 CSS pixels either way: 10000 becomes 4000, and -50 stays as it is.
  double delta = std::clamp(dy->get<double>(), -4000.0, 4000.0);
  auto sent = send_devtools_command(
      session, "Input.dispatchMouseEvent",
      {{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", 0}, {"deltaY", delta}});
  if (!sent) return std::unexpected(sent.error());
  // Leaves the page a moment to move and to react to the scroll before it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return end_with_page_read(session);
}

// Keeps the targets of type "page" and drops others, such as workers and frames. Each entry is
// passed on whole, so its targetId is there for browser_tab, and `active` tells which tab the
// session is on.
std::expected<BrowserToolResult, std::string> list_tabs(BrowserSession& session) {
  auto answer = send_devtools_command(session, "Target.getTargets", Json::object());
  if (!answer) return std::unexpected(answer.error());
  Json pages = Json::array();
  if (const Json* infos = answer->is_object() ? json_array(*answer, "targetInfos") : nullptr)
    for (const auto& info : *infos)
      if (info.is_object() && json_text(info, "type") == "page") pages.push_back(info);
  return BrowserToolResult{dump(Json{{"active", session.active_tab()}, {"tabs", pages}}),
                           std::nullopt};
}

// Saves the page as a JPEG in the session's screenshots folder, named by `now` in milliseconds:
// 1234 gives page-1234.jpg. That folder goes when the session closes, and the picture with it. The
// same folder is open to browser_upload, so a picture can be attached to a page.
std::expected<BrowserToolResult, std::string> screenshot(BrowserSession& session,
                                                         std::int64_t now) {
  auto answer = send_devtools_command(session, "Page.captureScreenshot",
                                      {{"format", "jpeg"}, {"quality", 60}});
  if (!answer) return std::unexpected(answer.error());
  const std::string* data = answer->is_object() ? json_string_ptr(*answer, "data") : nullptr;
  if (!data) return std::unexpected(std::string("The browser gave no picture."));
  auto bytes = base64::decode(*data);
  if (!bytes)
    return std::unexpected(std::string("The browser gave a picture this app cannot read."));
  auto file = session.screenshots() / ("page-" + std::to_string(now) + ".jpg");
  // Pictures of the person's pages are theirs alone.
  fd::Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(fd::errno_text(errno));
  // The mode given to open counts only when the file is created, and the umask can narrow it.
  // fchmod sets exactly 0600 in both cases, and does so before the first byte is written.
  if (::fchmod(out.get(), 0600) != 0 || !fd::write_all(out.get(), *bytes))
    return std::unexpected(fd::errno_text(errno));
  return BrowserToolResult{"The picture of the page is saved at " + file.string(), std::nullopt};
}

// Whether `path`, which must already be canonical, is `folder` or lies below it. The comparison
// goes by path components, not by string prefix: for /a/b, the path /a/b/c gives "c" and is
// inside, /a/b gives "." and counts as inside, and /a/bc gives "../bc" and is outside. A folder
// that cannot be resolved gives false.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(folder, ec);
  if (ec || base.empty()) return false;
  auto rel = path.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// Checks the files one by one; the first that fails ends the whole upload with an error that says
// why. An empty array passes and gives an empty list, which later clears the selection.
std::expected<std::vector<std::string>, std::string> check_upload_files(
    const Json& files, const BrowserSession& session, const UploadPolicy& policy) {
  std::vector<std::string> out;
  for (const auto& entry : files) {
    if (!entry.is_string() || entry.get<std::string>().empty())
      return std::unexpected(std::string("Each upload file must be a non-empty absolute path."));
    std::string path = entry.get<std::string>();
    if (!path.starts_with('/'))
      return std::unexpected("Use an absolute path for the upload file: " + path);
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec) return std::unexpected("Cannot access upload file " + path + ": " + ec.message());
    // This has to come before the file is opened: opening a named pipe for reading would block
    // until someone writes to it.
    if (!std::filesystem::is_regular_file(status))
      return std::unexpected("The upload path is not a regular file: " + path);
    {
      // A file's status can be had without the right to read it, so only opening it shows whether
      // it is readable. The block closes it again at once.
      std::ifstream probe(path, std::ios::binary);
      if (!probe)
        return std::unexpected("Cannot read upload file " + path + ": " + fd::errno_text(errno));
    }
    // The folders are compared with the real path, with symbolic links and ".." resolved: a link
    // in a shared folder that points to /etc/hosts is judged as /etc/hosts.
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected("Cannot access upload file " + path + ": " + ec.message());
    bool refused = false;
    // A refused entry may be a file or a folder and wins over every allowed root: with the root
    // /data and /data/keys refused, /data/keys/a is turned down although it lies in the root.
    for (const auto& r : policy.refused)
      refused = refused || real == std::filesystem::weakly_canonical(r, ec) || inside(real, r);
    // The session's own screenshots may be uploaded without a root that covers them.
    bool allowed = inside(real, session.screenshots());
    for (const auto& root : policy.roots) allowed = allowed || inside(real, root);
    if (refused || !allowed)
      return std::unexpected("The upload file is outside the folders this thread may share: " +
                             path);
    out.push_back(path);
  }
  return out;
}

// Finds the file input, attaches the files or clears it, and answers the selection as the page
// then holds it, as an array of name, size and type. The paths must have passed
// check_upload_files; nothing here checks them again.
std::expected<Json, std::string> upload_browser_files(BrowserSession& session,
                                                      const std::string& selector,
                                                      const std::vector<std::string>& paths) {
  // Catches an empty or blank selector, for which querySelector would throw a syntax error that
  // says less.
  if (selector.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
    return std::unexpected(std::string("A file input selector is required for browser_upload."));
  // The script's value is the element itself, so each unmet condition is thrown as an error, not
  // returned as a word as in type_text. The number of paths is written into the script: two files
  // give "2 > 1 && !el.multiple", which refuses an input for a single file.
  std::string script =
      "(() => { const el = document.querySelector(" + js_string(selector) +
      "); if (!el) throw new Error('No element matches the upload selector.'); if (!(el "
      "instanceof HTMLInputElement) || el.type !== 'file') throw new Error('The upload selector "
      "must match an input[type=file].'); if (el.matches(':disabled')) throw new Error('This "
      "file input is disabled.'); if (el.webkitdirectory) throw new Error('Choose a file input, "
      "not a directory input.'); if (" +
      std::to_string(paths.size()) +
      " > 1 && !el.multiple) throw new Error('This file input does not allow multiple files.'); "
      "return el; })()";
  auto input = evaluate_in_page(session, script, false);
  if (!input) return std::unexpected(input.error());
  // The element is needed as a remote handle, since the commands below name it by its objectId; a
  // copy of its value could not be used for that.
  const std::string* object = input->is_object() ? json_string_ptr(*input, "objectId") : nullptr;
  if (!object) return std::unexpected(std::string("The page did not return a file input."));
  std::string id = *object;
  // A lambda, so that each early return in it still passes through the release of the handle
  // below.
  auto attach = [&]() -> std::expected<Json, std::string> {
    if (!paths.empty()) {
      auto set = send_devtools_command(session, "DOM.setFileInputFiles",
                                       {{"files", paths}, {"objectId", id}});
      if (!set) return std::unexpected(set.error());
    } else {
      // The empty string is the only value a script may set on a file input, and it empties the
      // selection. Setting it fires no events, so the function dispatches input and change for the
      // site to notice.
      auto cleared = send_devtools_command(
          session, "Runtime.callFunctionOn",
          {{"functionDeclaration",
            "function() { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "
            "'value').set.call(this, ''); this.dispatchEvent(new Event('input', {bubbles: true, "
            "composed: true})); this.dispatchEvent(new Event('change', {bubbles: true})); }"},
           {"objectId", id}});
      if (!cleared) return std::unexpected(cleared.error());
      // A function that throws in the page still gives a successful command answer; the exception
      // is only in this member.
      if (cleared->is_object() && cleared->contains("exceptionDetails"))
        return std::unexpected(std::string("The page could not clear the file selection."));
    }
    // Reads the selection back from the page instead of repeating the paths, so the agent learns
    // what the input really holds. A site whose change handler resets the input shows an empty
    // list here. returnByValue brings the array itself, not another handle.
    auto read = send_devtools_command(
        session, "Runtime.callFunctionOn",
        {{"functionDeclaration",
          "function() { return Array.from(this.files || []).map(f => ({name: f.name, size: "
          "f.size, type: f.type})); }"},
         {"objectId", id},
         {"returnByValue", true}});
    if (!read) return std::unexpected(read.error());
    // A missing member on the way gives null, which fails the array check below.
    Json value = read->is_object()
                     ? json_member_or(json_member_or(*read, "result", Json()), "value", Json())
                     : Json();
    if (!value.is_array())
      return std::unexpected(std::string("Could not read the selected upload files."));
    wait_page_complete(session);
    return value;
  };
  // The handle is released after success and failure alike, because it keeps the element alive in
  // the page. A failed release is ignored: the outcome of the upload is what counts.
  auto outcome = attach();
  (void)send_devtools_command(session, "Runtime.releaseObject", {{"objectId", id}});
  return outcome;
}

std::expected<BrowserToolResult, std::string> upload(BrowserSession& session, const Json& arguments,
                                                     const UploadPolicy& policy) {
  const Json* files = arguments.is_object() ? json_array(arguments, "files") : nullptr;
  if (!files)
    return std::unexpected(std::string("files must be an array of absolute local file paths."));
  // All files are checked before the page is touched, so a refused file leaves the current
  // selection as it was.
  auto paths = check_upload_files(*files, session, policy);
  if (!paths) return std::unexpected(paths.error());
  auto selected = upload_browser_files(session, string_arg(arguments, "selector"), *paths);
  if (!selected) return std::unexpected(selected.error());
  auto page = read_browser_page(session);
  if (!page) return std::unexpected(page.error());
  // The selection stands before the page text because a finished selection does not mean that the
  // site has sent the files; the agent is told to look for that in the page.
  BrowserToolResult result{"Selected files: " + dump(*selected) +
                               "\nCheck the page for previews or upload status.\n\n" +
                               format_page_read(*page),
                           std::nullopt};
  if (page->is_object()) result.url = json_string(*page, "url");
  return result;
}

}  // namespace

// The tools as the agent sees them. Each name has its branch in run_browser_tool; a tool added,
// renamed or removed here must be changed there too, and in is_input_tool when it sends input.
Json browser_tool_catalog() {
  // Spelled out because an empty pair of braces would make a JSON null, while the schema needs an
  // empty object for the properties and an empty array for the required names.
  Json none = Json::object();
  Json nothing = Json::array();
  return Json::array({
      tool_entry("browser_open",
                 "Opens a web page (http or https, a local dev server included) in this thread's "
                 "browser and returns its title, text and what can be clicked or filled. The "
                 "person sees the page live.",
                 {{"url", text_schema()}}, {"url"}),
      tool_entry("browser_read",
                 "Returns the current page's title, address, text, clickable/fillable elements, "
                 "hidden file inputs for browser_upload, and visible images with their load "
                 "status. Each element includes a CSS selector.",
                 none, nothing),
      tool_entry("browser_click",
                 "Clicks the element matching a CSS selector on the current page, then returns "
                 "the page as browser_read does.",
                 {{"selector", text_schema()}}, {"selector"}),
      tool_entry("browser_type",
                 "Types text into the field matching a CSS selector on the current page "
                 "(replacing what it holds), then returns the page as browser_read does.",
                 {{"selector", text_schema()}, {"text", text_schema()}}, {"selector", "text"}),
      tool_entry(
          "browser_upload",
          "Attaches local images or other files to an input[type=file] matching a CSS selector, "
          "including hidden inputs listed by browser_read. Use absolute file paths; multiple "
          "files require a multiple input. Replaces the selection ([] clears it), fires the "
          "site's input/change events and returns selected file names and the page. No native "
          "file picker or clipboard is needed. Check the page for previews or completed upload "
          "status before continuing.",
          {{"selector", {{"type", "string"}, {"minLength", 1}}},
           {"files",
            {{"type", "array"},
             {"items", {{"type", "string"}, {"minLength", 1}}},
             {"description",
              "Absolute paths of local files to attach, or [] to clear the selection."}}}},
          {"selector", "files"}),
      tool_entry("browser_tabs",
                 "Lists open tabs and login popups in this conversation's browser. Use "
                 "browser_tab to switch to one.",
                 none, nothing),
      tool_entry("browser_tab",
                 "Switches to an existing tab or login popup by the targetId returned by "
                 "browser_tabs.",
                 {{"target", text_schema()}}, {"target"}),
      tool_entry("browser_key",
                 "Presses Enter, Tab, Escape, Backspace, Delete, an arrow key, Home, End, PageUp "
                 "or PageDown in the current page.",
                 {{"key", text_schema()}}, {"key"}),
      tool_entry("browser_scroll",
                 "Scrolls the current page by a number of CSS pixels (positive goes down).",
                 {{"dy", {{"type", "number"}}}}, {"dy"}),
      tool_entry("browser_screenshot",
                 "Saves a picture of the current page and returns the file's path.", none, nothing),
  });
}

std::expected<void, std::string> check_browser_url(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return {};
  return std::unexpected(std::string(kOnlyWebAddresses));
}

// Runs one tool by its name. It takes no lock and does not touch the input block, so the caller
// must hold the session and have lifted the block for the input tools, as browser_tool_call does.
// `uploads` matters to browser_upload alone.
std::expected<BrowserToolResult, std::string> run_browser_tool(std::string_view tool,
                                                               BrowserSession& session,
                                                               const Json& arguments,
                                                               const UploadPolicy& uploads) {
  if (tool == "browser_open") return open_page(session, arguments);
  if (tool == "browser_read") return end_with_page_read(session);
  if (tool == "browser_click") return click(session, arguments);
  if (tool == "browser_type") return type_text(session, arguments);
  if (tool == "browser_key") return press_key(session, arguments);
  if (tool == "browser_scroll") return scroll(session, arguments);
  if (tool == "browser_upload") return upload(session, arguments, uploads);
  if (tool == "browser_tabs") return list_tabs(session);
  if (tool == "browser_tab") {
    // The switch comes first, so the page read that follows is that of the new tab.
    if (auto switched = switch_browser_tab(session, string_arg(arguments, "target")); !switched)
      return std::unexpected(switched.error());
    return end_with_page_read(session);
  }
  if (tool == "browser_screenshot")
    return screenshot(session, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  return std::unexpected("The thread's browser has no tool named " + std::string(tool) + ".");
}

// Runs one tool call from start to end under the session's use lock. It can block for long, while
// a browser starts or while another operation holds the session.
std::expected<BrowserToolResult, std::string> browser_tool_call(BrowserRegistry& registry,
                                                                std::string_view thread_id,
                                                                std::string_view tool,
                                                                const Json& arguments,
                                                                const UploadPolicy& uploads) {
  // Only browser_open may start a browser; for the other tools a thread without one gets
  // kNoPageYet. The address is checked first, so that a bad one does not cost the start of a
  // Chromium process.
  bool opening = tool == "browser_open";
  if (opening)
    if (auto ok = check_browser_url(string_arg(arguments, "url")); !ok)
      return std::unexpected(ok.error());
  auto found = open_thread_browser(registry, thread_id, opening);
  if (!found) return std::unexpected(found.error());
  // This reference must outlive `held`, whose lock is inside the session; being declared earlier,
  // it is destroyed later. It also keeps the browser open for the rest of the call if the registry
  // drops the session meanwhile.
  SessionPtr session = std::move(*found);
  if (!session) return std::unexpected(std::string(kNoPageYet));

  auto held = session->hold();
  // Asked only once the lock is held, because the person may have taken the browser while this
  // call waited for it.
  if (session->taken()) return std::unexpected(std::string(kPersonHasIt));
  // Uses the registry's clock, the one the idle reaper measures with, and is written under the
  // lock that guards it.
  held->last_use = registry.now();

  // The active tab may have closed (a popup): fall back to the first page tab.
  auto targets = send_devtools_command(*session, "Target.getTargets", Json::object());
  if (!targets) return std::unexpected(targets.error());
  // Looks for the active tab among all targets and notes the first page on the way. If the active
  // tab was B and only page A is left, B is not listed and the session moves to A. With no page at
  // all, the active tab stays as it was.
  if (const Json* infos = targets->is_object() ? json_array(*targets, "targetInfos") : nullptr) {
    std::string active = session->active_tab();
    bool listed = false;
    std::optional<std::string> first_page;
    for (const auto& info : *infos) {
      if (!info.is_object()) continue;
      if (json_text(info, "targetId") == active) listed = true;
      if (!first_page && json_text(info, "type") == "page")
        first_page = json_string(info, "targetId");
    }
    if (!listed && first_page)
      if (auto switched = switch_browser_tab(*session, *first_page); !switched)
        return std::unexpected(switched.error());
  }
  // The page ignores input between tool calls, so the block is lifted just for the tools that send
  // some; the other tools leave it in place.
  if (is_input_tool(tool))
    if (auto sent =
            send_devtools_command(*session, "Input.setIgnoreInputEvents", {{"ignore", false}});
        !sent)
      return std::unexpected(sent.error());
  auto outcome = run_browser_tool(tool, *session, arguments, uploads);
  // Sent after every tool, a failed one included, and while the lock is still held, so that the
  // next operation does not start with the block lifted.
  auto restored = send_devtools_command(*session, "Input.setIgnoreInputEvents", {{"ignore", true}});
  // The tool's own error goes before one from restoring the block. When only the restoring fails,
  // the call reports an error although the tool's action has already taken place in the page.
  if (!outcome) return outcome;
  if (!restored) return std::unexpected(restored.error());
  return outcome;
}

}  // namespace pelko::browser
