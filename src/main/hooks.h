#pragma once
// The program's hooks in the shell: window events, page loads, a second start and the exit.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_registry.h"
#include "runs/run_registry.h"
#include "shell/gtk_shell.h"

namespace pelko::main {

inline constexpr std::chrono::milliseconds kStopGrace{3000};

// Focus gained: the window's keyboard focus is restored. A close request for "main" hides it
// instead; any other window closes.
void on_window_event(shell::GtkShell& shell, std::string_view label, shell::WindowEvent& event);

// Whether a web view gets the keyboard focus once its page has loaded: "main" and "pip-*".
bool focuses_after_load(std::string_view webview_label);

// A finished load in "main" or a pop-out asks for the keyboard focus from the blocking pool.
void on_page_load(shell::GtkShell& shell, const host::CallContext& view, shell::PageLoad load);

// Another start of the program: the main window comes back.
void on_second_instance(shell::GtkShell& shell, std::vector<std::string> args, std::string cwd);

// The exit event: every run is stopped and every agent browser closed.
void on_run_event(shell::GtkShell& shell, shell::RunEvent event);

struct StopReport {
  std::vector<std::string> stopped;  // thread ids, in the order they were stopped
  std::vector<std::int32_t> killed;  // process groups still alive after the grace
};

// Stops every run (SIGTERM to its process group), waits up to `grace` for the groups to end and
// sends SIGKILL to those still alive. The ids are copied out before any run is stopped, so no
// registry lock is held meanwhile; a poisoned registry stops nothing.
StopReport stop_all_runs(runs::RunRegistry& registry, std::chrono::milliseconds grace = kStopGrace);

// Closes every agent browser of the registry.
void close_all_browsers(browser::BrowserRegistry& registry);

}  // namespace pelko::main
