#pragma once
// An area of the main window as the page sends it: {x, y, width, height} in device pixels
// relative to the window's content, read from an object with these keys or from an array of the
// four numbers in this order.
#include <optional>
#include <string>
#include <string_view>

#include "host/child_views.h"
#include "platform/json.h"

namespace pelko::designs {

struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Bounds&) const = default;
};

// Why the value is no `Bounds` ("missing field `x`", "invalid type: string \"a\", expected f64"),
// or nullopt when it is one.
std::optional<std::string> check_bounds(const Json& value);

// The bounds of a value that passed `check_bounds`.
Bounds parse_bounds(const Json& value);

// Each of x, y, width and height (in this order) finite, not negative and at most 32000; then
// width and height at least 1. The first failure gives `refusal`, the caller's sentence.
std::optional<std::string> check_area(const Bounds& bounds, std::string_view refusal);

// Where a child goes: each value rounded to the nearest whole number, halves away from zero; the
// position saturated to the signed 32-bit range, the size to 0..4294967295.
host::ChildPlacement place(const Bounds& bounds);

}  // namespace pelko::designs
