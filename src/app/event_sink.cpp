/*
 * Run changes come in through the sink's callbacks and leave as JSON events for the pages and,
 * when several conditions hold, as desktop notifications. Each callback emits its event before it
 * looks at muting or focus, so those settings never hold back a page update. The sink keeps only
 * its ports and a database pointer, and reads mute settings and titles afresh when it needs them.
 * Work that follows a finished turn is handed to a separate task, which reports back through the
 * same item event.
 */
#include "app/event_sink.h"

#include <cstdlib>
#include <string>

#include "agent/agent_text.h"
#include "app/setup.h"
#include "db/database.h"
#include "db/store.h"
#include "platform/tasks.h"
#include "runs/cost_report.h"

namespace pelko::app {

namespace {

inline constexpr const char* kNoNotifications = "PELKO_DESKTOP_NO_NOTIFICATIONS";
inline constexpr const char* kWaitingBody = "The agent asks for your answer before going on.";

// Only the variable's presence counts, so setting it to "0" or to nothing also turns notifications
// off.
bool notifications_off() {
  return std::getenv(kNoNotifications) != nullptr;
}

std::string notification_title(const std::string& title) {
  return title.empty() ? std::string(kProductName) : title;
}

class ShellRunEventSink final : public db::RunEventSink {
 public:
  ShellRunEventSink(EventSinkPorts ports, db::DatabasePtr db) : ports_(ports), db_(std::move(db)) {}

  void item_added(const db::ThreadItem& item) override { emit_thread_item(ports_.events, item); }

  void item_stored(const db::ThreadItem& item, std::string_view data_json) override {
    (void)ports_.events.emit("thread-item", thread_item_payload(item, data_json));
  }

  void delta(std::string_view thread_id, std::string_view text) override {
    // The members written in ascending key order, as dump writes an object, without building one.
    std::string payload;
    // The 26 bytes are 8 for the opening key, 13 for the second, 1 for the brace and 4 quotes;
    // escaped characters can still make the string grow.
    payload.reserve(text.size() + thread_id.size() + 26);
    payload += "{\"text\":";
    append_json_string(payload, text);
    payload += ",\"thread_id\":";
    append_json_string(payload, thread_id);
    payload += '}';
    (void)ports_.events.emit("thread-delta", std::move(payload));
  }

  void thread_updated(const db::Thread& thread) override {
    (void)ports_.events.emit("thread-updated", dump(db::serialize_thread(thread)));
    // This stands ahead of the notification checks, so a muted project or a focused window does
    // not skip the cost report.
    if (thread.status != "running" && thread.origin) start_cost_report(thread.id);

    if (notifications_off()) return;
    if (db::project_muted(*db_, thread.project_id)) return;
    if (ports_.windows.window_focused("main")) return;
    std::string body;
    if (thread.status == "done") {
      body = agent::provider_label(thread.provider) + " has finished.";
    } else if (thread.status == "failed") {
      body = agent::provider_label(thread.provider) + " stopped on an error.";
    } else {
      return;
    }
    (void)ports_.notifier.notify(notification_title(thread.title), body);
  }

  void waiting(std::string_view thread_id, bool waiting) override {
    Json payload = {{"thread_id", std::string(thread_id)}, {"waiting", waiting}};
    (void)ports_.events.emit("thread-waiting", dump(payload));
    if (!waiting || notifications_off()) return;
    const bool focused = ports_.windows.window_focused("main");
    // A thread that cannot be loaded does not count as muted; its notification goes out under the
    // product name.
    auto thread = db::load_thread(*db_, thread_id);
    if (thread && db::project_muted(*db_, thread->project_id)) return;
    if (focused) return;
    // The title as it is now, since the person may have renamed the thread meanwhile.
    std::string title;
    if (auto again = db::load_thread(*db_, thread_id)) title = again->title;
    (void)ports_.notifier.notify(notification_title(title), kWaitingBody);
  }

 private:
  void start_cost_report(const std::string& thread_id) {
    // The task takes the port's address and its own database pointer instead of `this`, so it does
    // not need the sink to be alive when it runs.
    host::Events* events = &ports_.events;
    tasks::spawn([events, db = db_, thread_id] {
      runs::record_run_cost(*db, thread_id, [events](const db::ThreadItem& item) {
        emit_thread_item(*events, item);
      });
    });
  }

  EventSinkPorts ports_;
  db::DatabasePtr db_;
};

}  // namespace

void emit_thread_item(host::Events& events, const db::ThreadItem& item) {
  (void)events.emit("thread-item", dump(db::serialize_thread_item(item)));
}

std::string thread_item_payload(const db::ThreadItem& item, std::string_view data_json) {
  // The keys in the order serialize_thread_item gives them.
  std::string payload;
  // Keys, braces and quotes take 54 of the 96 bytes, which leaves 42 for the two numbers.
  payload.reserve(data_json.size() + item.thread_id.size() + item.kind.size() + 96);
  payload += "{\"id\":";
  payload += std::to_string(item.id);
  payload += ",\"thread_id\":";
  append_json_string(payload, item.thread_id);
  payload += ",\"kind\":";
  append_json_string(payload, item.kind);
  payload += ",\"data\":";
  // Nothing checks or escapes this text, so it must already be one complete JSON value.
  payload += data_json;
  payload += ",\"created_at\":";
  payload += std::to_string(item.created_at);
  payload += '}';
  return payload;
}

std::shared_ptr<db::RunEventSink> make_run_event_sink(EventSinkPorts ports, db::DatabasePtr db) {
  return std::make_shared<ShellRunEventSink>(ports, std::move(db));
}

}  // namespace pelko::app
