#pragma once
// A command's answer from the result of the call it makes: the value as JSON (a record through
// its JSON form), null for a call that gives none, or the call's sentence.
#include <expected>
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

}  // namespace pelko::app
