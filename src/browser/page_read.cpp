/*
 * Reads a page by evaluating JavaScript in the session's tab and turns what comes back into plain
 * lines of text. read_browser_page sends one script that gathers everything in a single pass and
 * returns it as a JSON string; that string is parsed here and format_page_read lays it out. Each
 * evaluation passes through evaluate_in_page, and evaluate_value strips one more layer off its
 * answer, so a failed command and an exception in the page both reach the caller as the error
 * string. Missing fields in a page read become empty text, "null" or "false" instead of errors.
 */
#include "browser/page_read.h"

#include <chrono>
#include <thread>
#include <vector>

#include "browser/devtools.h"

namespace pelko::browser {

using Json = nlohmann::json;

namespace {

// A selector climbs from the element to the nearest ancestor with an id, or to body, and numbers a
// step only when siblings share its tag: the third li under an element with id menu gives "#menu >
// li:nth-of-type(3)". File inputs are listed first and kept even when not displayed, while other
// elements need a layout box; as the cut to 60 comes afterwards, file inputs are the last to be
// dropped. The result is a JSON string, so read_browser_page has to parse it.
constexpr const char* kPageReadScript = R"JS((() => {
  const sel = el => {
    if (el.id) return '#' + CSS.escape(el.id);
    const parts = [];
    for (let n = el; n && n !== document.documentElement; n = n.parentElement) {
      if (n.id) { parts.unshift('#' + CSS.escape(n.id)); break; }
      let part = n.tagName.toLowerCase();
      const p = n.parentElement;
      if (p) {
        const same = Array.from(p.children).filter(c => c.tagName === n.tagName);
        if (same.length > 1) part += ':nth-of-type(' + (same.indexOf(n) + 1) + ')';
      }
      parts.unshift(part);
    }
    return parts.join(' > ');
  };
  const clean = s => (typeof s === 'string' ? s : '').trim().replace(/\s+/g, ' ').slice(0, 80);
  const label = el => {
    const first = el.labels && el.labels[0] ? el.labels[0].innerText : '';
    for (const s of [el.innerText, first, el.getAttribute('aria-label'),
                     el.getAttribute('placeholder'), el.getAttribute('name')]) {
      const c = clean(s);
      if (c) return c;
    }
    return '';
  };
  const kind = el => el.tagName.toLowerCase() +
      (typeof el.type === 'string' && el.type ? '[' + el.type + ']' : '');
  const isFile = el => el instanceof HTMLInputElement && el.type === 'file';
  const all = Array.from(document.querySelectorAll(
      'a[href], button, input, select, textarea, [role=button]'));
  const shown = el => el.getClientRects().length > 0;
  const elements = all.filter(isFile).concat(all.filter(el => !isFile(el) && shown(el)))
      .slice(0, 60).map(el => {
        const e = {selector: sel(el), kind: kind(el), label: label(el)};
        if (isFile(el)) {
          e.accept = el.getAttribute('accept') || '';
          e.multiple = el.multiple;
          e.disabled = el.matches(':disabled');
          e.directory = !!el.webkitdirectory;
          e.files = Array.from(el.files || []).map(f => f.name);
        }
        return e;
      });
  const images = Array.from(document.images).filter(shown).slice(0, 20).map(i => ({
    selector: sel(i), alt: i.alt || '', loaded: i.complete && i.naturalWidth > 0,
    width: i.naturalWidth, height: i.naturalHeight}));
  return JSON.stringify({title: document.title, url: location.href,
      text: (document.body ? document.body.innerText : '').slice(0, __MAX__), elements, images});
})())JS";

// The object check comes first so that a null or a list in place of an object reads as empty text.
std::string text_of(const Json& object, std::string_view key) {
  return object.is_object() ? json_text(object, key) : std::string();
}

// A missing key still prints a word, which keeps the shape of the line: an image without sizes
// would end in "nullxnull".
std::string compact_or_null(const Json& object, std::string_view key) {
  const Json* value = object.is_object() ? json_find(object, key) : nullptr;
  return value ? dump(*value) : "null";
}

const char* flag(const Json& object, std::string_view key) {
  return object.is_object() && json_true(object, key) ? "true" : "false";
}

}  // namespace

// The result carries its own quotes, with inner quotes and backslashes escaped, so it can be put
// straight into an expression. The text must be valid UTF-8, because dump throws on anything else.
std::string js_string(std::string_view text) {
  return Json(std::string(text)).dump();
}

std::string string_arg(const Json& arguments, std::string_view key) {
  return text_of(arguments, key);
}

