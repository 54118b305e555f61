/*
 * Turns one line of JSON text into a command, its payload and the origin it is called from.
 * parse_input_line has the whole line parsed first and only then lets raw_member walk the same
 * text by hand to cut out "args" unchanged. That order matters: the skip functions check bounds
 * but not grammar, and they rely on quotes and brackets already being known to match. They share
 * one index by reference, each leaving it just past what it skipped.
 */
#include "ipc/input_line.h"

#include "platform/base64.h"
#include "platform/json.h"

namespace pelko::ipc {

namespace {

void skip_space(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// Past the string that starts at s[i] == '"'.
void skip_string(std::string_view s, std::size_t& i) {
  for (++i; i < s.size(); ++i) {
    // The character after a backslash is stepped over unseen, so the \" inside "a\"b" does not end
    // the string.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      ++i;
      return;
    }
  }
}

// Past the value that starts at s[i].
void skip_value(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return;
  if (s[i] == '"') {
    skip_string(s, i);
    return;
  }
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both kinds of bracket, which is enough for valid JSON: {"a":[1]} counts
    // 1, 2, 1, 0 and ends after the last brace.
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      // Brackets inside a string must not be counted. skip_string has already moved past the
      // closing quote, hence the continue.
      if (c == '"') {
        skip_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        --depth;
        if (depth == 0) {
          ++i;
          return;
        }
      }
      ++i;
    }
    return;
  }
  // A number, true, false or null runs up to the next delimiter, which is left for the caller to
  // read.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
}

}  // namespace

std::string_view raw_member(std::string_view s, std::string_view key) {
  std::string_view found;
  std::size_t i = 0;
  skip_space(s, i);
  if (i >= s.size() || s[i] != '{') return found;
  ++i;
  for (;;) {
    skip_space(s, i);
    if (i >= s.size() || s[i] != '"') return found;
    std::size_t key_start = i;
    skip_string(s, i);
    auto name = parse_json(s.substr(key_start, i - key_start));
    skip_space(s, i);
    if (i >= s.size() || s[i] != ':') return found;
    ++i;
    skip_space(s, i);
    std::size_t value_start = i;
    skip_value(s, i);
    if (name && name->is_string() && name->get_ref<const std::string&>() == key) {
      found = s.substr(value_start, i - value_start);
    }
    skip_space(s, i);
    if (i >= s.size() || s[i] != ',') return found;
    ++i;
  }
}

std::expected<InputLine, std::string> parse_input_line(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(std::string("The input line is not a JSON object."));
  }
  const Json& obj = *parsed;
  auto cmd = obj.find("cmd");
  if (cmd == obj.end() || !cmd->is_string()) {
    return std::unexpected(std::string("The input line names no command in \"cmd\"."));
  }
  InputLine out;
  out.cmd = cmd->get<std::string>();

  auto bytes = obj.find("bytes");
  // A "bytes" member of another type, null included, is an error and does not fall back to "args".
  if (bytes != obj.end()) {
    if (!bytes->is_string()) {
      return std::unexpected(std::string("\"bytes\" must be base64 text."));
    }
    auto raw = base64::decode(bytes->get_ref<const std::string&>());
    if (!raw) return std::unexpected(std::string("\"bytes\" must be base64 text."));
    out.payload = host::Payload::bytes(std::move(*raw));
  } else {
    std::string_view args = raw_member(line, "args");
    // Absent args become an empty object, while a written null stays the text null.
    out.payload = host::Payload::json(args.empty() ? std::string("{}") : std::string(args));
  }

  auto label = obj.find("label");
  if (label != obj.end() && label->is_string())
    out.origin.webview_label = label->get<std::string>();
  // Copied before "window" is read, so the window follows the label unless it is named itself.
  out.origin.window_label = out.origin.webview_label;
  auto window = obj.find("window");
  if (window != obj.end() && window->is_string()) {
    out.origin.window_label = window->get<std::string>();
  }
  auto remote = obj.find("remote");
  // Only the boolean true makes the page remote; a missing member or another type leaves it local.
  out.origin.local_page = !(remote != obj.end() && remote->is_boolean() && remote->get<bool>());
  return out;
}

}  // namespace pelko::ipc
