#pragma once
// The run-event sink: turns run changes into web-UI events through the shell, raises desktop
// notifications when the person is not looking, and starts the cost report of a cloud-launched
// turn that has ended.
#include <memory>

#include "db/database.h"
#include "db/records.h"
#include "db/thread_events.h"
#include "host/ports.h"

namespace pelko::app {

// The ports the sink speaks through; they outlive the sink.
struct EventSinkPorts {
  host::Events& events;
  host::Windows& windows;
  host::Notifier& notifier;
};

// Holds the ports and the database only; creating it has no side effect. Failures to deliver are
// dropped.
std::shared_ptr<db::RunEventSink> make_run_event_sink(EventSinkPorts ports, db::DatabasePtr db);

// "thread-item" with the item.
void emit_thread_item(host::Events& events, const db::ThreadItem& item);

// The "thread-item" payload of `item` with `data_json` (its data as JSON text) written unchanged
// in place of the data: the bytes emit_thread_item sends when data_json is the data's text.
std::string thread_item_payload(const db::ThreadItem& item, std::string_view data_json);

}  // namespace pelko::app
