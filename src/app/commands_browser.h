#pragma once
// The thread browser's commands (their bodies in commands.h): the reader of their bounds record,
// and where their pop-out windows run.
#include <expected>
#include <memory>
#include <string>

#include "app/commands.h"
#include "browser/browser_registry.h"
#include "db/database.h"
#include "platform/json.h"

namespace pelko::app {

// The "bounds" record of `browser_mount`: the shape errors of the Bounds reader.
std::expected<void, std::string> check_bounds_record(const Json& object);

// Whether a pop-out window runs on Wayland: GDK_BACKEND "x11..." no, "wayland..." yes, otherwise
// whether WAYLAND_DISPLAY is set.
bool pop_out_on_wayland();

}  // namespace pelko::app
