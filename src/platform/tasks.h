#pragma once
// The asynchronous task run time: a worker pool for command and turn tasks, a pool for blocking
// work, and timers that post a job to the worker pool when they fire. No exception leaves a job:
// one that throws is reported as one line on standard error (or, for `spawn_blocking`, as the
// job's failure text) and the pool goes on.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelko::tasks {

using Job = std::function<void()>;

// Runs `job`, turning an escaping exception into its text.
std::expected<void, std::string> run_guarded(const Job& job) noexcept;

// A pool that keeps `min_threads` threads and grows up to `max_threads` while every thread is busy;
// threads above the minimum end after `idle` without work. The pool owns its threads: one that
// ended is joined by the next thread to end, the next post or the destructor.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Drops the jobs not started yet, waits for the running ones and joins the threads. Never call
  // it from one of the pool's own jobs.
  ~ThreadPool();

  void post(Job job);

  std::size_t thread_count() const;

 private:
  using ThreadId = std::uint64_t;

  void worker_loop(ThreadId id);
  void spawn_thread_locked();
  // The threads that ended, taken out to be joined once the lock is released.
  std::vector<std::jthread> take_ended_locked();

  const std::string name_;
  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::map<ThreadId, std::jthread> running_;  // threads in their loop
  std::vector<std::jthread> ended_;           // threads that left it, not joined yet
  ThreadId next_thread_id_ = 1;
  std::size_t threads_ = 0;  // the threads in running_
  std::size_t idle_threads_ = 0;
  bool stopping_ = false;
};

using TimerId = std::uint64_t;

// One thread that fires jobs at their due time onto a pool.
class Timers {
 public:
  explicit Timers(ThreadPool& target);
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  ~Timers();

  // Posts `job` to the target pool once `delay` has passed (monotonic clock).
  TimerId run_after(std::chrono::milliseconds delay, Job job);
  // False when the timer already fired or never existed.
  bool cancel(TimerId id);

 private:
  void loop();

  ThreadPool& target_;
  std::mutex mutex_;  // guards due_, next_id_, stopping_
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, Job>> due_;
  TimerId next_id_ = 1;
  bool stopping_ = false;
  std::jthread thread_;  // last, so that it starts once the members above exist
};

// The process's run time, created on first use. It is never destroyed: its pools still own their
// threads, but nothing joins them at exit, so a task that is still running or waiting neither
// holds up the exit nor finds the pools' state destroyed under it (the process ends them).
class Runtime {
 public:
  Runtime();
  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking() { return blocking_; }
  Timers& timers() { return timers_; }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
  Timers timers_;
};

Runtime& runtime();

// Starts a task on the worker pool; nobody waits for it.
inline void spawn(Job job) {
  runtime().workers().post(std::move(job));
}

// Runs `job` once `delay` has passed, on the worker pool.
inline TimerId run_after(std::chrono::milliseconds delay, Job job) {
  return runtime().timers().run_after(delay, std::move(job));
}

// Runs `fn` on the blocking pool; the future holds its result, or the text of the exception that
// ended it.
template <typename F>
auto spawn_blocking_on(ThreadPool& pool, F fn)
    -> std::future<std::expected<std::invoke_result_t<F>, std::string>> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<std::expected<R, std::string>>>();
  auto future = promise->get_future();
  pool.post([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value({});
      } else {
        promise->set_value(fn());
      }
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(std::string(e.what())));
    } catch (...) {
      promise->set_value(std::unexpected(std::string("the task failed")));
    }
  });
  return future;
}

template <typename F>
auto spawn_blocking(F fn) {
  return spawn_blocking_on(runtime().blocking(), std::move(fn));
}

namespace detail {
template <typename R>
struct Blocking {
  using type = std::expected<R, std::string>;
};
template <typename T>
struct Blocking<std::expected<T, std::string>> {
  using type = std::expected<T, std::string>;
};
}  // namespace detail

// Runs `fn` on the blocking pool and waits for it. The result is `fn`'s own, as an expected whose
// error is the text of an exception that ended the job; a result that is already an expected with
// a text error is not wrapped again, so its failure and the job's read alike.
template <typename F>
auto run_blocking(F fn) -> typename detail::Blocking<std::invoke_result_t<F>>::type {
  auto done = spawn_blocking(std::move(fn)).get();
  if constexpr (std::is_same_v<decltype(done),
                               typename detail::Blocking<std::invoke_result_t<F>>::type>) {
    return done;
  } else {
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(*done);
  }
}

}  // namespace pelko::tasks
