#pragma once
// A page's area for a child view, as the child's placement.
#include "host/child_views.h"
#include "platform/bounds.h"

namespace pelko::host {

inline ChildPlacement place(const Bounds& bounds) {
  PixelArea area = pixel_area(bounds);
  return ChildPlacement{area.x, area.y, area.width, area.height};
}

}  // namespace pelko::host
