#include "shell/main_queue.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace pelko::shell {

MainQueue::MainQueue(GMainContext* context)
    : context_(g_main_context_ref(context)), main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
  close();
  SourcePtr pending;
  {
    std::lock_guard lock(mutex_);
    pending = std::move(pending_);
  }
  if (pending) g_source_destroy(pending.get());
}

bool MainQueue::post(Job job) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  if (!pending_) {
    pending_.reset(g_idle_source_new());
    g_source_set_priority(pending_.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(pending_.get(), &MainQueue::drain, this, nullptr);
    g_source_attach(pending_.get(), context_.get());
  }
  return true;
}

gboolean MainQueue::drain(gpointer self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<Job> jobs;
  // Our reference to the running source; the context keeps its own until this callback returns.
  SourcePtr done;
  {
    std::lock_guard lock(queue->mutex_);
    jobs.swap(queue->jobs_);
    done = std::move(queue->pending_);
  }
  for (Job& job : jobs) {
    // No exception may cross the GLib main loop.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "A window task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "A window task failed.\n");
    }
  }
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  // Dropping the jobs outside the lock breaks their promises.
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace pelko::shell
