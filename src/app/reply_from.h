#pragma once
// A command's answer from a read argument and the call made with it, and the check of a command's
// argument by the reader of its input. The answer of a result is `from` (app/dispatcher.h).
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/dispatcher.h"

namespace pelko::app {

// Answers `act(value)` when `read` gave a value, else the reader's sentence.
template <typename T, typename Act>
Reply reply_after(std::expected<T, std::string> read, Act act) {
  if (!read) return std::unexpected(std::move(read.error()));
  return from(act(*read));
}

// The reader's sentence, or none when it read a value.
template <typename T>
std::optional<std::string> refusal(const std::expected<T, std::string>& read) {
  if (!read) return read.error();
  return std::nullopt;
}

}  // namespace pelko::app
