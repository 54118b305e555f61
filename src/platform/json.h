#pragma once
// JSON as the program writes it: compact, integers kept apart from reals, non-finite reals as null.
// `Json` is a free map whose keys iterate in ascending byte order; `OJson` keeps the order in which
// keys were set and is used for records with a declared key order.
#include <cstddef>
#include <expected>
#include <optional>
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

// Where in the parsed value something was seen. `depth` counts the containers around it: 1 for
// the top-level value's own keys and members. `member` is the key of the top-level object's
// member that is or holds the thing seen; none when the top-level value is not an object, and
// none for a key of the top-level object itself.
struct JsonPlace {
  std::size_t depth = 0;
  std::optional<std::string_view> member;
};

// Told what a lenient parse lets through, for callers whose own sentences say where it was.
class JsonObserver {
 public:
  virtual ~JsonObserver() = default;
  // An object named `key` a second time (the last value counts).
  virtual void duplicate_key(const JsonPlace& place, std::string_view key) = 0;
  // An integer literal beyond 64 bits, kept as the nearest real; `literal` is its text.
  virtual void big_integer(const JsonPlace& place, std::string_view literal) = 0;
};

// parse_json, telling `observer` of each key named twice and each integer too big for 64 bits.
std::expected<Json, std::string> parse_json_observed(std::string_view text, JsonObserver& observer);

// Converts a free map into an ordered value (members keep ascending byte order).
OJson to_ordered(const Json& value);

// Reading one member of an object. Each takes any value: one that is not an object has no
// members. "Absent" below covers both.

// The member (a null one included), or nullptr when absent.
const Json* json_find(const Json& object, std::string_view key);

// The member when it is an array; nullptr when absent, null or of another type.
const Json* json_array(const Json& object, std::string_view key);

// The member's text when it is a string; nullptr when absent, null or of another type.
const std::string* json_string_ptr(const Json& object, std::string_view key);

// The member's text when it is a string; nullopt when absent, null or of another type.
std::optional<std::string> json_string(const Json& object, std::string_view key);

// The member's text when it is a string; empty when absent, null or of another type.
std::string json_text(const Json& object, std::string_view key);

// Whether the member is the boolean true (false when absent, null, false or of another type).
bool json_true(const Json& object, std::string_view key);

// How an argument or record reader names a value of the wrong type: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// A copy of the member (a null one included), or `fallback` when absent.
Json json_member_or(const Json& object, std::string_view key, Json fallback);

// Appends the JSON text of the string `text` to `out`: exactly dump(Json(text)), written without
// building a value for text of printable ASCII.
void append_json_string(std::string& out, std::string_view text);

}  // namespace pelko
