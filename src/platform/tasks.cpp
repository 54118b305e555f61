/*
 * Runs jobs on pools of threads and posts delayed ones to a pool when they fall due. A post queues
 * the job under the pool's lock and starts a thread when waiting jobs outnumber free threads; the
 * worker loop takes jobs from the front and runs them with the lock released. A thread that leaves
 * the loop parks its own handle for someone else to join, as it cannot join itself. The timer
 * thread sleeps until the earliest due time, then posts that job.
 */
#include "platform/tasks.h"

#include <algorithm>
#include <cstdio>

namespace pelko::tasks {

std::expected<void, std::string> run_guarded(const Job& job) noexcept {
  try {
    job();
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

// The maximum is raised to at least the minimum and at least 1, so a pool built with 0 and 0 can
// still start a thread for its first job.
ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(std::max<std::size_t>(max_threads, std::max<std::size_t>(min_threads, 1))),
      idle_(idle) {
  // A new thread first takes this lock, so none reads the map or the counts while they are being
  // filled.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads_; ++i) spawn_thread_locked();
}

ThreadPool::~ThreadPool() {
  std::map<ThreadId, std::jthread> running;
  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    // Swapped under the same lock that sets stopping_: an ending thread has either moved its
    // handle to ended_ already or will see stopping_ and leave the map alone.
    running.swap(running_);
    ended.swap(ended_);
  }
  wake_.notify_all();
  // Joined here, outside the lock the threads still need to leave their loop.
  running.clear();
  ended.clear();
}

void ThreadPool::post(Job job) {
  // Joined on return, after the lock is released, so a slow join keeps nobody else out of the
  // pool.
  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ended = take_ended_locked();
    queue_.push_back(std::move(job));
    // With 2 idle threads and 3 queued jobs a new thread starts; with 2 queued none does. At the
    // maximum the job waits in the queue.
    if (idle_threads_ < queue_.size() && threads_ < max_threads_) spawn_thread_locked();
  }
  wake_.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::vector<std::jthread> ThreadPool::take_ended_locked() {
  return std::exchange(ended_, {});
}

void ThreadPool::spawn_thread_locked() {
  const ThreadId id = next_thread_id_++;
  // The thread waits for the lock held here, so it is in running_ before it looks for itself.
  running_.emplace(id, std::jthread([this, id] { worker_loop(id); }));
  ++threads_;
  // Counted idle from its creation, so the next post does not start another thread for the job
  // this one is about to take.
  ++idle_threads_;
}

void ThreadPool::worker_loop(ThreadId id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    bool timed_out = false;
    while (queue_.empty() && !stopping_) {
      if (threads_ > min_threads_) {
        if (wake_.wait_for(lock, idle_) == std::cv_status::timeout && queue_.empty()) {
          timed_out = true;
          break;
        }
      } else {
        wake_.wait(lock);
      }
    }
    // The count is checked again because others may have ended during the wait: with a minimum of
    // 4 and 5 threads, two that time out together end only one.
    if (stopping_ || (timed_out && threads_ > min_threads_)) break;
    if (queue_.empty()) continue;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    --idle_threads_;
    lock.unlock();
    if (auto done = run_guarded(job); !done) {
      std::fprintf(stderr, "%s: a task failed: %s\n", name_.c_str(), done.error().c_str());
    }
    // Destroys what the job captured while the lock is free; a captured object whose destructor
    // posts to this pool would otherwise block on the lock its own thread holds.
    job = nullptr;
    lock.lock();
    ++idle_threads_;
  }
  --idle_threads_;
  if (stopping_) return;  // the destructor holds this thread and joins it
  --threads_;
  // This thread hands its own handle over to be joined later and joins those that ended before.
  std::vector<std::jthread> earlier = take_ended_locked();
  auto self = running_.find(id);
  if (self != running_.end()) {
    ended_.push_back(std::move(self->second));
    running_.erase(self);
  }
  lock.unlock();
  // These threads parked their handles before this one did, so joins only ever reach back to
  // earlier threads and no two wait for each other.
  earlier.clear();
}

Timers::Timers(ThreadPool& target) : target_(target), thread_([this] { loop(); }) {}

Timers::~Timers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    due_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

TimerId Timers::run_after(std::chrono::milliseconds delay, Job job) {
  std::lock_guard lock(mutex_);
  TimerId id = next_id_++;
  // Ordered by due time, so the first entry is the next to fire; timers due at the same instant
  // keep the order they were added in.
  due_.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(id, std::move(job)));
  wake_.notify_all();
  return id;
}

bool Timers::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.first == id) {
      due_.erase(it);
      return true;
    }
  }
  return false;
}

void Timers::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, first->first);
      continue;
    }
    Job job = std::move(first->second.second);
    due_.erase(first);
    // Released because post takes the pool's lock and may join threads, which must not hold up
    // run_after or cancel. The entry is already erased, so from here cancel returns false.
    lock.unlock();
    target_.post(std::move(job));
    lock.lock();
  }
}

// The worker pool keeps at least 4 threads even where hardware_concurrency reports 0. The timers
// take a reference to workers_, which is declared, and so built, before them.
Runtime::Runtime()
    : workers_("pelko-worker", std::max(4u, std::thread::hardware_concurrency()), 256,
               std::chrono::seconds(30)),
      blocking_("pelko-blocking", 0, 512, std::chrono::seconds(10)),
      timers_(workers_) {}

Runtime& runtime() {
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace pelko::tasks
