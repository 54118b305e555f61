#include "app/event_sink.h"

#include <cstdlib>
#include <string>

#include "agent/agent_text.h"
#include "app/app.h"
#include "app/setup.h"
#include "db/store.h"
#include "platform/tasks.h"
#include "runs/cost_report.h"

namespace pelko::app {

namespace {

inline constexpr const char* kNoNotifications = "PELKO_DESKTOP_NO_NOTIFICATIONS";
inline constexpr const char* kWaitingBody = "The agent asks for your answer before going on.";

bool notifications_off() {
  return std::getenv(kNoNotifications) != nullptr;
}

std::string notification_title(const std::string& title) {
  return title.empty() ? std::string(kProductName) : title;
}

class ShellRunEventSink final : public runs::RunEventSink {
 public:
  explicit ShellRunEventSink(Shell& shell) : shell_(shell) {}

  void item_added(const db::ThreadItem& item) override { emit_thread_item(shell_, item); }

  void delta(std::string_view thread_id, std::string_view text) override {
    Json payload = {{"text", std::string(text)}, {"thread_id", std::string(thread_id)}};
    (void)shell_.emit("thread-delta", dump(payload));
  }

  void thread_updated(const db::Thread& thread) override {
    (void)shell_.emit("thread-updated", dump(db::serialize_thread(thread)));
    if (thread.status != "running" && thread.origin) start_cost_report(thread.id);

    if (notifications_off()) return;
    if (muted(thread.project_id)) return;
    if (shell_.window_focused("main")) return;
    std::string body;
    if (thread.status == "done") {
      body = agent::provider_label(thread.provider) + " has finished.";
    } else if (thread.status == "failed") {
      body = agent::provider_label(thread.provider) + " stopped on an error.";
    } else {
      return;
    }
    (void)shell_.notify(notification_title(thread.title), body);
  }

  void waiting(std::string_view thread_id, bool waiting) override {
    Json payload = {{"thread_id", std::string(thread_id)}, {"waiting", waiting}};
    (void)shell_.emit("thread-waiting", dump(payload));
    if (!waiting || notifications_off()) return;
    const bool focused = shell_.window_focused("main");
    auto app = shell_.state().get<App>();
    std::optional<db::Thread> thread;
    if (app) {
      if (auto loaded = db::load_thread(*app->db, thread_id)) thread = std::move(*loaded);
    }
    if (thread && app && !db::read_muted_projects(*app->db, thread->project_id)) return;
    if (focused) return;
    // The title as it is now, since the person may have renamed the thread meanwhile.
    std::string title;
    if (app) {
      if (auto again = db::load_thread(*app->db, thread_id)) title = again->title;
    }
    (void)shell_.notify(notification_title(title), kWaitingBody);
  }

 private:
  bool muted(const std::string& project_id) {
    auto app = shell_.state().get<App>();
    return app && !db::read_muted_projects(*app->db, project_id);
  }

  void start_cost_report(const std::string& thread_id) {
    Shell* shell = &shell_;
    tasks::spawn([shell, thread_id] {
      auto app = shell->state().get<App>();
      if (!app) return;
      runs::record_run_cost(*app->db, thread_id, [shell](const db::ThreadItem& item) {
        emit_thread_item(*shell, item);
      });
    });
  }

  Shell& shell_;
};

}  // namespace

void emit_thread_item(Shell& shell, const db::ThreadItem& item) {
  (void)shell.emit("thread-item", dump(db::serialize_thread_item(item)));
}

std::shared_ptr<runs::RunEventSink> make_run_event_sink(Shell& shell) {
  return std::make_shared<ShellRunEventSink>(shell);
}

}  // namespace pelko::app
