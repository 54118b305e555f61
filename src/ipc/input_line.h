#pragma once
// One input line of pelko-ipc: {"cmd": NAME, "args": VALUE} with optional "bytes" (base64 of a raw
// payload, in place of args), "label" (the calling web view, default "main"), "window" (its
// window, default the label) and "remote" (true for a page that is not the program's own).
#include <expected>
#include <string>
#include <string_view>

#include "host/shell.h"

namespace pelko::ipc {

struct InputLine {
  std::string cmd;
  host::Payload payload;  // the args exactly as written, so keys given twice stay visible
  host::CallContext origin;
};

std::expected<InputLine, std::string> parse_input_line(std::string_view line);

// The text of the top-level member `key` of a JSON object, exactly as written (the last one when
// the key is given twice); empty when absent. The text must be valid JSON.
std::string_view raw_member(std::string_view object_text, std::string_view key);

}  // namespace pelko::ipc
