#pragma once
// Values that live as long as the application and are found by their type.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace pelko::host {

// Each type is registered at most once and never replaced.
class ManagedState {
 public:
  // False when a value of this type is already registered (the old one stays).
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.emplace_back(typeid(T));
    return inserted;
  }

  // The registered value, or null.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The types in the order in which they were registered.
  std::vector<std::type_index> registration_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;  // guards values_ and order_
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
  std::vector<std::type_index> order_;
};

}  // namespace pelko::host
