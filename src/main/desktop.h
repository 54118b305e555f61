#pragma once
// The process entry and the start-up sequence of the desktop application.
#include <functional>

#include "shell/gtk_shell.h"

namespace pelko::main {

// Observers for the benchmark and the tests; the program itself runs with none.
struct DesktopOptions {
  std::function<void(shell::GtkShell&)> on_built;  // the application is built, its loop not started
};

// The start-up sequence: the application context, the identifier check, the hand-over to a
// running instance, the temporary folder, the profile root, the web runtime, the shell's services
// and hooks, then the main loop. Returns the exit status asked for (0 after a hand-over); fatal
// errors end the process with status 101 on the spot.
int run_desktop_app(const DesktopOptions& options = {});

// The process entry: a web-runtime sub-process ("--type=...") is handed to the runtime, anything
// else starts the application. Returns the status the process ends with.
int desktop_main(int argc, char** argv);

}  // namespace pelko::main
