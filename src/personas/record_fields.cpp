/*
 * Reads single members of a JSON object into C++ values and words the reason when one does not
 * fit. The three readers share the same path: member() finds the key and settles whether its
 * absence is an error, then the reader checks the type. The output is written only once the value
 * has passed, so a refusal leaves it unchanged.
 */
#include "personas/record_fields.h"

#include <limits>

#include <fmt/format.h>

namespace pelko::personas::fields {

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// The member, or nullptr when a key that may be left out is absent. A null is a value of the
// wrong type, like any other.
db::Result<const Json*> member(const Json& object, std::string_view key, bool required) {
  const Json* found = json_find(object, key);
  if (found) return found;
  if (required) return std::unexpected(fmt::format("missing field `{}`", key));
  return nullptr;
}

}  // namespace

db::Result<void> expect_object(const Json& value, std::string_view record) {
  if (value.is_object()) return {};
  return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
}

db::Result<void> text(const Json& object, std::string_view key, bool required, std::string& out) {
  auto found = member(object, key, required);
  if (!found) return std::unexpected(found.error());
  // member() has three outcomes: an error, a null pointer for an absent optional key, and a
  // pointer to the value. Only the last goes on to the type check.
  if (!*found) return {};
  if (!(*found)->is_string()) return std::unexpected(invalid_type(**found, "a string"));
  out = (*found)->get<std::string>();
  return {};
}

db::Result<void> texts(const Json& object, std::string_view key, bool required,
                       std::vector<std::string>& out) {
  auto found = member(object, key, required);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  if (!(*found)->is_array()) return std::unexpected(invalid_type(**found, "a sequence"));
  // Collected aside so that a bad element halfway leaves `out` alone: ["a", 5] is refused at the 5
  // and "a" is not handed over.
  std::vector<std::string> read;
  for (const auto& element : **found) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
    read.push_back(element.get<std::string>());
  }
  out = std::move(read);
  return {};
}

db::Result<void> whole(const Json& object, std::string_view key, bool required, std::int64_t& out) {
  auto found = member(object, key, required);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  const Json& value = **found;
  // Tested first because is_number_integer is also true for unsigned values. 9223372036854775808,
  // one above the largest int64, is refused here instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  // Fractions and floats end here, 5.0 included: nothing is converted to a whole number.
  return std::unexpected(invalid_type(value, "i64"));
}

}  // namespace pelko::personas::fields
