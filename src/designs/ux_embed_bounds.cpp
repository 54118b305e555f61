/*
 * Turns a JSON area from the page into the placement of a child view. check_bounds says why a
 * value cannot be read, parse_bounds reads one that passed, check_area applies the limits and
 * place rounds to whole numbers. parse_bounds relies on check_bounds having passed, while place
 * takes any doubles because it saturates.
 */
#include "designs/ux_embed_bounds.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace pelko::designs {

namespace {

constexpr std::array<const char*, 4> kKeys = {"x", "y", "width", "height"};
constexpr double kLargest = 32000;

std::optional<std::string> check_number(const Json& value) {
  if (value.is_number()) return std::nullopt;
  return fmt::format("invalid type: {}, expected f64", describe_json_value(value));
}

double number(const Json& value) {
  return value.get<double>();
}

// Rounds halves away from zero and saturates to [low, high].
template <typename T>
T rounded(double value, double low, double high) {
  double r = std::round(value);
  // NaN compares false with both limits and would reach the cast, which is undefined for it.
  if (std::isnan(r)) return 0;
  // The limits come before the cast because converting a double outside T's range is undefined.
  // For a position, -2.5 gives -3 and 3e9 gives 2147483647.
  if (r <= low) return static_cast<T>(low);
  if (r >= high) return static_cast<T>(high);
  return static_cast<T>(r);
}

}  // namespace

std::optional<std::string> check_bounds(const Json& value) {
  if (value.is_array()) {
    if (value.size() != kKeys.size()) {
      return fmt::format("invalid length {}, expected struct Bounds with 4 elements", value.size());
    }
    for (const Json& element : value) {
      if (auto reason = check_number(element)) return reason;
    }
    return std::nullopt;
  }
  if (!value.is_object()) {
    return fmt::format("invalid type: {}, expected struct Bounds", describe_json_value(value));
  }
  for (const char* key : kKeys) {
    auto it = value.find(key);
    if (it == value.end()) return fmt::format("missing field `{}`", key);
    if (auto reason = check_number(*it)) return reason;
  }
  return std::nullopt;
}

Bounds parse_bounds(const Json& value) {
  if (value.is_array()) {
    return {number(value[0]), number(value[1]), number(value[2]), number(value[3])};
  }
  // On a const Json, operator[] must not be given a missing key, so check_bounds has to come
  // first.
  return {number(value["x"]), number(value["y"]), number(value["width"]), number(value["height"])};
}

std::optional<std::string> check_area(const Bounds& bounds, std::string_view refusal) {
  for (double v : {bounds.x, bounds.y, bounds.width, bounds.height}) {
    // -0 compares equal to 0, so it passes.
    if (!std::isfinite(v) || v < 0 || v > kLargest) return std::string(refusal);
  }
  // Tested before rounding: a width of 0.6 is refused although place would make it 1.
  if (bounds.width < 1 || bounds.height < 1) return std::string(refusal);
  return std::nullopt;
}

host::ChildPlacement place(const Bounds& bounds) {
  constexpr double kMinPos = std::numeric_limits<std::int32_t>::min();
  constexpr double kMaxPos = std::numeric_limits<std::int32_t>::max();
  constexpr double kMaxSize = std::numeric_limits<std::uint32_t>::max();
  return {rounded<std::int32_t>(bounds.x, kMinPos, kMaxPos),
          rounded<std::int32_t>(bounds.y, kMinPos, kMaxPos),
          rounded<std::uint32_t>(bounds.width, 0, kMaxSize),
          rounded<std::uint32_t>(bounds.height, 0, kMaxSize)};
}

}  // namespace pelko::designs
