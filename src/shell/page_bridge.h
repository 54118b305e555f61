#pragma once
// The page's side of the command bridge, as the web UI's transport expects it:
//
// - Before any script of a page runs, the shell defines `window.__PELKO__ = { key }` in its top
//   frame; `key` is made once per launch.
// - A call is one JSON text {"cmd": name, "key": key, "args": value} posted to the script message
//   handler "pelko" (window.webkit.messageHandlers.pelko.postMessage(text)). Its promise resolves
//   with a JSON text {"ok": result} or {"err": sentence}. A call with a wrong key is dropped
//   unanswered (the promise rejects when the shell lets go of it).
// - Events and channel messages are pushed by evaluating `window.__PELKO__.receive(message)` with
//   {"event": name, "payload": value} or {"channel": id, "index": n, "message": value}; a page
//   that has set no `receive` misses them. One evaluation carries an array of such messages, handed
//   to `receive` one by one in order; when the page has set `window.__PELKO__.batch(run)`, the
//   evaluation calls it once with a function that does so, so that the page can apply them as one.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/shell.h"

namespace pelko::shell {

inline constexpr const char* kMessageHandler = "pelko";
inline constexpr const char* kScheme = "pelko";
// The program's own origin; pages from anywhere else are remote.
inline constexpr std::string_view kOrigin = "pelko://localhost";

// A fresh launch key: 32 lower-case hexadecimal characters from the system's random source.
std::string new_invoke_key();

// The script that defines window.__PELKO__ with the key.
std::string bridge_script(std::string_view key);

struct PageCall {
  std::string command;
  std::string key;
  host::Payload payload;  // the "args" value as JSON text; {} when absent
};

// Reads a posted call; the error says what is wrong with it.
std::expected<PageCall, std::string> parse_page_call(std::string_view text);

// {"ok": value} or {"err": sentence}.
std::string reply_envelope(const host::Answer& answer);

// The pushed messages, with the payload or message spliced in as the JSON text it already is.
std::string event_message(std::string_view event, std::string_view payload_json);
std::string channel_message(std::uint32_t channel, std::uint64_t index,
                            std::string_view message_json);

// The script that hands pushed messages to the page, in order; one that throws does not keep the
// others from the page.
std::string batch_push_script(std::span<const std::string> messages_json);
std::string push_script(std::string_view message_json);

// Whether a page address is the program's own content.
bool is_local_page(std::string_view uri);

// Whether the key is the launch key (compared in constant time).
bool key_matches(std::string_view expected, std::string_view given);

// What the shell hands every page call to (main gives it app::deliver_call): it answers the
// call (true, having taken it) or leaves it untouched and unanswered (false).
using CallHandler = std::function<bool(host::Shell&, host::Call&)>;

// Hands a page call to the handler, which checks it against the permission tables and answers
// it, or leaves it untouched and unanswered when it is a shell command
// ("plugin:{group}|{command}") that passed the check. True when the call is such a shell command,
// for the shell to serve; every other call is answered when this returns, a program command the
// handler did not answer with "Command {} not found". Without a handler nothing passes a check,
// so every call is answered that way.
bool hand_to_handler(const CallHandler& handler, host::Shell& shell, host::Call& call);

}  // namespace pelko::shell
