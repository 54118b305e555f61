#pragma once
// A page's area for a child view, as the child's placement.
#include "host/child_views.h"
#include "platform/bounds.h"

namespace pelko::host {

inline ChildPlacement place(const Bounds& bounds) {
  return pixel_area(bounds);
}

}  // namespace pelko::host
