/*
 * Takes one JSON value of exactly the expected type, with no conversion between strings, numbers
 * and lists. The key tables reach the readers through function pointers, one overload per member
 * type, and pass a failure's text on unchanged. Each reader writes its output only on success.
 */
#include "db/input_fields.h"

#include <limits>

namespace pelko::db::fields {

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

}  // namespace

Result<void> expect_object(const Json& value, std::string_view record) {
  if (value.is_object()) return {};
  return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
}

Result<void> read_value(const Json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = value.get<std::string>();
  return {};
}

Result<void> read_value(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  // Collected apart, so an element of another type partway through leaves the caller's list as it
  // was.
  std::vector<std::string> read;
  for (const auto& element : value) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
    read.push_back(element.get<std::string>());
  }
  out = std::move(read);
  return {};
}

Result<void> read_value(const Json& value, std::int64_t& out) {
  // Asked first because is_number_integer also holds for unsigned values, and 9223372036854775808
  // read as signed would wrap to a negative number.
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
  return std::unexpected(invalid_type(value, "i64"));
}

}  // namespace pelko::db::fields
