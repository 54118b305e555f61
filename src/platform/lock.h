#pragma once
// A mutex that owns the value it guards and becomes poisoned when a holder unwinds through it
// (an exception left the guarded scope). Every later lock attempt then fails with the same text.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace pelko {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <typename... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Locks, or fails with "poisoned lock: another task failed inside".
  std::expected<Guard, std::string> lock() {
    if (poisoned_.load()) return std::unexpected(std::string(kPoisonedLock));
    Guard g(this);
    if (poisoned_.load()) return std::unexpected(std::string(kPoisonedLock));
    return g;
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;  // guards value_
  std::atomic<bool> poisoned_{false};
  T value_;
};

// A mutex that owns the value it guards, for values whose holders cannot fail inside (no
// poisoning): the value is reached only through a guard that holds the lock.
template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Guard(std::unique_lock<std::mutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}

    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock.
  Guard lock() { return Guard(std::unique_lock(mutex_), &value_); }
  // The lock when it is free now; none otherwise.
  std::optional<Guard> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(std::move(lock), &value_);
  }
  // A copy of the value, taken under the lock.
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;  // guards value_
  T value_;
};

}  // namespace pelko
