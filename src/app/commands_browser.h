#pragma once
// The person's commands on a thread's browser: mounting its live view, taking it over,
// navigating, watching, and the pop-out windows.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "browser/browser_registry.h"
#include "db/database.h"
#include "platform/json.h"

namespace pelko::app {

// The "bounds" record of `browser_mount`: the shape errors of the Bounds reader.
std::expected<void, std::string> check_bounds_record(const Json& object);

// Whether a pop-out window runs on Wayland: GDK_BACKEND "x11..." no, "wayland..." yes, otherwise
// whether WAYLAND_DISPLAY is set.
bool pop_out_on_wayland();

namespace commands {

// Closes the thread's browser: true when it had one.
Reply browser_close(Invocation& inv);
Reply browser_mount(Invocation& inv);
Reply browser_unmount(Invocation& inv);
Reply browser_watch(Invocation& inv);
Reply browser_unwatch(Invocation& inv);
Reply browser_person_open(Invocation& inv);
Reply browser_person_tab(Invocation& inv);
Reply browser_person_nav(Invocation& inv);
Reply browser_take_over(Invocation& inv);
Reply browser_pop_out(Invocation& inv);
Reply browser_pop_in(Invocation& inv);
Reply pip_windows(Invocation& inv);

}  // namespace commands

}  // namespace pelko::app
