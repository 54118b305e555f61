/*
 * Reads a rectangle from JSON, given as an array of four numbers or as an object, and turns it
 * into whole pixels. parse_bounds checks only shape and types; values out of range are dealt with
 * in pixel_area, which clamps them.
 */
#include "platform/bounds.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace pelko {

namespace {

std::expected<double, std::string> number(const Json& value) {
  if (!value.is_number()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected f64", describe_json_value(value)));
  }
  return value.get<double>();
}

template <typename T>
T rounded(double value) {
  double r = std::round(value);  // halves away from zero
  // Written as a negation so that NaN, which fails every comparison, also ends here and does not
  // reach the cast, where it would be undefined behaviour. For an unsigned type, -3.2 gives 0.
  if (!(r >= static_cast<double>(std::numeric_limits<T>::min())))
    return std::numeric_limits<T>::min();
  // 5e9 becomes 4294967295 for a 32-bit unsigned type.
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

}  // namespace

std::expected<Bounds, std::string> parse_bounds(const Json& value) {
  // Runs in step with kNames and with the order of the array form, so the three must change
  // together.
  double Bounds::*fields[] = {&Bounds::x, &Bounds::y, &Bounds::width, &Bounds::height};
  static constexpr const char* kNames[] = {"x", "y", "width", "height"};
  Bounds out;
  if (value.is_array()) {
    if (value.size() != 4) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Bounds with 4 elements", value.size()));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto n = number(value[i]);
      if (!n) return std::unexpected(n.error());
      out.*fields[i] = *n;
    }
    return out;
  }
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct Bounds", describe_json_value(value)));
  }
  // Other keys are ignored, and of several missing ones the first in this order is reported.
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = value.find(kNames[i]);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", kNames[i]));
    auto n = number(*it);
    if (!n) return std::unexpected(n.error());
    out.*fields[i] = *n;
  }
  return out;
}

// Each number is rounded on its own: x 10.5 and width 20.4 give 11 and 20.
PixelArea pixel_area(const Bounds& bounds) {
  return PixelArea{rounded<std::int32_t>(bounds.x), rounded<std::int32_t>(bounds.y),
                   rounded<std::uint32_t>(bounds.width), rounded<std::uint32_t>(bounds.height)};
}

}  // namespace pelko
