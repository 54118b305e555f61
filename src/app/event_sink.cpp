#include "app/event_sink.h"

#include <string>

namespace pelko::app {

namespace {

class ShellRunEventSink final : public runs::RunEventSink {
 public:
  explicit ShellRunEventSink(Shell& shell) : shell_(shell) {}

  void item_added(const db::ThreadItem& item) override {
    (void)shell_.emit("thread-item", dump(db::serialize_thread_item(item)));
  }
  void delta(std::string_view thread_id, std::string_view text) override {
    Json payload = {{"text", std::string(text)}, {"thread_id", std::string(thread_id)}};
    (void)shell_.emit("thread-delta", dump(payload));
  }
  void thread_updated(const db::Thread& thread) override {
    (void)shell_.emit("thread-updated", dump(db::serialize_thread(thread)));
  }
  void waiting(std::string_view thread_id, bool waiting) override {
    Json payload = {{"thread_id", std::string(thread_id)}, {"waiting", waiting}};
    (void)shell_.emit("thread-waiting", dump(payload));
  }

 private:
  Shell& shell_;
};

}  // namespace

std::shared_ptr<runs::RunEventSink> make_run_event_sink(Shell& shell) {
  return std::make_shared<ShellRunEventSink>(shell);
}

}  // namespace pelko::app