std::expected<Json, std::string> evaluate_in_page(BrowserSession& session,
                                                  std::string_view expression, bool by_value) {
  // Two kinds of failure are told apart here: the command itself failing, and a command that
  // succeeds but reports a thrown exception in its answer. Without by_value, an object comes back
  // as a description of a remote object, not as its contents.
  auto answer = send_devtools_command(
      session, "Runtime.evaluate",
      {{"expression", expression}, {"returnByValue", by_value}, {"awaitPromise", true}});
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object()) return Json();
  if (const Json* details = json_find(*answer, "exceptionDetails")) {
    std::string why = "unknown";
    const Json* exception = details->is_object() ? json_find(*details, "exception") : nullptr;
    // The description normally holds the error's message and stack, while "text" is often just
    // "Uncaught", so it is only the second choice.
    if (exception && exception->is_object() && json_string_ptr(*exception, "description"))
      why = *json_string_ptr(*exception, "description");
    else if (details->is_object() && json_string_ptr(*details, "text"))
      why = *json_string_ptr(*details, "text");
    return std::unexpected("The page raised an error: " + why);
  }
  return json_member_or(*answer, "result", Json());
}

std::expected<Json, std::string> evaluate_value(BrowserSession& session,
                                                std::string_view expression) {
  auto result = evaluate_in_page(session, expression, true);
  if (!result) return result;
  // An expression that yields undefined has a result with a type but no "value"; it becomes null
  // here and is not an error.
  if (!result->is_object()) return Json();
  return json_member_or(*result, "value", Json());
}

void wait_page_complete(BrowserSession& session) {
  using namespace std::chrono;
  // The steady clock keeps the limit independent of changes to the system time. It is checked
  // between evaluations, so a slow one can run past it.
  auto deadline = steady_clock::now() + seconds(15);
  while (steady_clock::now() < deadline) {
    // A failed evaluation counts as not complete yet and is tried again, since a navigation can
    // replace the page's context in the middle of a call.
    auto state = evaluate_value(session, "document.readyState");
    if (state && *state == "complete") break;
    std::this_thread::sleep_for(milliseconds(150));
  }
  // Also reached when the deadline passes, and the caller is not told which of the two happened.
  std::this_thread::sleep_for(milliseconds(150));
}

std::expected<Json, std::string> read_browser_page(BrowserSession& session) {
  std::string script = kPageReadScript;
  // The 7 is the length of the marker. The search restarts from the beginning each time and ends
  // because the replacement does not contain the marker. The page's text is thus cut to 6000
  // UTF-16 units.
  for (auto at = script.find("__MAX__"); at != std::string::npos; at = script.find("__MAX__"))
    script.replace(at, 7, "6000");
  auto value = evaluate_value(session, script);
  if (!value) return value;
  // A value that is not a string is read as an empty object, so it formats as a page with no
  // title, text or elements.
  auto parsed = parse_json(value->is_string() ? value->get<std::string>() : std::string("{}"));
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(*parsed);
}

std::string format_page_read(const Json& page) {
  std::vector<std::string> lines;
  lines.push_back("Title: " + text_of(page, "title"));
  lines.push_back("Address: " + text_of(page, "url"));
  lines.push_back("");
  lines.push_back(text_of(page, "text"));
  const Json* elements = page.is_object() ? json_array(page, "elements") : nullptr;
  if (elements && !elements->empty()) {
    lines.push_back("");
    lines.push_back("What can be clicked or filled (selector — kind — label):");
    for (const auto& e : *elements) {
      std::string kind = text_of(e, "kind");
      lines.push_back(text_of(e, "selector") + " — " + kind + " — " + text_of(e, "label"));
      // This must match what the script's kind builds from tag and type; only such elements carry
      // the upload fields printed below.
      if (kind != "input[file]") continue;
      std::string accept = text_of(e, "accept");
      lines.push_back("  browser_upload: accept=" + (accept.empty() ? "any" : accept) +
                      ", multiple=" + flag(e, "multiple") + ", disabled=" + flag(e, "disabled") +
                      ", directory=" + flag(e, "directory") +
                      ", selected=" + compact_or_null(e, "files"));
    }
  }
  const Json* images = page.is_object() ? json_array(page, "images") : nullptr;
  if (images && !images->empty()) {
    // The leading line break makes the blank line that the elements section gets from an empty
    // entry of its own.
    lines.push_back("\nImages on the page (selector — alt — loaded — pixels):");
    for (const auto& i : *images)
      lines.push_back(text_of(i, "selector") + " — " + text_of(i, "alt") +
                      " — loaded=" + flag(i, "loaded") + " — " + compact_or_null(i, "width") + "x" +
                      compact_or_null(i, "height"));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line but the first, so the text does not end in one.
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace pelko::browser
