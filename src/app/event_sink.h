#pragma once
// The run-event sink: turns run changes into web-UI events through the shell, raises desktop
// notifications when the person is not looking, and starts the cost report of a cloud-launched
// turn that has ended.
#include <memory>

#include "app/shell.h"
#include "db/records.h"
#include "runs/run_event_sink.h"

namespace pelko::app {

// Holds the shell only; creating it has no side effect. Failures to deliver are dropped.
std::shared_ptr<runs::RunEventSink> make_run_event_sink(Shell& shell);

// "thread-item" with the item.
void emit_thread_item(Shell& shell, const db::ThreadItem& item);

}  // namespace pelko::app
