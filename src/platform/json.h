#pragma once
// JSON as the program writes it: compact, integers kept apart from reals, non-finite reals as null.
// `Json` is a free map whose keys iterate in ascending byte order; `OJson` keeps the order in which
// keys were set and is used for records with a declared key order.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelko {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Compact text of a value. Invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump(const Json& value);
std::string dump(const OJson& value);

// Every parser here refuses values nested deeper than this, with kJsonTooDeep, so that no later
// walk or dump of a value from outside recurses without bound.
inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr const char* kJsonTooDeep = "JSON nested deeper than 512 levels";

// Parses JSON text; the error is the parser's message. Of a key named twice the last value counts.
std::expected<Json, std::string> parse_json(std::string_view text);

// Parses JSON text and refuses an object that names one key twice ("duplicate field `{key}`").
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Converts a free map into an ordered value (members keep ascending byte order).
OJson to_ordered(const Json& value);

}  // namespace pelko
