#include "shell/page_pushes.h"

#include <utility>

#include "shell/page_bridge.h"

namespace pelko::shell {

PagePushes::PagePushes(std::function<void(const std::string& script)> evaluate)
    : evaluate_(std::move(evaluate)) {}

PagePushes::~PagePushes() {
  if (source_ != 0) g_source_remove(source_);
}

void PagePushes::add(std::string message) {
  messages_.push_back(std::move(message));
  if (source_ == 0) arm();
}

void PagePushes::arm() {
  auto since = std::chrono::steady_clock::now() - last_push_;
  if (since >= kPushFrame) {
    // Runs after the jobs the main loop has ready now, so that their messages go along.
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &PagePushes::on_due, this, nullptr);
    return;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(kPushFrame - since);
  source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
                               &PagePushes::on_due, this, nullptr);
}

gboolean PagePushes::on_due(gpointer self) {
  auto* pushes = static_cast<PagePushes*>(self);
  pushes->source_ = 0;
  // The main loop's timers read a clock cached at the start of its turn, so one may come early.
  if (std::chrono::steady_clock::now() - pushes->last_push_ < kPushFrame) {
    pushes->arm();
  } else {
    pushes->flush();
  }
  return G_SOURCE_REMOVE;
}

void PagePushes::flush() {
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
  if (messages_.empty()) return;
  std::vector<std::string> messages;
  messages.swap(messages_);
  last_push_ = std::chrono::steady_clock::now();
  evaluate_(batch_push_script(messages));
}

}  // namespace pelko::shell
