#pragma once
// An area of a window that a page gives for a view laid over it (the thread's browser, the
// embedded design editor): device pixels from the top-left corner of the window's content.
#include <cstdint>
#include <expected>
#include <string>

#include "platform/json.h"

namespace pelko {

struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Bounds&) const = default;
};

// Reads {"x", "y", "width", "height"} (other keys ignored) or [x, y, width, height], each a JSON
// number. The errors name the record "struct Bounds" as the argument reader does: "missing field
// `height`", "invalid type: string \"a\", expected f64", "invalid length 3, expected struct Bounds
// with 4 elements", "invalid type: null, expected struct Bounds". A key named twice is the
// argument reader's to refuse.
std::expected<Bounds, std::string> parse_bounds(const Json& value);

// Whole pixels of an area: each value rounded, halves away from zero.
struct PixelArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelArea&) const = default;
};

// The area in whole pixels; values beyond what the fields hold are clamped (and negative sizes
// become 0), so a caller that checked its bounds gets exact rounding.
PixelArea pixel_area(const Bounds& bounds);

}  // namespace pelko
