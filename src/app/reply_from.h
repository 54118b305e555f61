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

// The check of an argument by its reader: the reader's sentence, the value read dropped.
template <typename T>
std::expected<void, std::string> failure_of(const std::expected<T, std::string>& read) {
  if (!read) return std::unexpected(read.error());
  return {};
}

}  // namespace pelko::app
