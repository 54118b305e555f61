/*
 * Turns what passes between a page and the shell into text and back, with no GTK or WebKit calls
 * and no state of its own. The launch key goes out in the bridge script and comes back in the
 * page's calls, where parse_page_call reads it and key_matches compares it. Payloads and messages
 * are spliced in as they stand, so callers must pass valid JSON text.
 */
#include "shell/page_bridge.h"

#include <sys/random.h>

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "platform/json.h"

namespace pelko::shell {

std::string new_invoke_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may bring fewer bytes than asked, and then the rest is asked for: after 10 bytes, 6
    // more.
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string key;
  key.reserve(32);
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

std::string bridge_script(std::string_view key) {
  // Doubled braces are fmt's way to write one. An object already at window.__PELKO__ is kept, and
  // defineProperty leaves the key read-only for the page's scripts.
  return fmt::format(
      "(function(){{var g=window.__PELKO__||{{}};"
      "Object.defineProperty(g,'key',{{value:{},enumerable:true}});"
      "window.__PELKO__=g;}})();",
      dump(Json(std::string(key))));
}

std::expected<PageCall, std::string> parse_page_call(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected("The call is not JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("The call is not a JSON object."));
  const Json& call = *parsed;
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("The call names no command."));
  }
  PageCall out;
  out.command = cmd->get<std::string>();
  // A missing or non-string key is no error here: it stays empty, and the caller's key check
  // decides.
  if (auto key = call.find("key"); key != call.end() && key->is_string()) {
    out.key = key->get<std::string>();
  }
  auto args = call.find("args");
  // Only a missing args becomes {}; an explicit null stays null.
  out.payload = host::Payload::json(args == call.end() ? std::string("{}") : dump(*args));
  return out;
}

std::string reply_envelope(const host::Answer& answer) {
  if (answer.ok)
    return "{\"ok\":" + (answer.value.empty() ? std::string("null") : answer.value) + "}";
  return "{\"err\":" + dump(Json(answer.value)) + "}";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  return fmt::format("{{\"event\":{},\"payload\":{}}}", dump(Json(std::string(event))),
                     payload_json.empty() ? std::string_view("null") : payload_json);
}

std::string channel_message(std::uint32_t channel, std::uint64_t index,
                            std::string_view message_json) {
  return fmt::format("{{\"channel\":{},\"index\":{},\"message\":{}}}", channel, index,
                     message_json.empty() ? std::string_view("null") : message_json);
}

std::string batch_push_script(std::span<const std::string> messages_json) {
  // The array goes as the text of a string for JSON.parse, which reads it much faster than the
  // script parser reads the same array written out as a literal.
  constexpr std::string_view head =
      "(function(t){var g=window.__PELKO__;if(!g||typeof g.receive!=='function')return;"
      "var a=JSON.parse(t);var run=function(){for(var i=0;i<a.length;i++){"
      "try{g.receive(a[i]);}catch(e){console.error(e);}}};"
      "if(typeof g.batch==='function')g.batch(run);else run();})('[";
  constexpr std::string_view tail = "]');";
  std::size_t size = head.size() + tail.size();
  // An eighth more for escapes and one for the comma: an 80-byte message counts 91. It is an
  // estimate, and the string can still grow past it.
  for (const std::string& m : messages_json) size += m.size() + m.size() / 8 + 1;
  std::string script;
  script.reserve(size);
  script += head;
  for (std::size_t i = 0; i < messages_json.size(); ++i) {
    if (i > 0) script += ',';
    // Inside the single-quoted string: the backslash and the quote escaped, and line ends, which
    // JSON.parse then reads as the white space they were.
    for (char c : messages_json[i]) {
      if (c == '\n') {
        script += "\\n";
      } else if (c == '\r') {
        script += "\\r";
      } else {
        // The script parser undoes one level of escaping before JSON.parse sees the text: a
        // message's \" is written \\" here and arrives as \" again.
        if (c == '\\' || c == '\'') script += '\\';
        script += c;
      }
    }
  }
  script += tail;
  return script;
}

std::string push_script(std::string_view message_json) {
  std::string message(message_json);
  return batch_push_script(std::span<const std::string>(&message, 1));
}

bool is_local_page(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  // The host must end here: for localhost.example the rest starts with a dot, so the page counts
  // as remote.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool hand_to_handler(const CallHandler& handler, host::Shell& shell, host::Call& call) {
  // After true the call has been taken, so it is not read again; after false its command is still
  // there to look at.
  if (handler && handler(shell, call)) return false;
  if (handler && call.command.starts_with("plugin:")) return true;
  call.responder.err(host::command_not_found(call.command));
  return false;
}

bool key_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return diff == 0;
}

}  // namespace pelko::shell
