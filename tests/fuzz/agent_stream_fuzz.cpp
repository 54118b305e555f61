// One line of agent output, read as the run driver reads it: a trailing carriage return dropped,
// invalid UTF-8 refused, the bounded parse, then each provider's reader; then what the driver does
// with the events (their values written out as stored). A line the quick `claude` reader takes
// must be JSON and give the same events as the full parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <variant>

#include "agent/claude_quick_line.h"
#include "agent/claude_stream.h"
#include "agent/codex_stream.h"
#include "platform/json.h"
#include "platform/text.h"

namespace {

void use(const pelko::agent::AgentEvents& events) {
  for (const auto& event : events) {
    std::visit(
        [](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, pelko::agent::NewItem>) {
            (void)pelko::dump(e.data);
          } else if constexpr (std::is_same_v<E, pelko::agent::ToolCall>) {
            (void)pelko::dump(e.input);
          } else if constexpr (std::is_same_v<E, pelko::agent::ToolResult>) {
            if (e.usage) (void)pelko::dump(*e.usage);
          }
        },
        event);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!pelko::text::is_valid_utf8(line)) return 0;
  auto quick = pelko::agent::read_claude_stream_line(line);
  auto value = pelko::parse_json(line);
  if (quick && !value) std::abort();
  if (!value) return 0;
  auto claude = pelko::agent::parse_claude_event(*value);
  if (quick && *quick != claude) std::abort();
  // Taking the values out of the parsed line gives the same events as copying them.
  if (pelko::agent::take_claude_event(pelko::Json(*value)) != claude) std::abort();
  use(claude);
  use(pelko::agent::parse_codex_event(*value));
  (void)pelko::dump(*value);
  return 0;
}
