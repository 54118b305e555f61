#pragma once
// The messages pushed to one web view, carried to its page in one evaluation per frame: a message
// that comes after a quiet spell goes on the next turn of the main loop; while messages keep
// coming, they wait for the next frame and go together. Main thread only.
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pelko::shell {

// The time between two pushes to a page while messages keep coming.
inline constexpr std::chrono::milliseconds kPushFrame{16};

class PagePushes {
 public:
  // `evaluate` runs one script in the page.
  explicit PagePushes(std::function<void(const std::string& script)> evaluate);
  ~PagePushes();
  PagePushes(const PagePushes&) = delete;
  PagePushes& operator=(const PagePushes&) = delete;

  // Queues one message (its JSON text) behind those already queued.
  void add(std::string message);
  // Carries the queued messages now, if any.
  void flush();
  std::size_t queued() const { return messages_.size(); }

 private:
  static gboolean on_due(gpointer self);
  void arm();

  std::function<void(const std::string&)> evaluate_;
  std::vector<std::string> messages_;
  guint source_ = 0;
  std::chrono::steady_clock::time_point last_push_{};
};

}  // namespace pelko::shell
