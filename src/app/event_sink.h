#pragma once
// The run-event sink that turns run changes into web-UI events through the shell.
#include <memory>

#include "app/shell.h"
#include "runs/run_event_sink.h"

namespace pelko::app {

// Holds the shell only; creating it has no side effect. Failures to deliver are dropped.
std::shared_ptr<runs::RunEventSink> make_run_event_sink(Shell& shell);

}  // namespace pelko::app
