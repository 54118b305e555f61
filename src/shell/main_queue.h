#pragma once
// Work posted to the GTK main loop from any thread, run there in the order it was posted.
#include <glib.h>

#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "shell/gobject_ptr.h"

namespace pelko::shell {

inline constexpr const char* kWindowGone = "The application window is closed.";

class MainQueue {
 public:
  using Job = std::function<void()>;

  // Runs its jobs on `context` (the thread that creates the queue is its main thread).
  explicit MainQueue(GMainContext* context);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // False once the queue is closed; the job is then dropped.
  bool post(Job job);

  // Refuses new jobs and drops the pending ones (their waiters then see kWindowGone).
  void close();
  bool closed() const;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `fn` on the main thread and waits for its result: at once when called there.
  template <typename F>
  auto run_sync(F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        fn();
        return {};
      } else {
        return fn();
      }
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    bool posted = post([promise, fn = std::move(fn)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    });
    if (!posted) return std::unexpected(std::string(kWindowGone));
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (const std::future_error&) {
      // The job was dropped unrun: the loop has ended.
      return std::unexpected(std::string(kWindowGone));
    }
  }

 private:
  static gboolean drain(gpointer self);

  using SourcePtr = GlibPtr<GSource, g_source_unref>;

  GlibPtr<GMainContext, g_main_context_unref> context_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;  // guards jobs_, pending_, closed_
  std::deque<Job> jobs_;
  SourcePtr pending_;  // the idle source that will drain jobs_, if any
  bool closed_ = false;
};

}  // namespace pelko::shell
