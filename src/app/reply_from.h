#pragma once
// A command's answer from the result of the call it makes: the value as JSON (a record through
// its JSON form), null for a call that gives none, or the call's sentence. And the check of a
// command's argument by the reader of its input.
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/dispatcher.h"

namespace pelko::app {

template <typename T>
Reply reply_from(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OJson>) {
    return reply(*result);
  } else {
    return reply(OJson(*result));
  }
}

// Answers `act(value)` when `read` gave a value, else the reader's sentence.
template <typename T, typename Act>
Reply reply_after(std::expected<T, std::string> read, Act act) {
  if (!read) return std::unexpected(std::move(read.error()));
  return reply_from(act(*read));
}

// The check of an argument by its reader: the reader's sentence, the value read dropped.
template <typename T>
std::expected<void, std::string> failure_of(const std::expected<T, std::string>& read) {
  if (!read) return std::unexpected(read.error());
  return {};
}

}  // namespace pelko::app
