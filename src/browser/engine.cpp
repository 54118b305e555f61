/*
 * Hands out DevTools message ids shared by the whole process and reads the text out of protocol
 * error objects.
 */
#include "browser/engine.h"

#include <atomic>

namespace pelko::browser {

namespace {
constexpr int kLastMessageId = 999'999'999;
std::atomic<int> next_message_id{1};
}  // namespace

std::expected<int, std::string> take_message_id() {
  int id = next_message_id.load();
  do {
    // A failed exchange loads the current value into id, so the limit is tested again before each
    // retry.
    if (id > kLastMessageId) return std::unexpected(std::string(kIdsExhausted));
  } while (!next_message_id.compare_exchange_weak(id, id + 1));
  return id;
}

std::string devtools_error_text(const nlohmann::json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  return kActionRefused;
}

}  // namespace pelko::browser
